#pragma once
// The production log: a CSV file with one row per event of a chip, "started" before the chip is
// written and "done" or "failed" after, each row on disk (flushed and synced) before the run goes
// on. A serial that reached the log is never handed out again, so the log is read back on start.

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

struct LogRow {
    std::string time; // ISO 8601, UTC
    std::string serial;
    std::string location;
    std::string path;
    std::string oldIdentity;
    std::string newIdentity;
    std::string result; // started, done, failed
    std::string error;
};

inline constexpr const char* LOG_HEADER =
    "time,serial,location,path,old identity,new identity,result,error";

// One row as CSV (quoted where it must be), and the rows of a file's text. Throws a
// CommandFailure naming the file and line for a header or row that is not the log's. A last line
// without its newline is a row cut short by a crash: it is left out, and `torn` set.
std::string csvLine(const LogRow& row);
std::vector<LogRow> parseLog(const std::string& text, const std::string& fileName, bool& torn);

class ProductionLog {
public:
    // No file: the rows are kept in memory only.
    ProductionLog() = default;
    // Opens or creates the file and reads the rows it holds; a row cut short is cut off.
    explicit ProductionLog(const std::string& file);
    ~ProductionLog();
    ProductionLog(const ProductionLog&) = delete;
    ProductionLog& operator=(const ProductionLog&) = delete;

    const std::vector<LogRow>& rows() const { return rows_; }
    const std::string& file() const { return file_; }
    bool tornRowDropped() const { return torn_; }

    // Appends the row and returns once it is on disk; throws when it cannot be written.
    void append(const LogRow& row);

private:
    std::string file_;
    std::FILE* stream_ = nullptr;
    std::vector<LogRow> rows_;
    bool torn_ = false;
};

} // namespace cli
