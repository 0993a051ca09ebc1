// The median of a benchmark's figures (the mean of the middle two for an
// even count; 0 for none), and their spread.
#pragma once

#include <algorithm>
#include <vector>

namespace benchsupport {

inline double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Where a benchmark's figures lie beyond their median: the least, the
// quartiles (the medians of the lower and upper halves, the middle one
// left out of both for an odd count) and the greatest. A median hides a
// few pairs far out, which is what a loaded machine makes.
struct Spread {
    double least = 0, lowerQuartile = 0, upperQuartile = 0, greatest = 0;
};

inline Spread spreadOf(std::vector<double> v)
{
    Spread spread;
    if (v.empty())
        return spread;
    std::sort(v.begin(), v.end());
    const size_t half = v.size() / 2;
    spread.least = v.front();
    spread.greatest = v.back();
    spread.lowerQuartile = v.size() == 1 ? v[0] : medianOf({v.begin(), v.begin() + half});
    spread.upperQuartile = v.size() == 1 ? v[0] : medianOf({v.end() - half, v.end()});
    return spread;
}

} // namespace benchsupport
