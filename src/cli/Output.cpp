#include "cli/Output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/link/Link.h"
#include "core/link/Router.h"
#include "core/link/Settings.h"
#include "platform/TextCodec.h"

namespace {

bool g_quiet = false;

// Standard output that never holds the program up. A reader that does not
// read (a pager, a full pipe) must not keep the job from hearing the
// receiver, a signal or its own time-outs: what the reader has not taken
// waits here and goes out as the reader takes it, served by the event
// loop. A job that keeps producing (replies without end) holds reception
// back while much is waiting, so memory stays bounded. A reader that has
// gone (SIGPIPE, EPIPE) ends the run as a signal does.
class Output {
  public:
    // More than this waiting holds reception back; it goes on below half.
    static constexpr qsizetype kHoldAt = 256 * 1024;

    void add(const QByteArray& bytes) {
        if (gone_ || bytes.isEmpty()) return;
        pending_ += bytes;
        writeWhatGoes();
    }
    qsizetype pending() const { return pending_.size(); }
    // At the end: serves events until everything went (or the reader went,
    // or the run is being stopped).
    void finish() {
        if (pending_.isEmpty() || gone_) return;
        ServeEventsUntil([this] { return pending_.isEmpty() || gone_; },
                         QDeadlineTimer(QDeadlineTimer::Forever));
    }

  private:
    void writeWhatGoes() {
        while (!pending_.isEmpty()) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) break;
            // A pipe takes a write of up to PIPE_BUF bytes whole once it has
            // room: no write here waits.
            const ssize_t n = ::write(STDOUT_FILENO, pending_.constData(),
                                      size_t(std::min<qsizetype>(pending_.size(), PIPE_BUF)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n < 0 && errno != EPIPE) {
                // The output cannot be written (a full disk, a file-size
                // limit, a closed or broken descriptor): what waits is lost,
                // and the run says so at its end with its own status. The
                // job itself goes on and puts the receiver back as always.
                fail(errno);
                return;
            }
            if (n <= 0) {
                // The reader is gone: what waits can go nowhere.
                gone_ = true;
                pending_.clear();
                HoldReception(false);
                if (!QuitRequested()) RequestQuit();
                return;
            }
            pending_.remove(0, n);
        }
        if (!notifier_ && !pending_.isEmpty()) {
            notifier_ = std::make_unique<QSocketNotifier>(STDOUT_FILENO, QSocketNotifier::Write);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                             [this] { writeWhatGoes(); });
            // A reader that closes its end makes the pipe report an error,
            // which not every event dispatcher hands to a write notifier:
            // while something waits, the pipe is also looked at now and then.
            recheck_ = std::make_unique<QTimer>();
            recheck_->setInterval(200);
            QObject::connect(recheck_.get(), &QTimer::timeout, [this] { writeWhatGoes(); });
        }
        if (notifier_) notifier_->setEnabled(!pending_.isEmpty());
        if (recheck_) {
            if (pending_.isEmpty())
                recheck_->stop();
            else if (!recheck_->isActive())
                recheck_->start();
        }
        if (pending_.size() > kHoldAt)
            HoldReception(true);
        else if (pending_.size() < kHoldAt / 2)
            HoldReception(false);
    }

  public:
    // Why the output could not be written (errno), 0 while it can.
    int failure() const { return failure_; }
    void fail(int err) {
        if (!failure_) failure_ = err;
        gone_ = true;
        pending_.clear();
        if (notifier_) notifier_->setEnabled(false);
        if (recheck_) recheck_->stop();
        HoldReception(false);
    }

  private:
    QByteArray pending_;
    int failure_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> recheck_;
    bool gone_ = false;
};
Output g_out;

}  // namespace

QString Printable(const QString& text) {
    const auto control = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return control(c.unicode()); }))
        return text;
    QString out;
    bool afterControl = false;
    for (const QChar c : text) {
        if (control(c.unicode())) {
            out += QLatin1Char(' ') +
                   QStringLiteral("%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0')).toUpper() +
                   QLatin1Char('h');
            afterControl = true;
        } else {
            if (afterControl) out += QLatin1Char(' ');
            afterControl = false;
            out += c;
        }
    }
    return out;
}

void PrintError(const QString& line) {
    std::fprintf(stderr, "vserlnk: %s\n", qPrintable(Printable(line)));
}

void PrintNote(const QString& line) {
    if (!g_quiet) PrintError(line);
}

void SetQuiet(bool quiet) {
    g_quiet = quiet;
}

void WriteOutput(const QByteArray& bytes) {
    g_out.add(bytes);
}

void FinishOutput() {
    g_out.finish();
}

void CheckStandardOutput() {
    // A standard output closed by the caller (>&-) would be the next file
    // this program opens, the serial port among them: it is held by
    // /dev/null, and what was to go there counts as not written.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        if (fd == STDOUT_FILENO) g_out.fail(EBADF);
    }
}

QString OutputFailure() {
    if (!g_out.failure()) {
        // The last of it reaches the file at the close, where a disk that
        // filled up or a file system that defers its writes says so.
        if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) g_out.fail(errno);
    }
    if (!g_out.failure()) return {};
    return g_out.failure() == EBADF ? QStringLiteral("standard output is closed")
                                    : QString::fromLocal8Bit(std::strerror(g_out.failure()));
}

QString Shown(const QByteArray& cp932) {
    return TextCodec::toUnicode(cp932);
}

QByteArray TableCell(const QString& text) {
    if (text.isEmpty()) return "-";
    QString cell = text;
    for (QChar& c : cell)
        if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
    return Printable(cell).toUtf8();
}

void TraceLinkLines() {
    static QElapsedTimer clock;
    clock.start();
    SetLineTrace([](char direction, const QByteArray& line) {
        // Sent lines are shown as received ones are: control bytes as hex.
        const QByteArray text =
            direction == '>' ? RenderLine(line.constData(), int(line.size())) : line;
        const QByteArray entry = QByteArray::number(clock.elapsed() / 1000.0, 'f', 3) + ' ' +
                                 ComSettings.PortName + ' ' + direction + ' ' +
                                 Shown(text).toUtf8() + '\n';
        std::fwrite(entry.constData(), 1, size_t(entry.size()), stderr);
    });
}
