#pragma once
// What the benchmarks print of a measure taken beside its reference, round
// by round in the same run: the smallest, the middle and the largest of the
// rounds' ratios, so that one lucky or unlucky round shows as what it is.
#include <algorithm>
#include <cstdio>
#include <vector>

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// "  <what>: 1.12 / 1.20 / 1.43x (min / median / max of 9 rounds; goal <= 1.5x)"
inline void PrintRatio(const char* what, const std::vector<double>& ratios, const char* goal) {
    const Spread s = SpreadOf(ratios);
    std::printf("  %s: %.2f / %.2f / %.2fx (min / median / max of %zu rounds%s%s)\n", what, s.min,
                s.median, s.max, ratios.size(), goal ? "; goal " : "", goal ? goal : "");
}

// "  <what>: 0.231 / 0.254 / 0.301 <unit>"
inline void PrintSpread(const char* what, const std::vector<double>& values, const char* unit) {
    const Spread s = SpreadOf(values);
    std::printf("  %s: %.3f / %.3f / %.3f %s\n", what, s.min, s.median, s.max, unit);
}
