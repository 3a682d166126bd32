#pragma once
// One row of the ledger as its queries return it: a serial and the board it went to, or a board
// that failed before a serial was drawn for it. Times are ISO 8601 in UTC, the server's clock
// (one clock for every station). What a chip or the system reported is the exact text reported
// (text.h), bytes that are not UTF-8 included: whoever shows it escapes it.

#include "connection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ledger {

struct Entry {
    std::string templateText;
    std::optional<uint64_t> counter; // none for a board that failed before it got a serial
    std::string serial;
    std::string station;
    std::string location;
    std::string path;
    std::string oldIdentity;
    std::string newIdentity;
    std::string state; // started, done, failed
    std::string error;
    std::string startedAt;
    std::string finishedAt; // empty while started
    bool writing = false;   // started, and its station is at work on the board now
};

// The columns of an Entry, over "ostrel_ledger.board b JOIN ostrel_ledger.series s".
std::string entryColumns();
Entry entryAt(const Result& result, int row);

// A time column as ISO 8601 in UTC with milliseconds, as the production log writes it.
std::string isoTime(const std::string& column);

// Whether the row of `table` (a name or alias of ostrel_ledger.board) is started and in a
// station's hands now: the session of its station holds the board's lock (station.h says why).
std::string writingNow(const std::string& table);

uint64_t parseCounter(const std::string& text);

} // namespace ledger
