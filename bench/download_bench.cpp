// Figures of the firmware upload: a 128 KiB image (8,192 data records of 16
// bytes, about 370 KB of HEX lines) sent by the download window's sender to
// the substitute's boot loader, beside a raw sender that writes the very same
// lines with the same block acknowledgements (AckLno 15) to a second
// substitute of the same kind, round by round in the same run:
//  1. unpaced (pseudo-terminals at full speed): time of the window's run vs.
//     the raw sender's;
//     Beside each time, the CPU time the sending thread (the user-interface
//     thread for the window) spent on the transfer: what a sender costs the
//     machine, whatever else runs on it;
//  2. paced at 115200 bit/s: share of the line rate used, bytes on the wire
//     / time / 11,520 B/s, for both.
// Only the image transfer is timed, from the "AckLno:" line until the boot
// loader reports the image taken (its answer to the end record): the switch
// into the boot loader and its erase reports are not.
// Every round is checked: the substitute must have received the image line
// by line as the file holds it.
// Each part also prints min / median / max over its rounds of the ratio of the
// sending thread's CPU, the window's to the raw sender's.
// Run: <build>/bench/download_bench [unpaced rounds, 5] [paced rounds, 1] [image KiB, 128]
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ratios.h"
#include "Substitute.h"
#include "core/commands/Commands.h"
#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "platform/PortCatalogue.h"
#include "platform/Sound.h"
#include "support/HexRecords.h"
#include "windows/D_Download.h"
#include "windows/D_Main.h"
#include "windows/Forms.h"
#include "windows/ToolApplication.h"

namespace {

constexpr int kAckLno = 15;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

// `kib` KiB (128 by default) in 64 KiB segments, every record different.
std::vector<std::string> imageLines(int kib) {
    std::vector<std::string> lines;
    uint32_t x = 0x12345678;
    for (int segment = 0; segment * 64 < kib; ++segment) {
        lines.push_back(hexrec::LinearAddress(uint16_t(segment)));
        for (int offset = 0; offset < 0x10000 && segment * 0x10000 + offset < kib * 1024;
             offset += 16) {
            std::string data;
            for (int i = 0; i < 16; ++i) {
                x = x * 1664525u + 1013904223u;
                data += char(x >> 24);
            }
            lines.push_back(hexrec::Data(uint32_t(offset), data));
        }
    }
    lines.push_back(hexrec::kEnd);
    return lines;
}

// CPU time of the calling thread (the window's and the raw sender's alike).
qint64 threadCpuNs() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return (qint64(r.ru_utime.tv_sec) + r.ru_stime.tv_sec) * 1000000000 +
           (qint64(r.ru_utime.tv_usec) + r.ru_stime.tv_usec) * 1000;
}

void serveFor(int ms) {
    ServeEventsUntil([] { return false; }, QDeadlineTimer(ms));
}
bool serveUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        serveFor(1);
    }
    return true;
}

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

bool checkImage(const sim::Substitute& rx, const std::vector<std::string>& lines) {
    const sim::Firmware fw = rx.snapshot().receiver.firmware;
    return fw.complete && fw.mismatchLine == 0 && fw.records == lines;
}

// ---- The raw sender ----------------------------------------------------------------------

class RawPort {
  public:
    explicit RawPort(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~RawPort() { ::close(fd_); }
    void send(const std::string& line) {
        const std::string bytes = line + "\r\n";
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += size_t(n);
        }
    }
    // Reads until `text` has come (or 10 s have passed).
    bool readUntil(const std::string& text) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            if (seen_.find(text) != std::string::npos) {
                seen_.erase(0, seen_.find(text) + text.size());
                return true;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) seen_.append(buf, size_t(n));
            }
        }
        return false;
    }

  private:
    int fd_ = -1;
    std::string seen_;
};

void armRaw(RawPort& port) {
    port.send("Version:S");
    port.readUntil("\r\n");
    port.send("DNL:on");
    port.readUntil("\x06");
    port.send("Reset");
    port.readUntil("-Loader");
    port.send("ErasePage:128");
    port.send("Download Ready ?");
    port.readUntil("Please send [.hex] file\r\n");
}

