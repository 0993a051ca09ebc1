// The median of a benchmark's figures (the mean of the middle two for an
// even count; 0 for none).
#pragma once

#include <algorithm>
#include <vector>

namespace benchsupport {

inline double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace benchsupport
