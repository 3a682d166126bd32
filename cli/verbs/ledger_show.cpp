// ledger show: what a line asks of its ledger. Without a serial, each series (its range, how far
// it is drawn) and per station how many boards are done, failed, started and not confirmed
// (their station stopped while writing them) and being written now; with one, which board got
// it, when and at which station; --csv every row, for a spreadsheet; --json for a script.

#include "cli/json_output.h"
#include "cli/ledger_record.h"
#include "cli/log_format.h"
#include "cli/serial_template.h"
#include "cli/text_table.h"
#include "ledger/report.h"
#include "ledger/schema.h"
#include "text/terminal_text.h"
#include "verbs.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

namespace {

// Answers one query on the production ledger and prints it as text, JSON or CSV. runShow turns
// down contradictory options first, then opens the connection, checks the schema and builds a
// single Report that the three paths share: exportCsv for rows, showSerial for one serial,
// showLine for the series with their stations. Answers go to session.env.out and remarks go
// through session.warn, which keeps the output parseable. Queries run inside onLedger, and a
// lookup that finds nothing still ends with Done.
struct ShowOptions {
    std::string ledger;
    std::optional<std::string> serial;
    std::optional<std::string> templateText;
    std::optional<std::string> station;
    bool csv = false;
};

// A serial of the series, as its template makes it; the counter alone when the ledger holds a
// template this tool cannot read.
std::string serialOf(const std::string& templateText, uint64_t counter) {
    // With the template 'OST-{:06}' and counter 42 this gives OST-000042; if the template does not
    // parse, the result is plain 42, so one unreadable series does not stop the listing.
    const TemplateOutcome parsed = parseSerialTemplate(templateText);
    return parsed.error.empty() ? formatSerial(parsed.serial, counter) : std::to_string(counter);
}

// What became of a board, in the words of the tally.
std::string result(const ledger::Entry& entry) {
    // Only "started" is ambiguous, so any other state is passed on as the ledger words it; for a
    // started board the writing flag decides between the two phrases.
    if (entry.state != "started") {
        return entry.state;
    }
    return entry.writing ? "started, being written now" : "started, not confirmed";
}

// Keeps the raw state in "result" and the flag in "writingNow", where the text form merges both
// through result(). Missing values become null rather than being left out, so every entry has the
// same keys.
Json entryJson(const ledger::Entry& entry) {
    return Json{{"template", entry.templateText},
                {"serial", textOrNull(entry.serial)},
                {"counter", entry.counter ? Json(*entry.counter) : Json()},
                {"station", entry.station},
                {"result", entry.state},
                {"writingNow", entry.writing},
                {"started", entry.startedAt},
                {"finished", textOrNull(entry.finishedAt)},
                {"location", textOrNull(entry.location)},
                {"path", entry.path},
                {"oldIdentity", textOrNull(entry.oldIdentity)},
                {"newIdentity", textOrNull(entry.newIdentity)},
                {"error", textOrNull(entry.error)}};
}

void printEntry(std::ostream& out, const ledger::Entry& entry) {
    const auto field = [&](const char* name, const std::string& value) {
        // Pads the name to a 14-character column: "serial" gets 8 spaces, "old identity" gets 2.
        // The subtraction is unsigned, so a name longer than 14 characters would wrap round to a
        // huge count; keep new names within the column.
        out << name << std::string(14 - std::string(name).size(), ' ')
            << (value.empty() ? "-" : text::printable(value)) << '\n';
    };
    field("serial", entry.serial);
    field("template", entry.templateText);
    field("station", entry.station);
    field("result", result(entry));
    field("started", entry.startedAt);
    field("finished", entry.finishedAt);
    field("location", entry.location);
    field("path", entry.path);
    field("old identity", entry.oldIdentity);
    field("new identity", entry.newIdentity);
    field("error", entry.error);
}

ExitStatus showSerial(Session& session, ledger::Report& report, const std::string& serial,
                      bool json) {
    // The answer is a list because more than one row can carry the same serial; each is shown, in
    // the order the report returns them.
    const auto entries = onLedger([&] { return report.serial(serial); });
    // Printed before the check for an empty result, so with --json an unknown serial still yields
    // a valid empty array, and the warning follows it.
    if (json) {
        Json array = Json::array();
        for (const ledger::Entry& entry : entries) {
            array.push_back(entryJson(entry));
        }
        printJson(session.env.out, array);
    }
    if (entries.empty()) {
        // Standard output is what a script parses: nothing there, and a line here.
        session.warn("the ledger holds no serial " + text::printable(serial));
        return ExitStatus::Done;
    }
    if (!json) {
        // The blank line goes between entries only, so a single entry prints without stray lines
        // around it.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                session.env.out << '\n';
            }
            printEntry(session.env.out, entries[i]);
        }
    }
    return ExitStatus::Done;
}