qint64 sendRaw(RawPort& port, const std::vector<std::string>& lines) {
    QElapsedTimer t;
    t.start();
    char ack[16];
    std::snprintf(ack, sizeof ack, "AckLno:%03d", kAckLno);
    port.send(ack);
    port.readUntil("\x06");
    int n = 0;
    for (const std::string& line : lines) {
        port.send(line);
        if (++n % kAckLno == 0) port.readUntil("\x06");
    }
    port.readUntil("SUM:");
    return t.nsecsElapsed();
}

// ---- The window's sender -------------------------------------------------------------------

bool armTool(sim::Substitute& rx) {
    const size_t requests = count(rx.snapshot().sent, "Please send");
    SendLine(Cmd::kVersionS);
    WaitReply(100);
    SendLine(Cmd::kDownloadOn);
    WaitReply(100);
    SendLine(Cmd::kReset);
    // The router answers the loader; its request arms the start timer,
    // which the benchmark stops to time the sending alone.
    const bool ok = serveUntil([&] { return frmDownload->tmAutoStart->isActive(); }, 10000) &&
                    count(rx.snapshot().sent, "Please send") == requests + 1;
    frmDownload->tmAutoStart->stop();
    return ok;
}

// Until the loader has taken the whole image: it reports the bytes it got.
qint64 sendTool(const QByteArray& path) {
    LoaderError.clear();
    const int before = frmDownload->memoRecv->lineCount();
    QElapsedTimer t;
    t.start();
    frmDownload->SendHexFile(path);
    serveUntil([&] { return frmDownload->memoRecv->lineCount() > before; }, 5000);
    return t.nsecsElapsed();
}

struct Round {
    qint64 toolNs, rawNs;
    qint64 toolCpuNs, rawCpuNs;
    size_t toolBytes, rawBytes;
};

