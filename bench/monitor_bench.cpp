// What the monitor's choices cost the receive path, each beside the path as
// it was, measured in the same run, round by round in turn:
//  A. reference: assembly, rendering and routing of mixed reply lines to a
//     monitor that shows the text alone (the default look);
//  B. the same monitor with time stamps and the bytes in hex beside each line;
//  C. B with the session log running into a file: the receiving thread's
//     time, and apart from it how long the log's own thread then takes to
//     have everything in the file.
// Run: build/bench/monitor_bench [megabytes per round] [rounds]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "MixedReplyLines.h"
#include "core/link/LineAssembler.h"
#include "core/link/Link.h"
#include "core/link/Router.h"
#include "core/monitor/MonitorLine.h"
#include "core/monitor/SessionLog.h"
#include "support/ReplyListener.h"

namespace {

// Reception's own sink: each line with the bytes that made it and a time.
struct RouteSink : LineAssembler::Sink {
    QByteArrayView wire;
    LinkTime at = LinkTime::now();
    void heard(const char* d, int n) override { wire = QByteArrayView(d, n); }
    void acknowledged() override {
        Traffic().tellHeard(wire, at);
        ReplyFlag.raise();
    }
    void lineReceived(const char* d, int n) override { RouteReply(d, n, wire, at); }
};

// A monitor as the windows keep one: every line formatted by its look,
// bounded by clearing.
struct ShownLines : ReplyListener, MonitorSink {
    Monitor::LineFormatter formatter;
    QByteArrayList shown;
    qint64 bytes = 0;
    int lineCount() const override { return int(shown.size()); }
    void clear() override {
        shown.clear();
        formatter.restart();
    }
    void appendLine(const QByteArray& text) override {
        shown << formatter.format(Monitor::LineToShow(text));
        bytes += shown.last().size();
    }
    void OnOtherLine(const QByteArray& t) override { AddBoundedLine(*this, t, kMainMonitorLimit); }
    void OnVersionReply(const QByteArray& t) override {
        AddBoundedLine(*this, t, kMainMonitorLimit);
    }
};

double feed(const QByteArray& data) {
    LineAssembler assembler(LineAssembler::CrLf);
    RouteSink sink;
    QElapsedTimer t;
    t.start();
    for (qsizetype off = 0; off < data.size(); off += 4096) {
        sink.at = LinkTime::now();  // one read of up to 4 KiB
        assembler.feed(data.constData() + off, std::min<qsizetype>(4096, data.size() - off), sink);
    }
    return t.nsecsElapsed() / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int mb = argc > 1 ? std::max(1, atoi(argv[1])) : 2;
    const int rounds = argc > 2 ? std::max(3, atoi(argv[2])) : 10;
    const QByteArray data = MixedReplyLines(qsizetype(mb) * 1000 * 1000);
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath("session.log"));
    ShownLines monitor;

    std::vector<double> plain, looked, logged, catchUp;
    bool logFailed = false;
    for (int r = 0; r < rounds; ++r) {
        monitor.formatter.setLook({});
        plain.push_back(feed(data));
        monitor.formatter.setLook({Monitor::TimeStamps::SincePrevious, true});
        looked.push_back(feed(data));
        SessionLog log;
        QString why, ended;
        QObject::connect(&log, &SessionLog::ended, [&](const QString& w) { ended = w; });
        if (!log.start(file, "bench", &why)) {
            std::fprintf(stderr, "log: %s\n", qPrintable(why));
            return 1;
        }
        logged.push_back(feed(data));
        QElapsedTimer t;
        t.start();
        log.stop();
        log.waitClosed(60000);
        catchUp.push_back(t.nsecsElapsed() / 1e9);
        QCoreApplication::processEvents();
        if (!ended.isEmpty()) {
            std::fprintf(stderr, "the log ended: %s\n", qPrintable(ended));
            logFailed = true;
        }
        QFile::remove(QFile::decodeName(file));
        QFile::remove(QFile::decodeName(file) + ".1");
    }
    const double a = median(plain), b = median(looked), c = median(logged), w = median(catchUp);
    std::printf("Receive path, %d MB of mixed reply lines a round, %d rounds in turn (medians)\n",
                mb, rounds);
    std::printf("  A. text alone (reference)        %8.1f MB/s\n", mb / a);
    std::printf("  B. time stamps and hex           %8.1f MB/s  (%.2f x the time of A)\n", mb / b,
                b / a);
    std::printf("  C. B and the session log         %8.1f MB/s  (%.2f x the time of A)\n", mb / c,
                c / a);
    std::printf("     the log's thread after C:     %8.3f s more to have it all in the file\n", w);
    std::printf("  a serial line at 115200 bit/s brings %.3f MB/s\n", 115200 / 10 / 1e6);
    return logFailed ? 1 : 0;
}
