// How closely the substitute receiver's pacing follows the line rate it is
// set to, beside a reference measured in the same run: the same exchanges
// with pacing off (the substitute's own cost), round by round in turn.
//  1. commands to the substitute: ten 92-byte key writes sent at once, timed
//     until the tenth ACK is back;
//  2. answers from the substitute: eleven key reads sent at once; the 1012
//     bytes of replies timed from the first piece that arrives to the last,
//     without that first piece.
// The tests only check that pacing is never faster than the line; this prints
// how near it comes to the set rate (medians over the rounds, and the spread).
// Run: <build>/bench/pacing_bench [rounds, 5] [bit/s, 9600]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Substitute.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string line(const std::string& text) {
    return text + "\r\n";
}
const std::string kText(70, 'p');
const std::string kWrite = line("KC:01,\"" + kText + "\",DLM:0,REP:0");  // 92 bytes
const std::string kRead = line("KC:01,?");                               // 9 bytes
const size_t kReplySize = kWrite.size();                                 // the same line back

class Client {
  public:
    explicit Client(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool write(const std::string& bytes) {
        size_t done = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (done < bytes.size() && Clock::now() < deadline) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
        return done == bytes.size();
    }
    // Reads `count` bytes; `first`/`last` are when the first and last piece
    // came, `firstBytes` the size of the first piece.
    bool read(size_t count, Clock::time_point* first = nullptr, Clock::time_point* last = nullptr,
              size_t* firstBytes = nullptr, const std::string* until = nullptr) {
        size_t got = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        std::string text;
        while (got < count && Clock::now() < deadline) {
            char buf[4096];
            ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got));
            if (n > 0) {
                const auto now = Clock::now();
                if (got == 0) {
                    if (first) *first = now;
                    if (firstBytes) *firstBytes = size_t(n);
                }
                if (last) *last = now;
                got += size_t(n);
                text.append(buf, size_t(n));
                if (until && text.find(*until) != std::string::npos) return true;
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return got == count;
    }

  private:
    int fd_;
};

struct Figures {
    double commandsSeconds = 0;  // ten writes out, ten ACKs back
    double answersSeconds = 0;   // replies, first piece to last
    size_t answersBytes = 0;
};

bool runOnce(bool paced, int bps, Figures* out) {
    sim::Options options;
    options.bps = bps;
    options.pace = paced;
    sim::Substitute receiver(options);
    std::string error;
    if (!receiver.start(&error)) {
        std::fprintf(stderr, "substitute: %s\n", error.c_str());
        return false;
    }
    Client client(receiver.slavePath());
    if (!client.ok()) return false;
    const std::string lineEnd = "\r\n";
    if (!client.write(line("Version:S")) || !client.read(4096, nullptr, nullptr, nullptr, &lineEnd))
        return false;

    std::string writes;
    for (int i = 0; i < 10; ++i) writes += kWrite;
    const auto start = Clock::now();
    if (!client.write(writes) || !client.read(10)) return false;
    out->commandsSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::string reads;
    for (int i = 0; i < 11; ++i) reads += kRead;
    Clock::time_point first, last;
    size_t firstBytes = 0;
    if (!client.write(reads) || !client.read(11 * kReplySize, &first, &last, &firstBytes))
        return false;
    out->answersSeconds = std::chrono::duration<double>(last - first).count();
    out->answersBytes = 11 * kReplySize - firstBytes;
    receiver.stop();
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double spread(const std::vector<double>& v) {
    if (v.empty()) return 0;
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int bps = argc > 2 ? std::max(300, std::atoi(argv[2])) : 9600;
    constexpr double kBitsPerByte = 10;  // 8N1
    std::vector<double> pacedOut, pacedIn, rawOut, rawIn;
    for (int r = 0; r < rounds; ++r) {
        Figures paced, raw;
        if (!runOnce(true, bps, &paced) || !runOnce(false, bps, &raw)) {
            std::fprintf(stderr, "round %d failed\n", r + 1);
            return 1;
        }
        pacedOut.push_back(kWrite.size() * 10 * kBitsPerByte / paced.commandsSeconds);
        pacedIn.push_back(paced.answersBytes * kBitsPerByte / paced.answersSeconds);
        rawOut.push_back(raw.commandsSeconds * 1000);
        rawIn.push_back(raw.answersSeconds * 1000);
    }
    std::printf("pacing at %d bit/s, %d rounds (paced and unpaced in turn)\n", bps, rounds);
    const double out = median(pacedOut), in = median(pacedIn);
    std::printf("  commands to the substitute: %.0f bit/s (%+.2f %%, spread %.0f bit/s); "
                "unpaced reference %.2f ms\n",
                out, (out / bps - 1) * 100, spread(pacedOut), median(rawOut));
    std::printf("  answers from the substitute: %.0f bit/s (%+.2f %%, spread %.0f bit/s); "
                "unpaced reference %.2f ms\n",
                in, (in / bps - 1) * 100, spread(pacedIn), median(rawIn));
    return 0;
}
