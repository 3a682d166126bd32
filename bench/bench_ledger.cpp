// How fast the production ledger hands out serials: 1, 4 and 16 stations, each on its own
// connection, drawing from one series as fast as they can, every serial reserved and then marked
// done (the two statements a board costs), on a PostgreSQL server of the benchmark's own that
// syncs its commits to disk as a production server does (the temporary folder; TMPDIR). Over the
// server's Unix socket and over loopback TCP. Against the chip's own floor: a board costs the
// chip 17 request/reply pairs of at least 2 ms each, 34 ms, so a station programs at most about
// 29 boards a second, and N stations need 29·N serials a second from the ledger.
//
// Afterwards the ledger is checked: every serial counted is in it once, done, and no counter was
// skipped. Exits nonzero when it is not.
//
//   bench_ledger [--seconds=S] [--stations=1,4,16]   (default 2 s per run)

#include "bench_option.h"
#include "ledger/schema.h"
#include "ledger/station.h"
#include "postgres_scratch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr double CHIP_FLOOR_MS = 34.0; // 17 request/reply pairs of at least 2 ms

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

struct Run {
    uint64_t serials = 0;
    double seconds = 0;
    std::vector<double> reserve; // ms
    std::vector<double> board;   // reserve and done, ms
};

Run draw(const std::string& conninfo, int stations, double seconds, const std::string& series) {
    std::vector<Run> each(static_cast<std::size_t>(stations));
    std::vector<std::thread> threads;
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::atomic<bool> failed = false;
    const ledger::SeriesShape shape{series, "B-", 8, ""};
    for (int i = 0; i < stations; ++i) {
        threads.emplace_back([&, i] {
            try {
                ledger::Station station(ledger::parseAddress(conninfo),
                                        "bench-" + std::to_string(i + 1));
                station.openSeries(shape, ledger::Range{1, 99999999});
                const ledger::BoardAtHand board{"1-" + std::to_string(i + 1), "/dev/hidraw0",
                                                "1209:0001 / OstrelIC / DIV Od Evoder / 12345678"};
                ++ready;
                while (!go) {
                    std::this_thread::yield();
                }
                const auto end = Clock::now() + std::chrono::duration<double>(seconds);
                Run& run = each[std::size_t(i)];
                while (Clock::now() < end) {
                    const auto start = Clock::now();
                    const auto reserved = station.reserve(board);
                    const auto drawn = Clock::now();
                    station.finish(*reserved, ledger::Outcome::Done,
                                   "2e8a:000a / Acme / Widget / " + reserved->serial, "");
                    run.reserve.push_back(Millis(drawn - start).count());
                    run.board.push_back(Millis(Clock::now() - start).count());
                    ++run.serials;
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "bench_ledger: station %d: %s\n", i + 1, error.what());
                failed = true;
                ++ready;
            }
        });
    }
    while (ready < stations) {
        std::this_thread::yield();
    }
    const auto start = Clock::now();
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    Run total;
    total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) {
        total.serials = 0;
        return total;
    }
    for (Run& run : each) {
        total.serials += run.serials;
        total.reserve.insert(total.reserve.end(), run.reserve.begin(), run.reserve.end());
        total.board.insert(total.board.end(), run.board.begin(), run.board.end());
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds =
        std::atof(std::string(bench::option(argc, argv, "--seconds", "2")).c_str());
    std::vector<int> counts;
    const std::string list(bench::option(argc, argv, "--stations", "1,4,16"));
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        counts.push_back(std::atoi(list.substr(at, comma - at).c_str()));
        at = comma + 1;
    }

    try {
        pgtest::PostgresScratch server({.durable = true, .tcp = true});
        server.createRole("station");
        server.createDatabase("ledger");
        {
            ledger::Connection admin(ledger::parseAddress(server.conninfo("ledger")), "bench");
            admin.open();
            ledger::initSchema(admin);
            ledger::grantStation(admin, "station");
        }
        std::printf("PostgreSQL %s, fsync on, synchronous_commit %s, data in %s\n",
                    server.query("postgres", "SHOW server_version")[0][0].c_str(),
                    server.query("postgres", "SHOW synchronous_commit")[0][0].c_str(),
                    server.directory().c_str());
        std::printf("the chip's floor: %.0f ms a board, %.1f boards/s a station\n\n", CHIP_FLOOR_MS,
                    1000.0 / CHIP_FLOOR_MS);
        std::printf("%-9s %-9s %10s %11s %18s %18s %12s %9s\n", "transport", "stations",
                    "serials/s", "a station/s", "reserve p50/p99 ms", "board p50/p99 ms",
                    "line needs/s", "headroom");
        int status = 0;
        int series = 0;
        for (const bool tcp : {false, true}) {
            for (const int stations : counts) {
                const std::string name = "B-{:08}#" + std::to_string(++series);
                Run run = draw(server.conninfo("ledger", "station", tcp), stations, seconds, name);
                if (run.serials == 0) {
                    status = 1;
                    continue;
                }
                const double rate = double(run.serials) / run.seconds;
                const double needed = stations * 1000.0 / CHIP_FLOOR_MS;
                char reserve[32], board[32];
                std::snprintf(reserve, sizeof reserve, "%.2f / %.2f", percentile(run.reserve, 0.5),
                              percentile(run.reserve, 0.99));
                std::snprintf(board, sizeof board, "%.2f / %.2f", percentile(run.board, 0.5),
                              percentile(run.board, 0.99));
                std::printf("%-9s %-9d %10.0f %11.1f %18s %18s %12.0f %8.1fx\n",
                            tcp ? "loopback" : "socket", stations, rate, rate / stations, reserve,
                            board, needed, rate / needed);
                // Every serial counted is in the ledger once, done, no counter skipped.
                const auto check = server.query(
                    "ledger", "SELECT count(*), count(*) FILTER (WHERE b.state = 'done'), "
                              "min(b.counter)::text, max(b.counter)::text, "
                              "min(s.next_counter)::text "
                              "FROM ostrel_ledger.board b JOIN ostrel_ledger.series s "
                              "ON s.id = b.series_id WHERE s.template = '" +
                                  name + "'");
                const uint64_t rows = std::stoull(check[0][0]);
                if (rows != run.serials || std::stoull(check[0][1]) != rows || check[0][2] != "1" ||
                    std::stoull(check[0][3]) != rows || std::stoull(check[0][4]) != rows + 1) {
                    std::fprintf(stderr,
                                 "bench_ledger: the ledger holds %s rows (%s done, counters %s to "
                                 "%s) for %llu serials counted\n",
                                 check[0][0].c_str(), check[0][1].c_str(), check[0][2].c_str(),
                                 check[0][3].c_str(), (unsigned long long)run.serials);
                    status = 1;
                }
            }
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_ledger: %s\n", error.what());
        return 1;
    }
}
