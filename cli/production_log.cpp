#include "production_log.h"

#include "failure.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace cli {

namespace {

std::string quotedField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string out = "\"";
    for (const char c : field) {
        out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
}

[[noreturn]] void logFault(const std::string& file, const std::string& what) {
    throw CommandFailure(ExitStatus::Usage, file + ": " + what);
}

} // namespace

std::string csvLine(const LogRow& row) {
    std::string line;
    for (const std::string* field : {&row.time, &row.serial, &row.location, &row.path,
                                     &row.oldIdentity, &row.newIdentity, &row.result, &row.error}) {
        line += (line.empty() ? "" : ",") + quotedField(*field);
    }
    return line + "\n";
}

std::vector<LogRow> parseLog(const std::string& text, const std::string& fileName, bool& torn) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields(1);
    bool quoted = false;
    bool complete = true; // the text so far ends at the end of a record
    int line = 1;
    std::vector<int> lines{1};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        complete = false;
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                line += c == '\n';
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            records.push_back(std::move(fields));
            fields.assign(1, {});
            complete = true;
            lines.push_back(++line);
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    torn = !complete;
    if (records.empty()) {
        if (!text.empty() && !complete) {
            logFault(fileName, "line 1: not a production log (it has no header line)");
        }
        return {};
    }
    std::ostringstream header;
    for (std::size_t i = 0; i < records[0].size(); ++i) {
        header << (i ? "," : "") << records[0][i];
    }
    if (header.str() != LOG_HEADER) {
        logFault(fileName,
                 std::string("line 1: not a production log; its header is ") + LOG_HEADER);
    }
    std::vector<LogRow> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        auto& f = records[r];
        if (f.size() != 8) {
            logFault(fileName, "line " + std::to_string(lines[r]) + ": " +
                                   std::to_string(f.size()) + " fields, not 8");
        }
        rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    return rows;
}

ProductionLog::ProductionLog(const std::string& file) : file_(file) {
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    rows_ = parseLog(text, file, torn_);
    // A row cut short never reached a chip (the chip is written only once its row is on disk):
    // it is cut off, so that the next row starts on a line of its own.
    std::size_t keep = text.size();
    if (torn_) {
        const std::size_t newline = text.rfind('\n');
        keep = newline == std::string::npos ? 0 : newline + 1;
        if (::truncate(file.c_str(), off_t(keep)) != 0) {
            fileFailure(file, "cannot cut off the row cut short");
        }
    }
    stream_ = std::fopen(file.c_str(), "ab");
    if (!stream_) {
        fileFailure(file, "cannot open the log");
    }
    if (keep == 0) {
        std::fputs(LOG_HEADER, stream_);
        std::fputc('\n', stream_);
        if (std::fflush(stream_) != 0 || ::fsync(::fileno(stream_)) != 0) {
            fileFailure(file, "cannot write the log");
        }
    }
}

ProductionLog::~ProductionLog() {
    if (stream_) {
        std::fclose(stream_);
    }
}

void ProductionLog::append(const LogRow& row) {
    if (stream_) {
        const std::string line = csvLine(row);
        if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size() ||
            std::fflush(stream_) != 0 || ::fsync(::fileno(stream_)) != 0) {
            fileFailure(file_, "cannot write the log");
        }
    }
    rows_.push_back(row);
}

} // namespace cli
