// The time from starting the window tool to its first painted frame, beside
// a minimal window (a QMainWindow holding a QTableWidget of the main
// window's 70 rows and 5 columns) started the same way, round by round in
// turn (which goes first alternates). Each is a new process of this very
// program, so that both load the same libraries; the time runs from the
// start of the process to the end of the first paint of its window (a line
// on its standard output right after that paint). The tool's side builds
// its windows as the program does (the settings in a folder of its own,
// no ports to search).
//
//   startup_bench [ROUNDS]            (15 rounds; the platform is offscreen
//                                      unless QT_QPA_PLATFORM says otherwise)
//   startup_bench --tool | --minimal  (one start)
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMainWindow>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Ratios.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "platform/PortCatalogue.h"
#include "windows/D_Main.h"
#include "windows/Forms.h"
#include "windows/ToolApplication.h"

namespace {

// Says "painted" once `window` has been painted the first time, and ends
// the process there.
class FirstPaint : public QObject {
  public:
    explicit FirstPaint(QWidget* window) : window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Once this paint and the frame's flush are done.
            QTimer::singleShot(0, [] {
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                ::_exit(0);
            });
        }
        return false;
    }

  private:
    QWidget* window_;
    bool seen_ = false;
};

int startTool(int argc, char** argv) {
    const QString title = ApplicationTitleFor(QStringLiteral("KQ24"));
    QTemporaryDir folder;
    ProgramFiles::setFolderForTests(folder.path(), QStringLiteral("vserlnk-tool"));
    SetPortCatalogue(std::make_unique<FixedPortCatalogue>(QList<PortInfo>{}));
    ToolApplication app(argc, argv, title);
    CreateForms(title);
    FirstPaint first(frmMain);
    app.installEventFilter(&first);
    frmMain->show();
    return app.exec();
}

int startMinimal(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* table = new QTableWidget(70, 5, &window);
    table->verticalHeader()->hide();
    window.setCentralWidget(table);
    window.resize(500, 700);
    FirstPaint first(&window);
    app.installEventFilter(&first);
    window.show();
    return app.exec();
}

// Seconds from starting `mode` to its "painted".
double timeStart(const char* mode) {
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());  // the platform's own remarks
    QElapsedTimer t;
    t.start();
    p.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
    while (!p.canReadLine() && p.waitForReadyRead(30000)) {
    }
    const double s = t.nsecsElapsed() / 1e9;
    const bool painted = p.readLine() == "painted\n";
    p.waitForFinished(10000);
    return painted ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 2 && std::strcmp(argv[1], "--tool") == 0) return startTool(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--minimal") == 0) return startMinimal(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    timeStart("--minimal");  // the libraries into the page cache, for both
    std::vector<double> tool, minimal, ratio;
    for (int r = 0; r < rounds; ++r) {
        double a = 0, b = 0;
        if (r % 2 == 0) {
            a = timeStart("--tool");
            b = timeStart("--minimal");
        } else {
            b = timeStart("--minimal");
            a = timeStart("--tool");
        }
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "round %d: a start did not paint\n", r + 1);
            return 1;
        }
        tool.push_back(a);
        minimal.push_back(b);
        ratio.push_back(a / b);
    }
    std::printf("start to the first painted frame, %d rounds (platform %s)\n", rounds,
                qgetenv("QT_QPA_PLATFORM").constData());
    PrintSpread("the window tool      ", tool, "s (min / median / max)");
    PrintSpread("a minimal main window", minimal, "s");
    PrintRatio("the tool / the minimal window", ratio, "<= 1.3x");
    return 0;
}
