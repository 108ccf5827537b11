// CPU use of the whole process (the tool's threads and the substitute's)
// once the cable has been pulled, in every state the window tests pull it
// in (support/CablePull.h), after answers and after garbage, beside the
// same windows connected to the substitute and idle (reference). Each round
// measures the reference, then the state, so that a busy machine weighs on
// both alike. A spinning thread shows as about 100 % of a core.
//
// It drives the window tests' own states and operator, and so runs as a
// GoogleTest program: --gtest_filter picks states (names as in
// CablePulled/...), and a state that cannot be reached fails its case.
// Run: <build>/bench/unplug_cpu_bench [rounds, 3] [window ms, 500]
//      [--gtest_filter=*KeyCodeWrite*]   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/CablePull.h"
#include "support/CpuUse.h"
#include "support/QtPrinters.h"

namespace {

using namespace unplug;

int g_rounds = 3;
int g_windowMs = 500;

struct Figures {
    std::string name;
    std::vector<double> reference, pulled;  // CPU time / wall time, a round each
};
std::vector<Figures> g_figures;

class CpuAfterPull : public CablePullFixture, public ::testing::WithParamInterface<Pull> {};

TEST_P(CpuAfterPull, Rounds) {
    Figures f{CaseName(*GetParam().state, GetParam().line), {}, {}};
    for (int round = 0; round < g_rounds; ++round) {
        {
            DestroyForms();
            ResetLinkForTests();
            Receiver rx;
            ASSERT_TRUE(rx.ok());
            usePorts({});
            prepare(rx.path());
            Operator op;
            connected(*this, rx);
            if (HasFatalFailure()) return;
            f.reference.push_back(CpuShareOver(g_windowMs));
            // Closed before the substitute goes, so that it is no pull.
            DestroyForms();
            ResetLinkForTests();
        }
        {
            Receiver rx;
            Operator op;
            PullTheCable(*this, rx, op, *GetParam().state, GetParam().line);
            if (HasFatalFailure()) return;
            f.pulled.push_back(CpuShareOver(g_windowMs));
        }
    }
    g_figures.push_back(f);
}

INSTANTIATE_TEST_SUITE_P(CablePulled, CpuAfterPull, ::testing::ValuesIn(EveryPull()),
                         [](const auto& info) {
                             return CaseName(*info.param.state, info.param.line);
                         });

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_rounds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) g_windowMs = std::max(50, std::atoi(argv[2]));
    std::unique_ptr<QApplication> app;
    if (!::testing::GTEST_FLAG(list_tests)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
    const int status = RUN_ALL_TESTS();
    if (g_figures.empty()) return status;
    std::printf(
        "\nCPU use over %d ms of the event loop, %% of one core, median of %d round(s); each round "
        "the reference (connected, idle) first\n",
        g_windowMs, g_rounds);
    std::printf("  %-44s %12s %12s %12s\n", "cable pulled in", "reference", "pulled", "pulled max");
    for (const Figures& f : g_figures)
        std::printf("  %-44s %11.1f%% %11.1f%% %11.1f%%\n", f.name.c_str(),
                    100 * median(f.reference), 100 * median(f.pulled), 100 * maximum(f.pulled));
    return status;
}
