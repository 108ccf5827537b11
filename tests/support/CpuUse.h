#pragma once
// A coarse check that nothing spins: the process's CPU time over a stretch of
// wall time spent in the event loop. An idle process uses next to nothing, a
// spinning thread about all of a core; the figures themselves belong in the
// benchmarks.
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>

inline double ProcessCpuMs() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

// CPU time over wall time while the event loop runs for about `ms` (a window
// to observe, not a wait for something to happen).
inline double CpuShareOver(int ms = 300) {
    const double cpu0 = ProcessCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    return (ProcessCpuMs() - cpu0) / double(std::max<qint64>(wall.elapsed(), 1));
}
