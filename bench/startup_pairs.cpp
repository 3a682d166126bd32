// Times a command against its yardstick as whole processes, the way a script calls them:
// batches of CALLS calls of one, then of the other, PAIRS times in turn (so that a drift of the
// machine's speed touches both alike), each call's output thrown away. Prints the median time a
// call of each, and the median, lowest and highest ratio of the pairs. Every call must exit with
// status 0, or the figures would time something else; it says so and fails then.
//
//   bench_startup_pairs [--pairs=N] [--calls=N] NAME COMMAND... --vs YARDSTICK...

#include "bench_option.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double nowSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds for `calls` calls in a row; negative when a call could not be made or did not exit 0.
double batch(const std::vector<char*>& argv, int calls, std::string& fault) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = nowSeconds();
    for (int i = 0; i < calls; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            fault = std::string("cannot start ") + argv[0];
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fault = std::string(argv[0]) + " did not exit with status 0";
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
    }
    const double seconds = nowSeconds() - start;
    posix_spawn_file_actions_destroy(&actions);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int pairs = std::atoi(std::string(bench::option(argc, argv, "--pairs", "10")).c_str());
    const int calls = std::atoi(std::string(bench::option(argc, argv, "--calls", "100")).c_str());
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pairs=", 8) != 0 &&
            std::strncmp(argv[i], "--calls=", 8) != 0) {
            words.push_back(argv[i]);
        }
    }
    const auto vs = std::find(words.begin(), words.end(), "--vs");
    if (pairs < 1 || calls < 1 || words.size() < 4 || vs == words.end() || vs - words.begin() < 2 ||
        vs + 1 == words.end()) {
        std::fprintf(stderr, "usage: bench_startup_pairs [--pairs=N] [--calls=N] NAME COMMAND... "
                             "--vs YARDSTICK...\n");
        return 2;
    }
    const std::string name = words.front();
    std::vector<char*> ours, theirs;
    for (auto word = words.begin() + 1; word != vs; ++word) {
        ours.push_back(word->data());
    }
    for (auto word = vs + 1; word != words.end(); ++word) {
        theirs.push_back(word->data());
    }
    ours.push_back(nullptr);
    theirs.push_back(nullptr);

    std::string fault;
    // One batch of each first, not counted: the files in the page cache, the loader's too.
    if (batch(ours, calls, fault) < 0 || batch(theirs, calls, fault) < 0) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), fault.c_str());
        return 1;
    }
    std::vector<double> a, b, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        const double first = batch(ours, calls, fault);
        const double second = batch(theirs, calls, fault);
        if (first < 0 || second < 0) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), fault.c_str());
            return 1;
        }
        a.push_back(first / calls * 1000);
        b.push_back(second / calls * 1000);
        ratios.push_back(first / second);
    }
    std::printf("%-32s %8.3f ms %8.3f ms %7.2fx (%.2f-%.2f)\n", name.c_str(), median(a), median(b),
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
