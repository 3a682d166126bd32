#pragma once
// The per-chip figures of a production run: a column for each part of a chip's time, printed as
// the median and the mean over every chip, and the medians of the first and of the last chips of
// the run, which show whether a part grows as the run (and its log) goes on.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

class ChipTable {
public:
    explicit ChipTable(std::vector<std::string> columns) : columns_(std::move(columns)) {}

    // One chip: a value for each column, in the unit the table is printed in.
    void add(std::vector<double> values) { rows_.push_back(std::move(values)); }
    std::size_t chips() const { return rows_.size(); }
    // The median of a column over every chip.
    double median(std::size_t column) const;

    // "  <unit> per chip  median  mean  first N (median)  last N (median)", a line per column;
    // N is a tenth of the chips, at least one and at most 100.
    void print(const char* unit) const;

private:
    std::vector<double> column(std::size_t index, std::size_t from, std::size_t to) const;

    std::vector<std::string> columns_;
    std::vector<std::vector<double>> rows_;
};

} // namespace bench
