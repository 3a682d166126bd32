#pragma once
// The production log on disk: one row per event of a chip, "started" before the chip is written
// and "done" or "failed" after, each row on disk (written in one piece and synced) before the run
// goes on. A serial that reached the log is never handed out again, so the log is read back on
// start, exactly or not at all (log_format.h says how rows are written).

#include "file_io.h"
#include "log_format.h"

#include <string>
#include <vector>

namespace cli {

class ProductionLog {
public:
    // No file: the rows are kept in memory only.
    ProductionLog() = default;
    // Opens or creates the file and reads the rows it holds. A row cut short (a crash, a power
    // cut or a full disk while it was written) is cut off at the end of the last complete row;
    // anything else that is not as this program writes it is refused (a CommandFailure naming
    // the file and line), as is a file that cannot be read, cut or written.
    explicit ProductionLog(const std::string& file);
    // Reads the file as the constructor above does, and changes nothing: a missing file is an
    // empty log not created (exists() false), a row cut short is reported and left in place. A
    // log another run holds is refused all the same. A dry run's log; append() is refused.
    struct ReadOnly {};
    ProductionLog(const std::string& file, ReadOnly);
    ~ProductionLog();
    ProductionLog(const ProductionLog&) = delete;
    ProductionLog& operator=(const ProductionLog&) = delete;

    const std::vector<LogRow>& rows() const { return rows_; }
    const std::string& file() const { return file_; }
    // False for a file a read-only log found missing.
    bool exists() const { return exists_; }
    LogFormat format() const { return format_; }
    // The row cut off on opening: the line it began on and its size (0 when there was none).
    bool tornRowDropped() const { return tornBytes_ > 0; }
    int tornLine() const { return tornLine_; }
    std::size_t tornBytes() const { return tornBytes_; }

    // Appends the row and returns once it is on disk; throws (status ChipFailed) when it cannot
    // be written. After a failed write nothing more is appended: what reached the file of the
    // failed row is cut off when the log is next opened.
    void append(const LogRow& row);

private:
    void writeAll(const std::string& text);

    // Checks and locks the open file, and reads what it holds; cuts nothing.
    std::string checkAndRead(LogFile::Lock lock);

    std::string file_;
    LogFile log_;
    bool exists_ = true;
    bool readOnly_ = false;
    bool broken_ = false;
    LogFormat format_ = LogFormat::OneLinePerRow;
    std::vector<LogRow> rows_;
    int tornLine_ = 0;
    std::size_t tornBytes_ = 0;
    std::size_t completeBytes_ = 0;
};

} // namespace cli
