/*
 * Builds the SQL fragments that read a board's row and turns such a row back into an Entry. The
 * two halves meet by column position alone: entryAt reads by index what entryColumns lists, so a
 * column added or moved in one must be added or moved in the other.
 */
#include "entry.h"

#include "text.h"

#include <charconv>

namespace ledger {

std::string isoTime(const std::string& column) {
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

// The remainder folds an id into 0 to 2147483647, which fits a signed 32-bit key: id 2147483653
// gives 5.
std::string writingNow(const std::string& table) {
    // In a station's hands: the session holding the board's lock holds its station's name too
    // (in_hand), so that no other application's advisory locks count.
    return "(" + table + ".state = 'started' AND (" + table + ".id % 2147483648, " + table +
           ".station_id) IN (SELECT board_key, station_id FROM ostrel_ledger.in_hand))";
}

std::string entryColumns() {
    return "s.template, b.counter::text, b.serial, b.station, b.location, b.path, "
           "b.old_identity, b.new_identity, b.state, b.error, " +
           isoTime("b.started_at") + ", " + isoTime("b.finished_at") + ", " + writingNow("b");
}

uint64_t parseCounter(const std::string& text) {
    uint64_t value = 0;
    // For an unsigned value from_chars takes no sign or leading space and stops at the first
    // character that is no digit; comparing end with the end of the text is what rejects "12a".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw Error(Error::Kind::Failed,
                    "the ledger holds a counter '" + text + "' that is no number from 0 to 2^64-1");
    }
    return value;
}

Entry entryAt(const Result& result, int row) {
    Entry entry;
    entry.templateText = result.text(row, 0);
    // NULL reads as empty text, which parseCounter would refuse.
    if (!result.isNull(row, 1)) {
        entry.counter = parseCounter(result.text(row, 1));
    }
    std::string* fields[] = {&entry.serial,      &entry.station,     &entry.location, &entry.path,
                             &entry.oldIdentity, &entry.newIdentity, &entry.state,    &entry.error,
                             &entry.startedAt,   &entry.finishedAt};
    for (int i = 0; i < 10; ++i) {
        *fields[i] = result.text(row, 2 + i);
    }
    // What a chip or the system reported, as it was reported.
    for (std::string* reported :
         {&entry.location, &entry.path, &entry.oldIdentity, &entry.newIdentity, &entry.error}) {
        *reported = fromLedgerText(*reported);
    }
    entry.writing = result.text(row, 12) == "t";
    return entry;
}

} // namespace ledger
