#pragma once
// The CSV log of one bench as a production run's record: serials drawn in order from the run's
// range after the highest the log holds, a "started" row on disk before the chip is written and
// a "done" or "failed" row after (production_log.h says how the log is kept).

#include "production_log.h"
#include "serial_record.h"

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

// Checks the template and the range, before any chip: the plan, or a CommandFailure (status
// Usage) saying why the run cannot start. Every serial of the range must fit the template's
// counter field ("{:02}" holds 99 at most) and the chip's 30 bytes.
RunPlan planRange(const std::string& templateText, uint64_t start, std::optional<uint64_t> count);
// The same, going on after the highest serial the log holds, which must be of the range.
RunPlan planRun(const std::string& templateText, uint64_t start, std::optional<uint64_t> count,
                const ProductionLog& log);

class CsvRecord : public SerialRecord {
public:
    using Clock = std::function<std::string()>; // the time of a row, ISO 8601

    // The log's earlier rows count: what reached "done", what failed, and what was started and
    // never finished (a run that was killed, or could not write the log).
    CsvRecord(RunPlan plan, ProductionLog& log, Clock clock = {});

    const SerialTemplate& serialTemplate() const override { return plan_.serial; }
    std::optional<Drawn> reserve(const BoardAtHand& board, const Describe& newIdentity) override;
    void finish(const Drawn& drawn, bool done, const std::string& error) override;
    void failedWithoutSerial(const BoardAtHand& board, const std::string& error) override;
    GivenBy givenBy(const std::string& serial) override;
    RecordTally tally() override;
    std::optional<std::string> nextSerial() override;

    const RunPlan& plan() const { return plan_; }

private:
    LogRow row(const BoardAtHand& board) const;

    RunPlan plan_;
    ProductionLog& log_;
    Clock clock_;
    std::set<std::string> handedOutEarlier_; // by the runs that wrote the log before this one
    std::set<std::string> handedOut_;        // by this run
    std::optional<LogRow> started_;          // the "started" row of the board in hand
    uint64_t done_ = 0;
    uint64_t failed_ = 0;
    std::vector<std::string> unconfirmed_;
};

} // namespace cli
