#pragma once
// What the production tests over the emulator share: a run of the production loop with its
// session and captured output, a log file written from rows, and letting the run's notices and
// scans happen.

#include "cli/log_format.h"
#include "cli/production_run.h"
#include "ostrelctl_bench.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The rows of a log file as the next run reads them, while this run still holds the log (a
// second ProductionLog on it would be refused).
inline std::vector<cli::LogRow> rowsOnDisk(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return cli::parseLog(text.str(), file).rows;
}

// A run over OST-000001 to OST-{count} with an empty profile, over `host`, logging to `log`
// through its CSV record;
// what it prints on standard output is kept in `out`, on standard error in `err` (on a terminal
// both are the one terminal, `out`).
struct RunOver {
    RunOver(device::HidHost& host, cli::ProductionLog& log, uint64_t count, bool terminal = false,
            cli::CsvRecord::Clock clock = {})
        : env{out, terminal ? out : err, in, false, {}, false, {true, {}}, &testLoop()},
          session(host, env),
          record(cli::planRun("OST-{:06}", 1, count, log), log, std::move(clock)),
          run(session, profile, record, 200, terminal) {}

    const cli::Profile profile = cli::parseProfile("", "p.toml");
    std::ostringstream out, err;
    std::istringstream in;
    cli::Environment env;
    cli::Session session;
    cli::CsvRecord record;
    cli::ProductionRun run;
};

// A log file of these rows, as the program writes them.
inline void writeLog(const std::string& file, const std::vector<cli::LogRow>& rows) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << cli::headerLine(cli::LogFormat::OneLinePerRow);
    for (const cli::LogRow& row : rows) {
        out << cli::csvLine(row);
    }
}

// Lets the queued notices and the scans they start run.
inline void settle() {
    for (int i = 0; i < 10; ++i) {
        testLoop().runPending();
    }
}
