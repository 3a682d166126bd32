#pragma once
// The production loop: it waits for chips to arrive through the host's hot-plug notices, and
// gives each new Ostrel interface the profile with the next serial number, verifies it and logs
// it. It is driven by the session's event loop (the notices come from there) and ends when the
// range is used up or stop() is called; signals and running the loop are the caller's. Each chip's
// outcome is a line on standard output; the tally and the summary go to standard error.

#include "chip_choice.h"
#include "failure.h"
#include "json_output.h"
#include "production_log.h"
#include "profile.h"
#include "serial_template.h"
#include "session.h"

#include <functional>
#include <memory>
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
// (status Usage) saying why the run cannot start. Every serial of the range must fit the
// template's counter field ("{:02}" holds 99 at most) and the chip's 30 bytes.
RunPlan planRun(const std::string& templateText, uint64_t start, std::optional<uint64_t> count,
                const ProductionLog& log);

// Why a run stopped before its range was used up.
enum class StopReason { None, Interrupt, Terminate };

class ProductionRun {
public:
    using Clock = std::function<std::string()>; // the time of a row, ISO 8601

    // `terminal`: standard error is a terminal, where the tally is rewritten in place.
    ProductionRun(Session& session, const Profile& profile, RunPlan plan, ProductionLog& log,
                  uint32_t timeoutMs, bool terminal, Clock clock = {});

    // Takes only the boards the filter lets through; the others are left alone, each with a
    // line saying why.
    void only(ArrivalFilter filter) { filter_ = std::move(filter); }
    // Each chip's outcome as one JSON object a line on standard output (JSON Lines), and no
    // tally or summary on standard error: the caller prints the run's summary.
    void jsonLines() { json_ = true; }

    // Subscribes to the host's notices; chips already plugged in are left alone. False when the
    // host gives no notices, or the session has no event loop to take them on.
    bool start();
    // Ends the run before the next chip (a chip being written is finished first).
    void stop(StopReason reason = StopReason::Interrupt);
    bool finished() const { return finished_; }
    // What stopped the run before its range was used up, if anything did.
    StopReason stoppedBy() const { return stoppedBy_; }
    // Called once, when the run has finished.
    std::function<void()> onFinished;

    uint64_t done() const { return done_; }
    uint64_t failed() const { return failed_; }
    uint64_t failedThisRun() const { return failedThisRun_; }
    // Serials whose "started" row has no "done" or "failed" after it: a run ended (killed, or
    // unable to write the log) while writing the chip, which holds the serial or its old
    // identity; nobody knows which until the board is read. In the order they were started.
    const std::vector<std::string>& unconfirmed() const { return unconfirmed_; }
    // Why the run ended early (the log could not be written), or empty; and its status.
    const std::string& fatalError() const { return fatal_; }
    ExitStatus fatalStatus() const { return fatalStatus_; }
    // "12/100 done, 1 failed", and ", 2 started, not confirmed" when there are such serials.
    std::string tally() const;
    // The serial the next board would get; none once the range is used up.
    std::optional<std::string> nextSerial() const;

private:
    void noticed(uint32_t eventCode, const std::string& path);
    void scan();
    void program(const Candidate& candidate);
    void finish();
    // A chip's outcome on standard output (the line, or with jsonLines() the object with the
    // tally added), the tally on standard error below it.
    void outcome(const std::string& line, Json object);
    Json chipJson(const Candidate& candidate) const;
    void progress();
    LogRow row(const Candidate& candidate) const;

    Session& session_;
    Profile profile_;
    RunPlan plan_;
    ProductionLog& log_;
    uint32_t timeoutMs_;
    bool terminal_;
    bool json_ = false;
    Clock clock_;
    ArrivalFilter filter_;
    // Scans queued on the loop, and notices of a host that outlives the run, see it has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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
    StopReason stoppedBy_ = StopReason::None;
    uint64_t done_ = 0;
    uint64_t failed_ = 0;
    uint64_t failedThisRun_ = 0;
    std::vector<std::string> unconfirmed_;
    std::string fatal_;
    ExitStatus fatalStatus_ = ExitStatus::Done;
};

} // namespace cli
