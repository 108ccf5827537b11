// The port search over pseudo-terminals: each candidate is a pty whose far
// end either answers "Ver" with an ACK or stays silent.
#include <QTimer>
#include <memory>

#include "core/link/Discovery.h"
#include "support/LinkFixture.h"
#include "support/Pty.h"
#include "support/ScriptedPeer.h"

namespace {

class RecordingList : public PortListSink {
  public:
    void clearPorts() override { events << "clear"; }
    void addPort(const PortInfo& port) override { events << "add:" + port.name; }
    void setPortText(const QByteArray& name) override { events << "text:" + name; }
    QByteArrayList events;
};

// One candidate port with its far end.
struct Candidate {
    explicit Candidate(bool answers)
        : peer(pty.masterFd(), [answers](const QByteArray& line) {
              return answers && line == "Ver" ? QByteArray("\x06") : QByteArray();
          }) {}
    QByteArray name() const { return pty.slavePath().toLocal8Bit(); }
    Pty pty;
    ScriptedPeer peer;
};

class DiscoveryTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        SetPortListSink(&list);
    }
    void TearDown() override {
        SetPortListSink(nullptr);
        SetPortCatalogue(nullptr);
        LinkFixture::TearDown();
    }
    void catalogue(const std::vector<std::unique_ptr<Candidate>>& ports) {
        QList<PortInfo> infos;
        for (const auto& c : ports)
            infos << PortInfo{c->name(), QString::fromLocal8Bit(c->name()), {}};
        SetPortCatalogue(std::make_unique<FixedPortCatalogue>(infos));
    }
    RecordingList list;
};

TEST_F(DiscoveryTest, ConfiguredPortAnswersAtOnce) {
    Candidate configured(true);
    std::vector<std::unique_ptr<Candidate>> others;
    others.push_back(std::make_unique<Candidate>(true));
    catalogue(others);
    usePort(configured.pty.slavePath());
    EXPECT_TRUE(ProbePorts());
    EXPECT_TRUE(ComSettings.IsOpen);
    EXPECT_TRUE(ProbeDone);
    EXPECT_FALSE(Probing);
    EXPECT_EQ(configured.peer.lines(), QByteArrayList{"Ver"});
    EXPECT_TRUE(others[0]->peer.lines().isEmpty());
    EXPECT_EQ(list.events, QByteArrayList{"text:" + configured.name()});  // list untouched
}

TEST_F(DiscoveryTest, NothingAnswersEveryOpenPortGetsOneVer) {
    Candidate configured(false);
    std::vector<std::unique_ptr<Candidate>> ports;
    for (int i = 0; i < 2; ++i) ports.push_back(std::make_unique<Candidate>(false));
    QList<PortInfo> infos{{"/dev/missing-port", "/dev/missing-port", {}}};
    for (const auto& c : ports) infos << PortInfo{c->name(), QString::fromLocal8Bit(c->name()), {}};
    SetPortCatalogue(std::make_unique<FixedPortCatalogue>(infos));
    usePort(configured.pty.slavePath());

    EXPECT_FALSE(ProbePorts());
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_EQ(ComSettings.PortName, configured.name());
    EXPECT_EQ(configured.peer.lines(), QByteArrayList{"Ver"});
    for (const auto& c : ports) EXPECT_EQ(c->peer.lines(), QByteArrayList{"Ver"});
    // A port that does not open is not listed.
    EXPECT_EQ(list.events,
              (QByteArrayList{"clear", "add:" + ports[0]->name(), "add:" + ports[1]->name(),
                              "text:" + configured.name()}));
}

TEST_F(DiscoveryTest, ReceiverOnTheThirdOfThreePorts) {
    usePort("/dev/no-such-configured-port");
    std::vector<std::unique_ptr<Candidate>> ports;
    ports.push_back(std::make_unique<Candidate>(false));
    ports.push_back(std::make_unique<Candidate>(false));
    ports.push_back(std::make_unique<Candidate>(true));
    catalogue(ports);

    EXPECT_TRUE(ProbePorts());
    EXPECT_TRUE(ComSettings.IsOpen);
    EXPECT_TRUE(ComSettings.IsReceiving);
    EXPECT_EQ(ComSettings.PortName, ports[2]->name());
    EXPECT_EQ(list.events,
              (QByteArrayList{"clear", "add:" + ports[0]->name(), "add:" + ports[1]->name(),
                              "add:" + ports[2]->name(), "text:" + ports[2]->name()}));
    // The port that answered stays open and works.
    SendLine("Ver");
    EXPECT_TRUE(WaitReply(2000));
}

TEST_F(DiscoveryTest, ProbeDoneSetFromOutsideStopsAfterTheCurrentCandidate) {
    usePort("/dev/no-such-configured-port");
    std::vector<std::unique_ptr<Candidate>> ports;
    ports.push_back(std::make_unique<Candidate>(false));
    ports.push_back(std::make_unique<Candidate>(true));
    catalogue(ports);
    QTimer::singleShot(100, [] { ProbeDone = true; });
    EXPECT_FALSE(ProbePorts());
    EXPECT_EQ(ports[0]->peer.lines(), QByteArrayList{"Ver"});
    EXPECT_TRUE(ports[1]->peer.lines().isEmpty());
    EXPECT_FALSE(ComSettings.IsOpen);
}

}  // namespace
