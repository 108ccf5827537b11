#pragma once
// A pseudo-terminal pair for tests: the code under test opens the slave by
// its path, the test speaks on the master.
#include <QByteArray>
#include <QString>
#include <chrono>

class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const QString& slavePath() const { return slavePath_; }

    void write(const QByteArray& bytes);
    // Reads what has arrived on the master until `count` bytes are there or
    // the time is up; keeps serving the Qt event loop meanwhile.
    QByteArray readAtLeast(int count, std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Reads until `needle` has arrived (everything read is returned).
    QByteArray readUntil(const QByteArray& needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Everything that is waiting now, after serving events for `settle`.
    QByteArray drain(std::chrono::milliseconds settle = std::chrono::milliseconds(0));
    // Closes the master: the slave side sees a hang-up.
    void closeMaster();

  private:
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the slave configured until the code under test opens it
    QString slavePath_;
};
