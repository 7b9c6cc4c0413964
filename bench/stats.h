/*
 * Reduces a benchmark's samples to a median with 10th and 90th percentiles, printed as Markdown
 * table rows under a heading.
 */
#pragma once

// Small helpers shared by the benchmarks: timing, spread and a table row.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

inline double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Spread
{
    double median, p10, p90;
};

inline Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The rank is rounded down, not interpolated: of 10 values, 0.9 gives index 8 (from 8.1).
    // Needs at least one value.
    const auto at = [&](double q) { return values[size_t(q * double(values.size() - 1))]; };
    return {at(0.5), at(0.1), at(0.9)};
}

inline void row(const char *name, const Spread &s, const char *unit, double scale)
{
    // Seconds with a scale of 1e6 print as microseconds.
    std::printf("| %-34s | %9.1f | %9.1f | %9.1f | %-4s |\n", name, s.median * scale, s.p10 * scale,
                s.p90 * scale, unit);
}

inline void header(const char *first)
{
    std::printf("| %-34s | %9s | %9s | %9s | %-4s |\n", first, "median", "p10", "p90", "unit");
    // Dashes span the column's width plus its two blanks.
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(6, '-').c_str());
}
