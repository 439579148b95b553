#pragma once
// What every benchmark program shares: the clock, order statistics and the
// figure lines that bench/run.sh gathers into its table.

#include <sys/resource.h>
#include <sys/time.h>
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

inline double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// This process's CPU time so far, user and system.
inline double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// A polling program starts to poll (the tool's benchmark window clicks
// "打开串口") this long after its event loop starts, when its first frame has
// been drawn, and counts its CPU from kCountAfterStartMs after that, when the
// tool has loaded its configuration: what is counted is the polling alone,
// over the same span in every program.
inline constexpr int kPollAfterStartMs = 1000;
inline constexpr int kCountAfterStartMs = 1000;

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
