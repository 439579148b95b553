#pragma once
// What every benchmark program shares: the clock, order statistics and the
// figure lines that bench/run.sh gathers into its table.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numeric>
#include <vector>

namespace corvanta::bench {

// CLOCK_MONOTONIC in milliseconds: the one clock every timestamp is taken on,
// in this process and across processes.
inline double MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// "@ key value" on standard output, for run.sh; everything else a program
// prints is for the reader.
inline void Figure(const char* key, double value)
{
    std::printf("@ %s %.3f\n", key, value);
    std::fflush(stdout);
}

// Order statistics by nearest rank, so a reported percentile is always one
// of the measured values.
inline double Percentile(std::vector<double> values, double percent)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(values.size()));
    const std::size_t index = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

inline double Median(const std::vector<double>& values)
{
    return Percentile(values, 50.0);
}

inline double Mean(const std::vector<double>& values)
{
    if (values.empty()) {
        return NAN;
    }
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

inline double Min(const std::vector<double>& values)
{
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
}

inline double Max(const std::vector<double>& values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

}  // namespace corvanta::bench
