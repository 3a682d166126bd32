#pragma once
// Text for the ledger's columns. PostgreSQL's text holds neither NUL nor bytes that are not UTF-8,
// and libpq's parameters end at a NUL; what a chip or the system reports may hold either. Such a
// byte is stored as \xhh (\x00 for NUL), and a backslash as \\, so that the rest reaches the
// ledger as it is instead of the statement failing or the string being cut, and what is stored
// reads back as exactly what was given. Station names and templates are stored as they are: they
// are refused unless they are text.

#include <string>
#include <string_view>

namespace ledger {

// What a chip or the system reported, as the ledger stores it.
std::string ledgerText(std::string_view text);
// The text a column holds as what was reported: ledgerText() undone. Rows written before the
// ledger's version 2 stored a backslash as itself; the upgrade to version 2 rewrote them.
std::string fromLedgerText(std::string_view stored);

// A value to compare with a column the ledger stores as it is (a serial, a station's name, a
// template): the value itself, or when it is no text the ledger could hold, its ledgerText(),
// which matches nothing stored that way instead of making the statement fail.
std::string queryText(std::string_view value);

// Empty when `name` can name a station (1 to 64 bytes of UTF-8, no control or bidirectional
// formatting characters), else why not.
std::string stationNameProblem(std::string_view name);

// This machine's host name, the default name of its station.
std::string hostName();

} // namespace ledger
