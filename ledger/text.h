#pragma once
// Text for the ledger's columns: PostgreSQL's text holds neither NUL nor bytes that are not
// UTF-8, and libpq's parameters end at a NUL. What a chip reports may hold either; such a byte
// is written as \xHH (\x00 for NUL), so that the rest reaches the ledger as it is instead of the
// statement failing or the string being cut.

#include <string>
#include <string_view>

namespace ledger {

std::string ledgerText(std::string_view text);

// Empty when `name` can name a station (1 to 64 bytes of UTF-8, no control characters), else why
// not.
std::string stationNameProblem(std::string_view name);

// This machine's host name, the default name of its station.
std::string hostName();

} // namespace ledger
