// The log's file on Windows. Where POSIX has flock(2), Windows' byte-range locks are mandatory:
// a lock over the log's bytes would keep every reader out (a technician's viewer, the tests
// reading the log back), so the lock is taken on one byte far past any end the log could reach,
// which nobody reads. Writes go to the end of the file whatever its position (the offset
// 0xFFFFFFFF'FFFFFFFF, Windows' O_APPEND); FlushFileBuffers stands for fsync, SetEndOfFile for
// ftruncate.

#include "device/utf8.h"
#include "file_io.h"
#include "windows_file_name.h"

#include <filesystem>
#include <windows.h>

namespace cli {

namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED ("An operation is not supported on a directory"), which
// mingw-w64's headers lack.
constexpr DWORD FOLDER_NOT_SUPPORTED = 336;

// The one byte the runs of a log lock, at the top of the range a file offset can name.
constexpr DWORD LOCK_OFFSET_LOW = 0xFFFFFFFE;
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

HANDLE handleOf(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

HANDLE openFile(const std::string& file, DWORD access, DWORD disposition) {
    const auto name = windowsFileName(file);
    if (!name) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // Shared as a POSIX file is: others may read it (the lock keeps a second run out, not a
    // reader), and may open it to find the lock taken.
    return CreateFileW(name->c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::string systemErrorText(SystemError error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message(reinterpret_cast<const char16_t*>(text), length);
    LocalFree(text);
    // "There is not enough space on the disk.\r\n": one line, without its full stop, as strerror
    // gives it.
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                                message.back() == u' ' || message.back() == u'.')) {
        message.pop_back();
    }
    if (message.empty()) {
        return "system error " + std::to_string(error);
    }
    return device::utf16ToUtf8(message);
}

std::string directoryOf(const std::string& file) {
    // Windows' own rules: either slash, a drive ("C:log.csv" is in C:'s current folder), a
    // share's root. The path is taken and given back as UTF-8, not in the ANSI code page.
    const auto utf8 = reinterpret_cast<const char8_t*>(file.data());
    const std::u8string parent =
        std::filesystem::path(std::u8string(utf8, utf8 + file.size())).parent_path().u8string();
    return parent.empty() ? "." : std::string(parent.begin(), parent.end());
}

SystemError syncDirectory(const std::string& directory) {
    // A folder is opened as one (backup semantics) with write access, which FlushFileBuffers
    // needs; NTFS then writes the folder's entries to the disk. A file system that cannot flush
    // a folder (FAT's entries go out with the file's own flush) says it does not do it.
    const auto name = windowsFileName(directory);
    if (!name) {
        return ERROR_INVALID_NAME;
    }
    const HANDLE folder = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return SystemError(GetLastError());
    }
    SystemError error = FlushFileBuffers(folder) ? 0 : SystemError(GetLastError());
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
        error = 0;
    }
    CloseHandle(folder);
    return error;
}

SystemError readWholeFile(const std::string& file, std::string& text) {
    // A folder cannot be opened as a file; Windows says "access denied" then, which is no help.
    const auto name = windowsFileName(file);
    if (name) {
        const DWORD attributes = GetFileAttributesW(name->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return FOLDER_NOT_SUPPORTED;
        }
    }
    LogFile opened;
    LogFile::Opened how{};
    if (const SystemError error = opened.openForReading(file, how)) {
        return error;
    }
    return how == LogFile::Opened::Missing ? ERROR_FILE_NOT_FOUND : opened.readAll(text);
}

LogFile::~LogFile() {
    if (isOpen()) {
        CloseHandle(handleOf(native_));
    }
}

bool LogFile::isOpen() const {
    return handleOf(native_) != INVALID_HANDLE_VALUE;
}

SystemError LogFile::openForAppending(const std::string& file, Opened& opened) {
    // Write access (not only FILE_APPEND_DATA), as SetEndOfFile needs it; every write still goes
    // to the end (append()).
    opened = Opened::Existing;
    HANDLE handle = openFile(file, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        handle = openFile(file, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
        opened = Opened::Created;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return SystemError(GetLastError());
    }
    native_ = reinterpret_cast<std::intptr_t>(handle);
    return 0;
}

SystemError LogFile::openForReading(const std::string& file, Opened& opened) {
    opened = Opened::Existing;
    const HANDLE handle = openFile(file, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        opened = Opened::Missing;
        return 0;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return SystemError(GetLastError());
    }
    native_ = reinterpret_cast<std::intptr_t>(handle);
    return 0;
}

SystemError LogFile::isRegularFile(bool& regular) const {
    // A console, a pipe or a device is no disk file; a folder cannot be opened as a file at all.
    SetLastError(ERROR_SUCCESS);
    const DWORD type = GetFileType(handleOf(native_));
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
        return SystemError(GetLastError());
    }
    regular = type == FILE_TYPE_DISK;
    return 0;
}

SystemError LogFile::tryLock(Lock lock, bool& taken) {
    OVERLAPPED at{};
    at.Offset = LOCK_OFFSET_LOW;
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (lock == Lock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    taken = LockFileEx(handleOf(native_), flags, 0, 1, 0, &at) != 0;
    if (taken) {
        return 0;
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION ? 0 : SystemError(error);
}

SystemError LogFile::readAll(std::string& text) {
    text.clear();
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handleOf(native_), start, nullptr, FILE_BEGIN)) {
        return SystemError(GetLastError());
    }
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handleOf(native_), buffer, sizeof buffer, &n, nullptr)) {
            return SystemError(GetLastError());
        }
        if (n == 0) {
            return 0;
        }
        text.append(buffer, n);
    }
}

SystemError LogFile::cutTo(uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handleOf(native_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handleOf(native_)) || !FlushFileBuffers(handleOf(native_))) {
        return SystemError(GetLastError());
    }
    return 0;
}

SystemError LogFile::append(std::string_view data) {
    while (!data.empty()) {
        // The offset that means "the end of the file, as it is at this write".
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        const DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : DWORD(data.size());
        DWORD n = 0;
        if (!WriteFile(handleOf(native_), data.data(), chunk, &n, &atEnd)) {
            return SystemError(GetLastError());
        }
        if (n == 0) {
            return ERROR_WRITE_FAULT;
        }
        data.remove_prefix(n);
    }
    return FlushFileBuffers(handleOf(native_)) ? 0 : SystemError(GetLastError());
}

} // namespace cli
