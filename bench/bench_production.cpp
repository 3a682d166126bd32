// The production loop over the emulator, one chip after another: each is plugged in, programmed
// with the next serial, logged, then unplugged, through a real ProductionRun. For every chip it
// measures the time from its arrival notice to the end of the run's handling of its removal, split
// into the report exchanges with the emulated chip, the virtual system's enumerations, probes and
// opens, and what is left: the host's own work (the loop, the library, the log). Per-chip figures
// for the first and the last chips of the run show whether the cost grows with the log.
//
// The log is kept in memory (no file), in a file on tmpfs (/dev/shm: written and synced, but
// syncing costs nothing there), and in a file in the temporary folder (a real disk, where each
// row's fsync waits for the disk). Then the cost of resuming: reading a log back, planning the
// range from it and setting up the run, for the run's own log and for logs of 1,000 and 10,000
// rows (with the file in the temporary folder). Exits nonzero when a chip does not end up with its
// serial or a row is not "done".
//
//   bench_production [--chips=N] [--log=memory|tmpfs|disk]   (default 1000 chips, every log)

#include "bench_option.h"
#include "bench_profile.h"
#include "chip_table.h"
#include "cli/production_run.h"
#include "device/poll_loop.h"
#include "emulator/virtual_hid_host.h"
#include "timed_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

using bench::PROFILE;
using bench::TEMPLATE;

// Each chip's total, exchanges, system and host's work, in microseconds.
bench::ChipTable chipTable() {
    return bench::ChipTable({"total", "exchanges", "system", "host's work"});
}

struct RunResult {
    bench::ChipTable chips = chipTable();
    double reportsPerChip = 0;
    std::string error; // why the run did not end as it should, or empty
};

// Lets the event loop run until `done` holds; false when it does not come.
template <typename Condition> bool pumpUntil(device::EventLoop& loop, Condition done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
        loop.runPending();
    }
    return done();
}

// Programs `chips` chips one after another, logging to `file` (in memory when empty).
RunResult programChips(int chips, const std::string& file) {
    RunResult result;
    device::PollLoop loop; // ostrelctl's own
    emulator::VirtualHidHost virtualHost(loop);
    bench::TimedHost host(virtualHost);
    std::optional<cli::ProductionLog> log;
    if (file.empty()) {
        log.emplace();
    } else {
        log.emplace(file);
    }
    const cli::Profile profile = cli::parseProfile(PROFILE, "bench.toml");
    const cli::RunPlan plan = cli::planRun(TEMPLATE, 1, uint64_t(chips), *log);
    std::ostringstream out;
    std::istringstream in;
    cli::Environment env{out, out, in, false, {}, false, {true, {}}, &loop};
    cli::Session session(host, env);
    cli::CsvRecord record(plan, *log);
    cli::ProductionRun run(session, profile, record, 200, false);
    if (!run.start()) {
        result.error = "the run could not subscribe to the host's notices";
        return result;
    }
    for (int i = 0; i < chips; ++i) {
        auto chip = std::make_shared<emulator::OstrelChip>();
        const emulator::DeviceId id = virtualHost.plugChip(chip);
        const std::size_t rowsBefore = log->rows().size();
        const bench::HostTimes before = host.times();

        const auto arrived = Clock::now();
        const bool programmed =
            pumpUntil(loop, [&] { return log->rows().size() >= rowsBefore + 2; });
        const auto handled = Clock::now();
        virtualHost.unplug(id);
        const auto unplugged = Clock::now();
        const uint64_t enumerations = host.times().enumerations;
        const bool removed = run.finished() || pumpUntil(loop, [&] {
                                 return host.times().enumerations > enumerations;
                             });
        const auto gone = Clock::now();

        const std::string serial = cli::formatSerial(plan.serial, uint64_t(i) + 1);
        if (!programmed || !removed || log->rows().back().result != "done" ||
            chip->identity().serialNumber != std::u16string(serial.begin(), serial.end())) {
            result.error = "chip " + std::to_string(i + 1) + " was not programmed as " + serial;
            return result;
        }
        const bench::HostTimes& after = host.times();
        const double total = Micros(handled - arrived).count() + Micros(gone - unplugged).count();
        const double exchanges = Micros(after.exchanges - before.exchanges).count();
        const double system = Micros(after.system - before.system).count();
        result.chips.add({total, exchanges, system, total - exchanges - system});
        out.str({});
    }
    if (!run.finished()) {
        result.error = "the run did not finish after its last chip";
    }
    result.reportsPerChip = double(host.times().reports) / chips;
    return result;
}

void print(const char* title, const RunResult& result) {
    std::printf("%s: %zu chips, %.0f reports per chip\n", title, result.chips.chips(),
                result.reportsPerChip);
    result.chips.print("us");
}

