// Figures of the port watcher, each beside a reference measured in the same
// run, second by second in turn:
//  1. idle cost: wake-ups of the event loop, voluntary context switches and
//     CPU while nothing changes, for an event loop with no watcher
//     (reference), a watcher on a made-up device tree that follows its by-id
//     folder, a path and a folder of links (inotify), and a watcher on this
//     machine's /dev (udev where a udev daemon runs, else inotify);
//  2. the time from a link appearing in the tree to portAdded, against the
//     settle time the watcher waits by design.
// Run: build/bench/port_watch_bench [idle seconds]
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/PortWatcher.h"

namespace {

struct Usage {
    long wakeUps = 0;
    long switches = 0;
    double cpuMs = 0;
};

long g_wakeUps = 0;

Usage now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return {g_wakeUps, r.ru_nvcsw,
            (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
                (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0};
}

// Runs the event loop for `ms` and returns what it cost.
Usage idleFor(int ms) {
    const Usage before = now();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    const Usage after = now();
    // The timer that ends the window wakes the loop too: the reference
    // has the same.
    return {after.wakeUps - before.wakeUps, after.switches - before.switches,
            after.cpuMs - before.cpuMs};
}

struct Tree {
    QTemporaryDir root;
    QString dev = root.path() + "/dev";
    Tree() {
        QDir().mkpath(dev + "/serial/by-id");
        QDir().mkpath(root.path() + "/links");
        QFile::link("/dev/null", dev + "/ttyUSB0");
        QFile::link("../../ttyUSB0", dev + "/serial/by-id/usb-Maker_Receiver_X1-if00");
        QFile::link("/dev/null", root.path() + "/links/rx1");
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     [] { ++g_wakeUps; });

    Tree tree;
    const auto treeWatcher = [&tree] {
        auto w = std::make_unique<PortWatcher>(tree.dev, tree.root.path() + "/sys/class/tty");
        w->watchPath(tree.root.path() + "/later/rx2");
        w->watchFolder(tree.root.path() + "/links");
        return w;
    };
    std::printf("1. Idle, %d s in each state, 1 s at a time in turn (%s watcher on /dev)\n",
                seconds, qPrintable(PortWatcher().mechanism()));
    Usage ref, tree1, sys1;
    const auto add = [](Usage& sum, const Usage& u) {
        sum.wakeUps += u.wakeUps;
        sum.switches += u.switches;
        sum.cpuMs += u.cpuMs;
    };
    for (int s = 0; s < seconds; ++s) {
        add(ref, idleFor(1000));
        {
            const auto w = treeWatcher();
            add(tree1, idleFor(1000));
        }
        {
            PortWatcher w;
            add(sys1, idleFor(1000));
        }
    }
    const auto show = [seconds, &ref](const char* name, const Usage& u) {
        std::printf("   %-36s %5.2f wake-ups/s (%+.2f over the reference), %5.2f context "
                    "switches/s, %.3f %% CPU\n",
                    name, double(u.wakeUps) / seconds, double(u.wakeUps - ref.wakeUps) / seconds,
                    double(u.switches) / seconds, u.cpuMs / (10.0 * seconds));
    };
    show("event loop alone (reference)", ref);
    show("watcher on a device tree (inotify)", tree1);
    show("watcher on /dev", sys1);

    // 2. A link appears: how long until the watcher tells.
    const int rounds = 10;
    QElapsedTimer clock;
    std::vector<double> ms;
    const auto watcher = treeWatcher();
    PortWatcher& inTree = *watcher;
    bool seen = false;
    QObject::connect(&inTree, &PortWatcher::portAdded, [&] { seen = true; });
    for (int i = 0; i < rounds; ++i) {
        const QString link = tree.dev + QStringLiteral("/ttyUSB%1").arg(i + 1);
        seen = false;
        clock.start();
        QFile::link("/dev/null", link);
        QEventLoop loop;
        QObject::connect(&inTree, &PortWatcher::portAdded, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (!seen) loop.exec();
        ms.push_back(clock.nsecsElapsed() / 1e6);
        QFile::remove(link);
        idleFor(300);  // the removal's batch passes
    }
    std::sort(ms.begin(), ms.end());
    std::printf("2. Link made -> portAdded over %d links: median %.1f ms, max %.1f ms "
                "(settle time 200 ms by design)\n",
                rounds, ms[ms.size() / 2], ms.back());
    return 0;
}