bool runRound(sim::Substitute& toolRx, sim::Substitute& rawRx, RawPort& raw, const QByteArray& path,
              const std::vector<std::string>& lines, Round* r) {
    if (!armTool(toolRx)) {
        std::fprintf(stderr, "the window's side: no request for the image\n");
        return false;
    }
    size_t before = toolRx.snapshot().received.size();
    qint64 cpu = threadCpuNs();
    r->toolNs = sendTool(path);
    r->toolCpuNs = threadCpuNs() - cpu;
    serveUntil([&] { return toolRx.snapshot().receiver.firmware.complete; }, 5000);
    r->toolBytes = toolRx.snapshot().received.size() - before;
    if (LoaderError.isSet() || !checkImage(toolRx, lines)) {
        std::fprintf(stderr, "the window's side: image not taken (%s)\n",
                     qPrintable(frmDownload->memoRecv->text().right(200)));
        return false;
    }
    SendLine(Cmd::kReset);  // into the new firmware, ready for the next round

    armRaw(raw);
    before = rawRx.snapshot().received.size();
    cpu = threadCpuNs();
    r->rawNs = sendRaw(raw, lines);
    r->rawCpuNs = threadCpuNs() - cpu;
    serveUntil([&] { return rawRx.snapshot().receiver.firmware.complete; }, 5000);
    r->rawBytes = rawRx.snapshot().received.size() - before;
    if (!checkImage(rawRx, lines)) {
        std::fprintf(stderr, "raw side: image not taken\n");
        return false;
    }
    raw.send("Reset");
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int unpacedRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int pacedRounds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1;
    const int kib = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 1024) : 128;
    const QString title = ApplicationTitleFor(QStringLiteral("KQ24"));
    ToolApplication app(argc, argv, title);
    Sound::setPlayer(std::make_unique<RecordingSoundPlayer>());

    QTemporaryDir folder;
    ProgramFiles::setFolderForTests(folder.path(), QStringLiteral("vserlnk-tool"));
    const std::vector<std::string> lines = imageLines(kib);
    const QString imagePath = folder.filePath(QStringLiteral("image.Hex"));
    {
        QFile f(imagePath);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        for (const std::string& l : lines) f.write(QByteArray::fromStdString(l + "\r\n"));
    }
    const QByteArray path = QFile::encodeName(imagePath);
    std::printf("image: %zu lines, %lld bytes, AckLno %d\n\n", lines.size(),
                static_cast<long long>(QFileInfo(imagePath).size()), kAckLno);

    for (const bool paced : {false, true}) {
        const int rounds = paced ? pacedRounds : unpacedRounds;
        if (rounds == 0) continue;
        sim::Options o;
        o.pace = paced;
        o.expectImage = imagePath.toStdString();
        sim::Substitute toolRx(o), rawRx(o);
        std::string error;
        if (!toolRx.start(&error) || !rawRx.start(&error)) {
            std::fprintf(stderr, "substitute: %s\n", error.c_str());
            return 1;
        }
        const QByteArray port = QByteArray::fromStdString(toolRx.slavePath());
        SetPortCatalogue(std::make_unique<FixedPortCatalogue>(
            QList<PortInfo>{{port, QString::fromLocal8Bit(port), QString()}}));
        CreateForms(title);
        ComSettings.PortName = port;
        ProbeDone = true;
        if (!OpenPort(true)) return 1;
        HexFileName = path;
        frmDownload->show();  // the router hands the loader's lines to it
        RawPort raw(rawRx.slavePath());

        std::vector<double> ratio, toolShare, rawShare, toolMs, rawMs, toolCpu, rawCpu, cpuRatio;
        for (int i = 0; i < rounds; ++i) {
            Round r{};
            if (!runRound(toolRx, rawRx, raw, path, lines, &r)) {
                std::fprintf(stderr, "round %d failed\n", i + 1);
                return 1;
            }
            ratio.push_back(double(r.toolNs) / double(r.rawNs));
            std::printf(
                "  %s round %d: window %.0f ms (thread CPU %.0f ms), raw sender %.0f ms (%.0f "
                "ms)\n",
                paced ? "paced" : "unpaced", i + 1, r.toolNs / 1e6, r.toolCpuNs / 1e6,
                r.rawNs / 1e6, r.rawCpuNs / 1e6);
            cpuRatio.push_back(double(r.toolCpuNs) / double(std::max<qint64>(r.rawCpuNs, 1)));
            toolCpu.push_back(r.toolCpuNs / 1e6);
            rawCpu.push_back(r.rawCpuNs / 1e6);
            toolMs.push_back(r.toolNs / 1e6);
            rawMs.push_back(r.rawNs / 1e6);
            toolShare.push_back(r.toolBytes / (r.toolNs / 1e9) / kLineBytesPerSecond);
            rawShare.push_back(r.rawBytes / (r.rawNs / 1e9) / kLineBytesPerSecond);
        }
        if (!paced) {
            std::printf(
                "unpaced, %d rounds: window median %.0f ms (best %.0f), raw sender median %.0f ms "
                "(best %.0f); ratio, median of rounds %.2fx, best to best %.2fx (target <= 1.2x)\n",
                rounds, median(toolMs), *std::min_element(toolMs.begin(), toolMs.end()),
                median(rawMs), *std::min_element(rawMs.begin(), rawMs.end()), median(ratio),
                *std::min_element(toolMs.begin(), toolMs.end()) /
                    *std::min_element(rawMs.begin(), rawMs.end()));
        } else {
            std::printf(
                "paced 115200 bit/s, %d rounds (median): window %.0f ms = %.1f%% of the line "
                "rate (target >= 98%%); raw sender %.0f ms = %.1f%%\n",
                rounds, median(toolMs), 100 * median(toolShare), median(rawMs),
                100 * median(rawShare));
        }
        std::printf(
            "  sending thread's CPU per image (median): window %.0f ms, raw sender %.0f ms\n",
            median(toolCpu), median(rawCpu));
        PrintRatio(
            paced ? "paced: the window's CPU / the raw sender's" : "unpaced: CPU, window / raw",
            cpuRatio, paced ? "<= 2x" : nullptr);
        frmDownload->hide();
        ClosePort();
        DestroyForms();
    }
    return 0;
}
