// With pacing on, neither direction is ever faster than the receiver's line
// speed, over about a second of traffic at 9600 bit/s (960 bytes); 5 % is left
// for the pacer's batches and the clock. A loaded machine only makes traffic
// slower, so this holds however busy it is; how close pacing comes to the set
// rate is a figure of bench/pacing_bench.
#include <gtest/gtest.h>

#include <cstdio>

#include "SimClient.h"

namespace simtest {
namespace {

constexpr int kRate = 9600;
constexpr double kBitsPerByte = 10;  // 8N1

const std::string kText(70, 'p');
const std::string kWrite = line("KC:01,\"" + kText + "\",DLM:0,REP:0");  // 92 bytes
const std::string kRead = line("KC:01,?");                               // 9 bytes
const std::string kReply = line("KC:01,\"" + kText + "\",DLM:0,REP:0");  // 92 bytes

class SimPacing : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::Options options;
        options.bps = kRate;
        options.pace = true;
        receiver_ = launch(Launch::InProcess, options);
        ASSERT_TRUE(receiver_);
        client_ = std::make_unique<SimClient>(receiver_->slavePath());
        ASSERT_TRUE(client_->ok());
        runScript(*receiver_, *client_,
                  {cmd("Version:S", line("V-SERLNK-KQ24 Ver.1.00 Bps:009600,P_NONE,S1,RTS_OFF")),
                   Step{kWrite, kAck}});
    }

    void expectNotFaster(const char* direction, size_t bytes, Clock::duration took) {
        double seconds = std::chrono::duration<double>(took).count();
        double rate = bytes * kBitsPerByte / seconds;
        std::printf("%s: %zu bytes in %.3f s = %.0f bit/s (set %d, %+.2f %%)\n", direction, bytes,
                    seconds, rate, kRate, (rate / kRate - 1) * 100);
        RecordProperty(std::string(direction) + "_bps", std::to_string(static_cast<int>(rate)));
        EXPECT_LE(rate, kRate * 1.05);
    }

    std::unique_ptr<sim::SubstituteHandle> receiver_;
    std::unique_ptr<SimClient> client_;
};

// Eleven reads at once: their 99 bytes arrive quickly, the 1012 bytes of
// answers take the time. Measured from the first piece that arrives to the
// last, without the bytes of that first piece.
TEST_F(SimPacing, AnswersLeaveNoFasterThanTheLine) {
    std::string reads;
    for (int i = 0; i < 11; ++i) reads += kRead;
    ASSERT_TRUE(client_->write(reads));
    std::vector<SimClient::Arrival> arrivals;
    std::string answers = client_->readTimed(11 * kReply.size(), arrivals);
    ASSERT_EQ(answers.size(), 11 * kReply.size());
    ASSERT_GE(arrivals.size(), 2u);
    expectNotFaster("to the tool", answers.size() - arrivals.front().bytes,
               arrivals.back().at - arrivals.front().at);
}

// Ten writes of 92 bytes at once; each is acknowledged as soon as it has
// arrived, so the last acknowledgement marks the end of 920 bytes.
TEST_F(SimPacing, CommandsAreTakenNoFasterThanTheLine) {
    std::string writes;
    for (int i = 0; i < 10; ++i) writes += kWrite;
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(client_->write(writes));
    std::string acks = client_->read(10);
    Clock::time_point end = Clock::now();
    ASSERT_EQ(acks, std::string(10, '\x06'));
    expectNotFaster("from the tool", writes.size(), end - start);
}

}  // namespace
}  // namespace simtest
