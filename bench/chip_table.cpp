/*
 * Reduces the stored rows to the printed figures. A column is first copied out over a range of
 * chips, then the copy is reduced to a median or mean, so the rows keep their run order and the
 * first and last windows stay meaningful.
 */
#include "chip_table.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace bench {

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    // Four values give index 2, the third smallest.
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

namespace {

double meanOf(const std::vector<double>& values) {
    return values.empty()
               ? 0
               : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

} // namespace

std::vector<double> ChipTable::column(std::size_t index, std::size_t from, std::size_t to) const {
    std::vector<double> values;
    for (std::size_t chip = from; chip < to && chip < rows_.size(); ++chip) {
        // A row shorter than the column list counts as 0 here.
        values.push_back(index < rows_[chip].size() ? rows_[chip][index] : 0);
    }
    return values;
}

double ChipTable::median(std::size_t index) const {
    return bench::median(column(index, 0, rows_.size()));
}

void ChipTable::print(const char* unit) const {
    const std::size_t n = rows_.size();
    // 1000 chips give a window of 100, 50 give 5, and 5 give 1.
    const std::size_t window = std::clamp<std::size_t>(n / 10, 1, 100);
    std::printf("  %s per chip      median     mean   first %zu (median)   last %zu (median)\n",
                unit, window, window);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        // With no rows the window is still 1, so the min keeps n - window from wrapping around.
        std::printf("  %-14s %9.2f %8.2f   %17.2f   %16.2f\n", columns_[c].c_str(), median(c),
                    meanOf(column(c, 0, n)), bench::median(column(c, 0, window)),
                    bench::median(column(c, n - std::min(window, n), n)));
    }
}

} // namespace bench
