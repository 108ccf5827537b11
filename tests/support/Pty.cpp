/*
 * Opens a pseudo-terminal pair and moves a test's bytes through the master. The reading methods
 * count on a master that does not block: they try a read, and readAtLeast() serves Qt events
 * between tries, so that code under test on the same thread can answer. readUntil() is built on
 * it.
 */
#include "Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include "Terminal.h"

Pty::Pty() {
    int slave = -1;
    std::string name;
    if (!sim::OpenTerminalPair(&master_, &slave, &name)) {
        master_ = -1;
        return;
    }
    slavePath_ = QString::fromStdString(name);
    // Closing our slave descriptor now would not hang up the master on Linux,
    // but keeping it avoids a window in which the master reads EIO.
    slaveKeep_ = slave;
}

Pty::~Pty() {
    closeMaster();
    if (slaveKeep_ >= 0) ::close(slaveKeep_);
}

void Pty::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else {
            // No room: waits up to 50 ms for some, without serving Qt events.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
}

QByteArray Pty::readAtLeast(int count, std::chrono::milliseconds timeout) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < count && t.elapsed() < timeout.count()) {
        char buf[4096];
        // Takes whatever is there, so the result can be longer than `count`.
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 2);
    }
    return out;
}

QByteArray Pty::readUntil(const QByteArray& needle, std::chrono::milliseconds timeout) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains(needle) && t.elapsed() < timeout.count()) {
        // Short slices let the needle be looked for after each arrival; searching all of `out`
        // also finds one split between two reads.
        out += readAtLeast(1, std::chrono::milliseconds(20));
    }
    return out;
}

QByteArray Pty::drain(std::chrono::milliseconds settle) {
    QElapsedTimer t;
    t.start();
    // With the default settle of 0 this loop is skipped, and only bytes already waiting are read.
    while (t.elapsed() < settle.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    QByteArray out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
}

void Pty::closeMaster() {
    if (master_ >= 0) ::close(master_);
    // Makes ok() false and a second call, such as the destructor's, harmless.
    master_ = -1;
    if (slaveKeep_ >= 0) ::close(slaveKeep_);
    slaveKeep_ = -1;
}
