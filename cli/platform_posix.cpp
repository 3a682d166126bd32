/*
 * Answers small questions about the system with direct POSIX calls, and turns SIGINT and SIGTERM
 * into a callback on the Qt event loop. The signal handler only puts a byte on a pipe; a socket
 * notifier on the read end runs the callback later, outside the handler. The pipe is shared by the
 * whole file, so one StopSignals may live at a time.
 */
#include "platform.h"
#include "udev_rules.h"

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

namespace cli {

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::vector<std::filesystem::path> systemUdevRuleDirs() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d"};
}

bool globMatches(const std::string& pattern, const std::string& text, bool ignoreCase) {
    return fnmatch(pattern.c_str(), text.c_str(), ignoreCase ? FNM_CASEFOLD : 0) == 0;
}

bool flushToDisk(std::FILE* stream) {
    // fflush comes first: fsync covers only what has left the stdio buffer.
    return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
}

namespace {

// A signal becomes a byte on a pipe, which the event loop reads between chips.
int signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    const char byte = 1;
    // A full pipe drops the byte harmlessly: those waiting already wake the loop.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

struct StopSignals::State {
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
};

StopSignals::StopSignals(std::function<void()> stop) {
    // Without a pipe, state_ stays null and the signals keep their old action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    state_ = std::make_unique<State>();
    state_->notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, [stop = std::move(stop)] {
        char byte;
        // Emptied first, so several signals make one call.
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        stop();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &state_->oldInt);
    ::sigaction(SIGTERM, &action, &state_->oldTerm);
}

StopSignals::~StopSignals() {
    if (!state_) {
        return;
    }
    ::sigaction(SIGINT, &state_->oldInt, nullptr);
    ::sigaction(SIGTERM, &state_->oldTerm, nullptr);
    // Handlers are back already; the notifier goes before its descriptor closes.
    state_->notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace cli
