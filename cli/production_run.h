#pragma once
// The production loop: it waits for chips to arrive through the host's hot-plug notices, and
// gives each new Ostrel interface the profile with the next serial number, verifies it and logs
// it. It is driven by the event loop (the notices come from there) and ends when the range is
// used up or stop() is called; signals and the event loop itself are the caller's.

#include "production_log.h"
#include "profile.h"
#include "serial_template.h"
#include "session.h"

#include <QObject>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct RunPlan {
    SerialTemplate serial;
    uint64_t first = 0;            // --start
    uint64_t last = 0;             // the last counter of the range
    std::optional<uint64_t> count; // --count, when given
    uint64_t next = 0;             // the first counter not yet handed out
};

// Checks the template, the range and the log, before any chip: the plan, or a CommandFailure
// (status Usage) saying why the run cannot start.
RunPlan planRun(const std::string& templateText, uint64_t start, std::optional<uint64_t> count,
                const ProductionLog& log);

class ProductionRun {
public:
    using Clock = std::function<std::string()>; // the time of a row, ISO 8601

    ProductionRun(Session& session, const Profile& profile, RunPlan plan, ProductionLog& log,
                  uint32_t timeoutMs, bool terminal, Clock clock = {});

    // Subscribes to the host's notices; chips already plugged in are left alone. False when the
    // host gives no notices.
    bool start();
    // Ends the run before the next chip (a chip being written is finished first).
    void stop();
    bool finished() const { return finished_; }
    // Called once, when the run has finished.
    std::function<void()> onFinished;

    uint64_t done() const { return done_; }
    uint64_t failed() const { return failed_; }
    uint64_t failedThisRun() const { return failedThisRun_; }
    // Serials whose "started" row has no "done" or "failed" after it: a run ended (killed, or
    // unable to write the log) while writing the chip, which holds the serial or its old
    // identity; nobody knows which until the board is read. In the order they were started.
    const std::vector<std::string>& unconfirmed() const { return unconfirmed_; }
    // Why the run ended early (the log could not be written), or empty.
    const std::string& fatalError() const { return fatal_; }
    // "12/100 done, 1 failed", and ", 2 started, not confirmed" when there are such serials.
    std::string tally() const;

private:
    void noticed(uint32_t eventCode, const std::string& path);
    void scan();
    void program(const Candidate& candidate);
    void finish();
    void progress(const std::string& event);
    LogRow row(const Candidate& candidate) const;

    Session& session_;
    Profile profile_;
    RunPlan plan_;
    ProductionLog& log_;
    uint32_t timeoutMs_;
    bool terminal_;
    Clock clock_;
    QObject context_;             // queued scans run in its name, and die with the run
    std::set<std::string> known_; // interfaces present and already looked at
    // Paths whose arrival has been announced since the last look, and whether an arrival came
    // without a path. An interface is looked at only once its own arrival is announced: a udev
    // daemon announces it once its rules have run, and the node may refuse the user until then.
    std::set<std::string> arrived_;
    bool unnamedArrival_ = false;
    std::set<std::string> handedOutEarlier_; // by the runs that wrote the log before this one
    std::set<std::string> handedOut_;        // by this run
    bool scanQueued_ = false;
    bool busy_ = false; // a chip is being programmed
    bool stopping_ = false;
    bool finished_ = false;
    uint64_t done_ = 0;
    uint64_t failed_ = 0;
    uint64_t failedThisRun_ = 0;
    std::vector<std::string> unconfirmed_;
    std::string fatal_;
};

} // namespace cli
