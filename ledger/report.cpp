/*
 * Answers questions about boards, series and stations with SELECTs and turns the rows into plain
 * structs. The queries that gather their whole answer before returning it run under persist: a
 * lost connection means asking again from the start, and the containers are built inside the
 * attempt so that no row of a broken one is kept. eachEntry hands its rows out as they arrive, so
 * it cannot be repeated that way. Texts from the caller pass through queryText before they go into
 * a statement.
 */
#include "report.h"

#include "text.h"

namespace ledger {

namespace {

// Sets the aliases b and s that entryColumns(), where() and the queries below rely on.
const std::string FROM =
    " FROM ostrel_ledger.board b JOIN ostrel_ledger.series s ON s.id = b.series_id";

// A listing whose connection broke half-way cannot be taken up again without repeating rows.
template <class Listing> void once(Listing&& listing) {
    try {
        listing();
    } catch (const Lost& lost) {
        throw Error(Error::Kind::Failed, std::string(lost.what()) + "; the listing is cut short");
    }
}

} // namespace

// Puts quoted values into the text rather than numbered parameters, so the clause can be appended
// to a statement without renumbering. With only a station set it begins WHERE b.station =; with a
// template too, the station follows after AND; with neither it is empty.
std::string Report::where(const Filter& filter) const {
    std::string clause;
    const auto add = [&](const char* column, const std::optional<std::string>& value) {
        if (value) {
            clause += std::string(clause.empty() ? " WHERE " : " AND ") + column + " = " +
                      connection_.quoteLiteral(queryText(*value));
        }
    };
    add("s.template", filter.templateText);
    add("b.station", filter.station);
    return clause;
}

std::vector<Entry> Report::serial(const std::string& serial) {
    return connection_.persist([&](int) {
        const Result found = connection_.exec("SELECT " + entryColumns() + FROM +
                                                  " WHERE b.serial = $1 ORDER BY b.id",
                                              {queryText(serial)});
        std::vector<Entry> entries;
        for (int row = 0; row < found.rows(); ++row) {
            entries.push_back(entryAt(found, row));
        }
        return entries;
    });
}

std::vector<SeriesState> Report::series(const Filter& filter) {
    return connection_.persist([&](int) {
        const std::string onlyTemplate =
            filter.templateText
                ? " WHERE template = " + connection_.quoteLiteral(queryText(*filter.templateText))
                : std::string();
        const Result found = connection_.exec(
            "SELECT template, first_counter::text, last_counter::text, next_counter::text, "
            "next_counter <= last_counter, created_by, " +
            isoTime("created_at") + " FROM ostrel_ledger.series" + onlyTemplate +
            " ORDER BY template");
        std::vector<SeriesState> series;
        for (int row = 0; row < found.rows(); ++row) {
            SeriesState state{found.text(row, 0),
                              {parseCounter(found.text(row, 1)), parseCounter(found.text(row, 2))},
                              std::nullopt,
                              found.text(row, 5),
                              found.text(row, 6)};
            // Column 4 is the server's own comparison of next_counter with last_counter. For a
            // range 1 to 10 whose next counter is 11 it is false and next stays empty. Column 3 is
            // not parsed then: past a range that ends at 2^64-1 it would be more than parseCounter
            // accepts.
            if (found.text(row, 4) == "t") {
                state.next = parseCounter(found.text(row, 3));
            }
            series.push_back(std::move(state));
        }
        return series;
    });
}

std::vector<StationTally> Report::stations(const Filter& filter) {
    return connection_.persist([&](int) {
        // The fourth count is part of the third, since a board being written is still in state
        // started. Groups come from board rows, so a station without any gets no tally.
        const Result counted = connection_.exec(
            "SELECT s.template, b.station, count(*) FILTER (WHERE b.state = 'done'), "
            "count(*) FILTER (WHERE b.state = 'failed'), "
            "count(*) FILTER (WHERE b.state = 'started'), count(*) FILTER (WHERE " +
            writingNow("b") + ")" + FROM + where(filter) +
            " GROUP BY s.template, b.station ORDER BY 1, 2");
        std::vector<StationTally> tallies;
        for (int row = 0; row < counted.rows(); ++row) {
            tallies.push_back(
                {counted.text(row, 0), counted.text(row, 1),
                 Tally{parseCounter(counted.text(row, 2)), parseCounter(counted.text(row, 3)),
                       parseCounter(counted.text(row, 4)), parseCounter(counted.text(row, 5))}});
        }
        return tallies;
    });
}

std::vector<std::string> Report::unconfirmed(const std::string& templateText,
                                             const std::string& station) {
    return connection_.persist([&](int) {
        // A board that its station is writing now is left out, since its outcome is still open.
        const Result found = connection_.exec(
            "SELECT b.serial" + FROM +
                " WHERE s.template = $1 AND b.station = $2 AND b.state = 'started' AND NOT " +
                writingNow("b") + " ORDER BY b.counter",
            {queryText(templateText), queryText(station)});
        std::vector<std::string> serials;
        for (int row = 0; row < found.rows(); ++row) {
            serials.push_back(found.text(row, 0));
        }
        return serials;
    });
}

bool Report::stationAtWork(const std::string& station) {
    return connection_.persist([&](int) {
        // count(*) without GROUP BY returns one row even when nothing matches, so there is a row 0
        // to read.
        return connection_
                   .exec("SELECT count(*) FROM ostrel_ledger.station_at_work WHERE name = $1",
                         {queryText(station)})
                   .text(0, 0) != "0";
    });
}

void Report::eachEntry(const Filter& filter, const std::function<void(const Entry&)>& entry) {
    once([&] {
        // Each Result handed over holds a single row, hence row 0.
        connection_.eachRow("SELECT " + entryColumns() + FROM + where(filter) + " ORDER BY b.id",
                            {}, [&](const Result& row) { entry(entryAt(row, 0)); });
    });
}

} // namespace ledger