ExitStatus showLine(Session& session, ledger::Report& report, const ledger::Filter& filter,
                    bool json) {
    // Series and tallies come from two queries with the same filter and are joined below by
    // template text. The series drive the output: a tally whose template is not among them is not
    // shown, and a series without tallies still is.
    const auto series = onLedger([&] { return report.series(filter); });
    const auto tallies = onLedger([&] { return report.stations(filter); });
    std::ostream& out = session.env.out;
    Json document = Json::array();
    bool first = true;
    for (const ledger::SeriesState& one : series) {
        const std::string& name = one.templateText;
        // The header row is in place from the start, so a size of 1 after the loop means that no
        // station has boards in this series.
        std::vector<std::vector<std::string>> rows = {
            {"STATION", "DONE", "FAILED", "NOT CONFIRMED", "WRITING NOW"}};
        Json stations = Json::array();
        for (const ledger::StationTally& tally : tallies) {
            if (tally.templateText != name) {
                continue;
            }
            const ledger::Tally& t = tally.tally;
            rows.push_back({text::printable(tally.station), std::to_string(t.done),
                            std::to_string(t.failed), std::to_string(t.unconfirmed()),
                            std::to_string(t.writing)});
            stations.push_back(Json{{"station", tally.station},
                                    {"done", t.done},
                                    {"failed", t.failed},
                                    {"unconfirmed", t.unconfirmed()},
                                    {"writingNow", t.writing}});
        }
        if (json) {
            // "next" is null once the range is used up, the case that the text form words as
            // "every serial handed out".
            document.push_back(Json{{"template", name},
                                    {"first", serialOf(name, one.range.first)},
                                    {"last", serialOf(name, one.range.last)},
                                    {"drawn", one.drawn()},
                                    {"next", one.next ? Json(serialOf(name, *one.next)) : Json()},
                                    {"begunBy", one.createdBy},
                                    {"begun", one.createdAt},
                                    {"stations", stations}});
            // Skips the text form, so that nothing but the JSON document, printed once after the
            // loop, reaches the output.
            continue;
        }
        if (!first) {
            out << '\n';
        }
        first = false;
        out << text::printable(name) << ": " << serialOf(name, one.range.first) << " to "
            << serialOf(name, one.range.last) << ", " << one.drawn() << " drawn, "
            << (one.next ? "the next is " + serialOf(name, *one.next)
                         : std::string("every serial handed out"))
            << " (begun by station " << text::printable(one.createdBy) << " at " << one.createdAt
            << ")\n";
        if (rows.size() == 1) {
            out << "no boards" << (filter.station ? " at this station" : "") << '\n';
        } else {
            printTable(out, rows);
        }
    }
    // With --json an empty ledger gives an empty array and no warning; only the text form explains
    // why it printed nothing.
    if (json) {
        printJson(out, document);
    } else if (series.empty()) {
        session.warn(filter.templateText
                         ? "the ledger holds no series " + text::printable(*filter.templateText)
                         : std::string("the ledger holds no series yet"));
    }
    return ExitStatus::Done;
}

