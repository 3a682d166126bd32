/*
 * Runs this same executable as a child for each start, collects through a pipe the line of figures
 * the child prints, and compares two series of such runs. The child gets its mode and the spawn
 * time as arguments; its output becomes a map of text values, which turn into numbers when a
 * statistic is asked for. A failed start ends the comparison with status 1 before any result is
 * printed, so the printed figures rest on complete series.
 */
#include "startup_driver.h"

#include "proc_status.h"
#include "startup_run.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

namespace {

using Figures = std::map<std::string, std::string>;

std::string ownExecutable() {
    char path[PATH_MAX] = {};
    // readlink() doesn't terminate the text, so the returned length sets the end of the string; an
    // error or an empty result becomes an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// The key=value pairs of the child's "startup ..." line.
Figures parseFigures(const std::string& output) {
    Figures figures;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("startup ")) {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            // Words without an equals sign, such as the leading "startup", are passed over. The
            // first equals sign splits the word, and a repeated key keeps its last value.
            if (const auto equals = word.find('='); equals != std::string::npos) {
                figures[word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
    }
    return figures;
}

// One start in a new process; its figures, or nothing when it failed.
std::optional<Figures> startOnce(const std::string& executable, StartupMode mode) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end; both original descriptors are then
    // closed in the child, which needs neither.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);

    // argv takes pointers to writable characters, so the arguments are copied into local strings
    // that live until the spawn call has returned.
    std::string modeArgument(modeName(mode));
    std::string executableArgument = executable;
    // Taken before the spawn, so that creating the process and loading the program count in the
    // child's spawn_to_shown_us.
    const int64_t spawnedAt = monotonicNs();
    std::string spawnArgument = "--spawned-at=" + std::to_string(spawnedAt);
    char* argv[] = {executableArgument.data(), modeArgument.data(), spawnArgument.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, executable.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end: while it stays open, the read loop below would never
    // see the end of the output.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return std::nullopt;
    }

    std::string output;
    char chunk[4096];
    ssize_t got = 0;
    // Read to the end before waiting. A child blocked on a full pipe could not exit, and waiting
    // for it first would hang both.
    while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    Figures figures = parseFigures(output);
    // Exit status 0 is not enough: a run whose output lacks one of these figures counts as a
    // failed start.
    if (!figures.contains("spawn_to_shown_us") || !figures.contains("vmhwm_kb") ||
        !figures.contains("heap_kb")) {
        return std::nullopt;
    }
    return figures;
}

// Sorts its own copy, so the caller's order stays. An even count gives the mean of the middle two:
// 9, 1, 4, 2 sorts to 1, 2, 4, 9 and gives 3. It needs at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Series {
    std::vector<Figures> runs;

    std::vector<double> values(const std::string& key) const {
        std::vector<double> out;
        for (const Figures& figures : runs) {
            // at() throws on a missing key, so a figure asked for here must be in the line of
            // every run of the series.
            out.push_back(std::strtod(figures.at(key).c_str(), nullptr));
        }
        return out;
    }
    double medianOf(const std::string& key) const { return median(values(key)); }
    double minOf(const std::string& key) const {
        const auto v = values(key);
        return *std::min_element(v.begin(), v.end());
    }
    double maxOf(const std::string& key) const {
        const auto v = values(key);
        return *std::max_element(v.begin(), v.end());
    }
};

// The figures are divided by `scale` just before printing: 1500 in microseconds with a scale of
// 1000 shows as 1.50 ms.
void printRow(const char* what, const Series& series, const std::string& key, double scale,
              const char* unit) {
    std::printf("  %-28s median %9.2f %s   min %9.2f   max %9.2f\n", what,
                series.medianOf(key) / scale, unit, series.minOf(key) / scale,
                series.maxOf(key) / scale);
}

void printSeries(const char* title, const Series& series) {
    std::printf("%s (%zu runs)\n", title, series.runs.size());
    printRow("process start -> shown", series, "spawn_to_shown_us", 1000.0, "ms");
    printRow("  of which start -> main()", series, "spawn_to_main_us", 1000.0, "ms");
    printRow("  of which main() -> shown", series, "main_to_shown_us", 1000.0, "ms");
    printRow("peak RSS (VmHWM)", series, "vmhwm_kb", 1024.0, "MiB");
    printRow("RSS when shown (VmRSS)", series, "vmrss_kb", 1024.0, "MiB");
    printRow("malloc in use when shown", series, "heap_kb", 1.0, "kB");
}

std::string census(const Figures& figures) {
    std::string text;
    // These names must match the keys that WidgetCensus::describe() prints in the child.
    for (const char* key : {"groups", "labels", "line_edits", "combo_boxes", "check_boxes",
                            "push_buttons", "radio_buttons", "widgets"}) {
        text += std::string(" ") + key + "=" + figures.at(key);
    }
    return text;
}

} // namespace

