#pragma once
// Rows of cells as a table for a terminal: each column as wide as its widest cell (in bytes; the
// cells are mostly ASCII), two spaces between columns, no spaces after the last.

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows);

} // namespace cli
