/*
 * Finds which process holds a lock on a file by matching the file's device and inode against the
 * text of the kernel's lock list. The path is first turned into a LockedFile with stat(2), then
 * the list is read whole and scanned line by line, and the PID found leads to the process's name.
 * Parsing failures travel as nullopt, so a malformed line is skipped, and describeLockHolder turns
 * a failed step before the name into an empty string.
 */
#include "proc_locks.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace device {

namespace {

// Whole numbers in the given base, every character of the text a digit of it.
template <typename Number> std::optional<Number> number(std::string_view text, int base) {
    Number value{};
    const char* end = text.data() + text.size();
    // A value too large for Number comes back as an error, not wrapped. A signed Number also takes
    // a leading minus, so callers that need a positive value check for it.
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc{} || at != end) {
        return std::nullopt;
    }
    return value;
}

// "MAJOR:MINOR:INODE", the first two in hex, as the kernel prints a locked file.
std::optional<LockedFile> lockedFile(std::string_view text) {
    const std::size_t first = text.find(':');
    // A missing first colon passes its npos on, so one check below covers both.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto major = number<unsigned>(text.substr(0, first), 16);
    const auto minor = number<unsigned>(text.substr(first + 1, second - first - 1), 16);
    const auto inode = number<uint64_t>(text.substr(second + 1), 10);
    if (!major || !minor || !inode) {
        return std::nullopt;
    }
    return LockedFile{*major, *minor, *inode};
}

// The words are views into `line`, so its text must outlive them. Runs of blanks give no empty
// words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

// The text of a small file, or nothing when it cannot be read.
std::optional<std::string> fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    // An empty file sets the fail bit on `text`, not on `in`, so it yields an empty string and not
    // nullopt.
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

} // namespace

std::optional<pid_t> lockHolderPid(std::string_view procLocks, const LockedFile& file) {
    std::size_t at = 0;
    while (at < procLocks.size()) {
        // A last line without a newline ends at the end of the text.
        const std::size_t end = std::min(procLocks.find('\n', at), procLocks.size());
        const std::vector<std::string_view> fields = words(procLocks.substr(at, end - at));
        at = end + 1;
        // "ID:" then the lock's kind, and in the end "PID MAJOR:MINOR:INODE START END"; a
        // waiter's line has "->" after its ID.
        if (fields.size() < 6 || !fields[0].ends_with(':') ||
            !number<uint64_t>(fields[0].substr(0, fields[0].size() - 1), 10) || fields[1] == "->") {
            continue;
        }
        // The PID is found by the word after it: in "1: FLOCK ADVISORY WRITE 1234 08:01:5678 0
        // EOF", i = 4 is the first whose next word has the three-part form, giving 1234.
        for (std::size_t i = 2; i + 3 < fields.size(); ++i) {
            const auto locked = lockedFile(fields[i + 1]);
            if (!locked) {
                continue;
            }
            const auto pid = number<pid_t>(fields[i], 10);
            if (*locked == file && pid && *pid > 0) {
                return *pid;
            }
            // The first such word settles the line; another file or an unusable PID moves on to
            // the next line.
            break;
        }
    }
    return std::nullopt;
}

std::string describeLockHolder(const std::string& path, const std::string& proc) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return {};
    }
    const auto locks = fileText(proc + "/locks");
    if (!locks) {
        return {};
    }
    const LockedFile file{::major(status.st_dev), ::minor(status.st_dev),
                          static_cast<uint64_t>(status.st_ino)};
    const auto pid = lockHolderPid(*locks, file);
    if (!pid) {
        return {};
    }
    const std::string process = "process " + std::to_string(*pid);
    // The process may have ended since the list was read; the PID alone is then reported.
    std::string name = fileText(proc + "/" + std::to_string(*pid) + "/comm").value_or("");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) {
        name.pop_back();
    }
    return name.empty() ? process : name + ", " + process;
}

} // namespace device