// Writes a log of `chips` chips, each with its "started" and "done" row, as a run leaves it.
void writeLog(const std::string& file, int chips) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << cli::LOG_HEADER << '\n';
    const cli::SerialTemplate serial = cli::parseSerialTemplate(TEMPLATE).serial;
    for (int i = 1; i <= chips; ++i) {
        cli::LogRow row{
            "2024-05-06T07:08:09.123Z",
            cli::formatSerial(serial, uint64_t(i)),
            "1-1",
            "/dev/hidraw0",
            "1209:0001 / OstrelIC / DIV Od Evoder / 12345678",
            "2e8a:000a / Ostrel Bridges Manufacturing / Widget USB-UART bridge, rev C / " +
                cli::formatSerial(serial, uint64_t(i)),
            "started",
            ""};
        out << cli::csvLine(row);
        row.result = "done";
        out << cli::csvLine(row);
    }
}

// Resuming from the log in `file`: reading it back, planning the range, setting up the run;
// the median of several times, in microseconds.
void printResume(const char* title, const std::string& file, uint64_t range) {
    std::vector<double> read, plan, setUp;
    std::size_t rows = 0;
    for (int i = 0; i < 15; ++i) {
        emulator::VirtualHidHost host;
        std::ostringstream out;
        std::istringstream in;
        cli::Environment env{out, out, in, false, {}};
        cli::Session session(host, env);
        const cli::Profile profile = cli::parseProfile(PROFILE, "bench.toml");

        const auto start = Clock::now();
        cli::ProductionLog log(file);
        const auto readBack = Clock::now();
        cli::RunPlan runPlan = cli::planRun(TEMPLATE, 1, range, log);
        const auto planned = Clock::now();
        cli::CsvRecord record(std::move(runPlan), log);
        cli::ProductionRun run(session, profile, record, 200, false);
        const auto ready = Clock::now();
        read.push_back(Micros(readBack - start).count());
        plan.push_back(Micros(planned - readBack).count());
        setUp.push_back(Micros(ready - planned).count());
        rows = log.rows().size();
    }
    std::printf("  %-28s %6zu rows: read back %8.1f us, plan %7.1f us, set-up %7.1f us, "
                "%.2f us per row\n",
                title, rows, bench::median(read), bench::median(plan), bench::median(setUp),
                (bench::median(read) + bench::median(plan) + bench::median(setUp)) / double(rows));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int chips = std::atoi(std::string(bench::option(argc, argv, "--chips", "1000")).c_str());
    const std::string_view logs = bench::option(argc, argv, "--log", "all");
    if (chips < 2 || (logs != "all" && logs != "memory" && logs != "tmpfs" && logs != "disk")) {
        std::fprintf(stderr, "usage: bench_production [--chips=N] [--log=memory|tmpfs|disk], "
                             "N 2 or more\n");
        return 2;
    }
    const auto wanted = [&](std::string_view log) { return logs == "all" || logs == log; };
    bool ok = true;
    const auto report = [&](const char* title, const RunResult& result) {
        if (!result.error.empty()) {
            std::printf("%s: FAILED: %s\n", title, result.error.c_str());
            ok = false;
            return;
        }
        print(title, result);
    };

    if (wanted("memory")) {
        report("log in memory (no file)", programChips(chips, {}));
    }
    std::optional<QTemporaryDir> shm;
    if (wanted("tmpfs") && QDir("/dev/shm").exists()) {
        shm.emplace("/dev/shm/bench_production-XXXXXX");
    }
    if (shm && shm->isValid()) {
        report("log on tmpfs (/dev/shm), synced row by row",
               programChips(chips, shm->filePath("run.csv").toStdString()));
    } else if (wanted("tmpfs")) {
        std::printf("log on tmpfs: skipped, no /dev/shm\n");
    }
    if (!wanted("disk")) {
        return ok ? 0 : 1;
    }
    QTemporaryDir disk;
    const std::string diskLog = disk.filePath("run.csv").toStdString();
    const std::string title = "log in " + QDir::tempPath().toStdString() + ", synced row by row";
    report(title.c_str(), programChips(chips, diskLog));

    std::printf("resuming from a log (read back from the page cache):\n");
    if (ok) {
        printResume("the run's own log", diskLog, uint64_t(chips) + 1);
    }
    for (const int logged : {500, 5000}) {
        const std::string file = disk.filePath("written.csv").toStdString();
        writeLog(file, logged);
        printResume((std::to_string(logged) + " chips logged").c_str(), file, uint64_t(logged) + 1);
    }
    return ok ? 0 : 1;
}