// Every row the filter keeps as CSV with a header line, each field written as the production
// log writes it (control characters escaped, so that the export is one line a row), and the
// other characters that act on a terminal escaped the same way; an empty text is "", a value the
// ledger does not have (the serial of a board that failed before one was drawn, the end of a board
// still started) is nothing.
void exportCsv(ledger::Report& report, const ledger::Filter& filter, std::ostream& out) {
    // The order here must match the order in which the row callback writes: template, serial, the
    // eight values of the loop, then finished, 11 columns in all. A column added in one place has
    // to be added in the other.
    out << "template,serial,station,location,path,old identity,new identity,result,error,started,"
           "finished\n";
    const auto field = [&](const std::string& value) {
        // A quoted empty string marks a value that is known and empty, which a reader can tell
        // from the bare nothing of an absent one.
        out << (value.empty() ? std::string("\"\"") : exportField(value));
    };
    // Rows are written from inside the callback, one at a time, so this function never holds the
    // whole export in memory.
    report.eachEntry(filter, [&](const ledger::Entry& entry) {
        field(entry.templateText);
        out << ',';
        // The counter, not the text of the serial, tells whether a serial was drawn. The comma is
        // already out, so skipping the field leaves an empty column and the later ones stay in
        // place.
        if (entry.counter) {
            field(entry.serial);
        }
        for (const std::string* value :
             {&entry.station, &entry.location, &entry.path, &entry.oldIdentity, &entry.newIdentity,
              &entry.state, &entry.error, &entry.startedAt}) {
            out << ',';
            field(*value);
        }
        // Bypasses field(), which would turn the missing end of a started board into a quoted
        // empty string.
        out << ',' << entry.finishedAt << '\n';
    });
    out.flush();
}

ExitStatus runShow(const ShowOptions& options, VerbContext& context) {
    Session& session = context.session;
    // These refusals come before the connection is opened, so a contradictory command line never
    // reaches the database. refuse does not come back, so the code below can count on a valid
    // combination.
    if (options.csv && context.json) {
        refuse("--csv and --json: give one of them");
    }
    if (options.csv && options.serial) {
        refuse("--csv exports rows; choose them with --template and --station, not a serial");
    }
    if (options.serial && (options.templateText || options.station)) {
        refuse("a serial names its rows; --template and --station choose among series and "
               "stations, without one");
    }
    const auto connection = openLedgerConnection(
        options.ledger, "show", [&](const std::string& text) { session.warn(text); });
    // Checked ahead of every query, since the report relies on the layout of the schema. The
    // connection is declared before the report built on it and is therefore destroyed after it.
    onLedger([&] { ledger::checkSchema(*connection); });
    ledger::Report report(*connection);
    const ledger::Filter filter{options.templateText, options.station};
    if (options.csv) {
        onLedger([&] { exportCsv(report, filter, session.env.out); });
        return ExitStatus::Done;
    }
    if (options.serial) {
        return showSerial(session, report, *options.serial, context.json);
    }
    return showLine(session, report, filter, context.json);
}

// Binds the arguments to the shared options. Serial, template and station are optionals, so
// runShow can tell an argument that was not given from an empty one; the ledger has no default and
// must be given.
void addShowOptions(CLI::App& verb, const std::shared_ptr<ShowOptions>& options) {
    verb.add_option("serial", options->serial, "a serial: which board got it")->type_name("SERIAL");
    verb.add_option("--ledger", options->ledger, "the ledger's database")
        ->type_name("ADDRESS")
        ->required();
    verb.add_option("--template", options->templateText, "only this series")->type_name("T");
    verb.add_option("--station", options->station, "only this station's boards")->type_name("NAME");
    verb.add_flag("--csv", options->csv, "every row as CSV, with a header line");
}

} // namespace

void setupLedgerShow(VerbSet& verbs) {
    // Both lambdas hold a copy of this pointer: the first lets the parser fill the options, the
    // second reads them when the verb runs, after this function has returned. A local object
    // captured by reference would be gone by then.
    auto options = std::make_shared<ShowOptions>();
    verbs.add(
        "ledger show", "what the production ledger holds: each station's boards, or one serial",
        "Without a serial: each series, its range and how far it is drawn, and per station the "
        "boards done, failed, started and not confirmed (the station stopped while writing "
        "them) and being written now. With SERIAL: which board got it, when and at which "
        "station, and what became of it. --csv writes every row the filters keep (template, "
        "serial, station, location, path, old identity, new identity, result, error, started, "
        "finished; times in UTC; each field escaped as the production log writes it). The address "
        "is a PostgreSQL connection string, URI or service "
        "name without a password.",
        {.chip = ChipTakes::None}, [options](CLI::App& verb) { addShowOptions(verb, options); },
        [options](VerbContext& context) { return runShow(*options, context); });
}

} // namespace cli
