/*
 * Answers lines arriving on a terminal's master from a background thread while the test's thread
 * looks at what came in. The thread collects bytes, cuts them at CR LF and writes back the
 * script's answer; received bytes and lines are shared under one mutex. An eventfd ends its
 * unlimited poll so that stop() can join it. The master descriptor stays the caller's and is not
 * closed here.
 */
#include "ScriptedPeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

ScriptedPeer::ScriptedPeer(int masterFd, Script script)
    : fd_(masterFd), script_(std::move(script)) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop();
    ::close(wakeFd_);
}

void ScriptedPeer::stop() {
    if (!thread_.joinable()) return;
    // Set before the wake-up, so the woken thread finds it and leaves its loop.
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
}

void ScriptedPeer::run() {
    QByteArray pending;
    char buf[4096];
    while (!stop_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) continue;
        if (stop_ || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) break;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) continue;
        pending.append(buf, n);
        {
            std::lock_guard lock(mutex_);
            bytes_.append(buf, n);
        }
        qsizetype end;
        // One read can hold several lines or part of one: of "Ver\r\nDN", "Ver" is answered and
        // "DN" waits for its line end.
        while ((end = pending.indexOf("\r\n")) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                lines_ << line;
            }
            // Runs without the lock, so a script may itself call lines() or bytes().
            const QByteArray answer = script_ ? script_(line) : QByteArray();
            qsizetype done = 0;
            while (done < answer.size()) {
                const ssize_t w = ::write(fd_, answer.constData() + done, answer.size() - done);
                if (w > 0)
                    done += w;
                else
                    break;
            }
        }
    }
}

QByteArrayList ScriptedPeer::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

QByteArray ScriptedPeer::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool ScriptedPeer::waitForLines(int count, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    while (lines().size() < count) {
        if (deadline.hasExpired()) return false;
        // Lets code on the calling thread send the lines being waited for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
