#pragma once
// The far end of a pseudo-terminal, answering each line the tool sends with
// whatever the test's script says. Runs on a thread of its own, so that the
// code under test can wait for the answer on the user-interface thread.
#include <QByteArray>
#include <QByteArrayList>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class ScriptedPeer {
  public:
    // Gets one received line (without its CR LF); returns the bytes to send back.
    using Script = std::function<QByteArray(const QByteArray& line)>;

    ScriptedPeer(int masterFd, Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Every line received so far.
    QByteArrayList lines() const;
    // Every byte received so far.
    QByteArray bytes() const;
    // Waits (serving Qt events) until `count` lines have arrived.
    bool waitForLines(int count, int timeoutMs = 3000) const;
    void stop();

  private:
    void run();
    int fd_;
    Script script_;
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    QByteArrayList lines_;
    std::thread thread_;
};
