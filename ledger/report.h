#pragma once
// What a line asks of its ledger (ostrelctl ledger show): which board got a serial, when and at
// which station; how many boards each station did and failed; every row, for a spreadsheet or a
// script. Read-only: a role that ledger init --grant-view made may ask all of it.

#include "connection.h"
#include "entry.h"
#include "station.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ledger {

struct Filter {
    std::optional<std::string> templateText;
    std::optional<std::string> station;
};

// A series as the ledger holds it.
struct SeriesState {
    std::string templateText;
    Range range;
    std::optional<uint64_t> next; // none once every serial has been drawn
    std::string createdBy;        // the station that began it
    std::string createdAt;
    uint64_t drawn() const { return (next ? *next : range.last + 1) - range.first; }
};

struct StationTally {
    std::string templateText;
    std::string station;
    Tally tally;
};

// Over a connection whose schema has been checked (checkSchema).
class Report {
public:
    explicit Report(Connection& connection) : connection_(connection) {}

    // The rows of `serial`, in every series that made it (one, unless two templates make the
    // same text).
    std::vector<Entry> serial(const std::string& serial);
    // Every series (the filter's template alone, if it names one), in template order.
    std::vector<SeriesState> series(const Filter& filter);
    // Per series and station, in that order.
    std::vector<StationTally> stations(const Filter& filter);
    // The serials of the series that `station` started and did not confirm, in counter order.
    std::vector<std::string> unconfirmed(const std::string& templateText,
                                         const std::string& station);
    // Whether a run is at work as `station` now: a session holds the station's name.
    bool stationAtWork(const std::string& station);
    // Every row the filter keeps, oldest first, one at a time.
    void eachEntry(const Filter& filter, const std::function<void(const Entry&)>& entry);

private:
    std::string where(const Filter& filter) const;

    Connection& connection_;
};

} // namespace ledger
