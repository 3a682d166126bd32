// Start-up of the main dialog beside a bare Qt dialog with the same widgets.
//
//   bench_startup compare [--runs=N]   starts both N times each (default 15) and prints medians
//   bench_startup dialog|bare          one start, printing its figures on one line
//
// A start measures from process start (the time the starting process passes in --spawned-at,
// or main() alone without it) to the dialog's first paint, and the peak resident set.

#include "proc_status.h"
#include "startup_driver.h"
#include "startup_run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

std::optional<long long> option(int argc, char** argv, std::string_view name) {
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(name) && argument.size() > name.size() &&
            argument[name.size()] == '=') {
            return std::strtoll(argv[i] + name.size() + 1, nullptr, 10);
        }
    }
    return std::nullopt;
}

int usage() {
    std::fprintf(stderr, "usage: bench_startup compare [--runs=N] | dialog | bare\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t mainEntryNs = bench::monotonicNs();
    if (argc < 2) {
        return usage();
    }
    const std::string_view mode = argv[1];
    if (mode == "compare") {
        const long long runs = option(argc, argv, "--runs").value_or(15);
        return runs > 0 ? bench::runStartupComparison(static_cast<int>(runs)) : usage();
    }
    if (const auto startup = bench::modeFromName(mode)) {
        return bench::runStartup(*startup, mainEntryNs, option(argc, argv, "--spawned-at"));
    }
    return usage();
}