int runStartupComparison(int runs) {
    // A platform already set is kept. The children inherit the variable through environ, and the
    // getenv() below can count on finding it.
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    const std::string executable = ownExecutable();
    if (executable.empty()) {
        std::fprintf(stderr, "bench_startup: cannot find its own executable\n");
        return 1;
    }
    Series dialog;
    Series bare;
    // Runs one start and appends its figures to `into`; with a null `into` they are dropped, as
    // for the warm-up starts.
    const auto start = [&](StartupMode mode, Series* into) {
        auto figures = startOnce(executable, mode);
        if (!figures) {
            std::fprintf(stderr, "bench_startup: a %s start failed\n", modeName(mode).data());
            return false;
        }
        if (into != nullptr) {
            into->runs.push_back(std::move(*figures));
        }
        return true;
    };
    // One start of each first, unmeasured: it brings the files into the page cache.
    if (!start(StartupMode::Dialog, nullptr) || !start(StartupMode::Bare, nullptr)) {
        return 1;
    }
    for (int run = 0; run < runs; ++run) {
        // Runs 0, 2, 4 start the dialog first and runs 1, 3, 5 the bare one, so neither gains from
        // a fixed place in the pair.
        const bool dialogFirst = run % 2 == 0;
        const bool ok =
            dialogFirst ? start(StartupMode::Dialog, &dialog) && start(StartupMode::Bare, &bare)
                        : start(StartupMode::Bare, &bare) && start(StartupMode::Dialog, &dialog);
        if (!ok) {
            return 1;
        }
    }

    std::printf("start-up to the dialog first painted, QT_QPA_PLATFORM=%s\n",
                std::getenv("QT_QPA_PLATFORM"));
    printSeries("OstrelSetCfg main dialog over a virtual host with two chips", dialog);
    printSeries("bare QDialog, same widgets placed with setGeometry", bare);
    // A ratio of two medians, not a median of ratios by pair: 110 ms against 100 ms gives 1.100x,
    // which is within the 1.15x goal.
    const double timeRatio =
        dialog.medianOf("spawn_to_shown_us") / bare.medianOf("spawn_to_shown_us");
    const double mainRatio =
        dialog.medianOf("main_to_shown_us") / bare.medianOf("main_to_shown_us");
    const double memoryRatio = dialog.medianOf("vmhwm_kb") / bare.medianOf("vmhwm_kb");
    const double heapRatio = dialog.medianOf("heap_kb") / bare.medianOf("heap_kb");
    std::printf("ratio dialog/bare (medians)\n");
    std::printf("  process start -> shown       %.3fx  (goal 1.15x: %s)\n", timeRatio,
                timeRatio <= 1.15 ? "within" : "over");
    std::printf("  main() -> shown              %.3fx\n", mainRatio);
    std::printf("  peak RSS (VmHWM)             %.3fx  (goal 1.03x: %s)\n", memoryRatio,
                memoryRatio <= 1.03 ? "within" : "over");
    std::printf("  malloc in use when shown     %.3fx  (goal 1.00x: %s)\n", heapRatio,
                heapRatio <= 1.0 ? "within" : "over");
    // The census and the list count come from the first run alone; the other runs are not compared
    // with it.
    std::printf("widgets  dialog:%s  listed=%s\n", census(dialog.runs.front()).c_str(),
                dialog.runs.front().at("listed").c_str());
    std::printf("         bare:  %s\n", census(bare.runs.front()).c_str());
    return 0;
}

} // namespace bench
