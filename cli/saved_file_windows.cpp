#include "failure.h"
#include "file_io.h"
#include "saved_file.h"
#include "windows_file_name.h"

#include <random>
#include <windows.h>

namespace cli {

namespace {

// What is at the name is not to be written: a refusal of the command.
[[noreturn]] void cannot(const std::string& file, const std::string& what,
                         const std::string& reason) {
    throw CommandFailure(ExitStatus::Usage, file + ": cannot write " + what + ": " + reason);
}

// The system would not: a file that cannot be written, with the system's reason.
[[noreturn]] void failed(const std::string& file, const std::string& what, DWORD error) {
    throw CommandFailure(ExitStatus::File, file + ": cannot write " + what + ": " +
                                               systemErrorText(SystemError(error)));
}

std::wstring systemName(const std::string& file, const std::string& what) {
    const auto name = windowsFileName(file);
    if (!name) {
        cannot(file, what, "the name is not text Windows takes");
    }
    return *name;
}

// The reparse point's kind at the name: a symbolic link or a junction (a folder's link), or
// something else (a cloud file's placeholder, say) that stands for a file of its own.
bool isLink(const std::wstring& name) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
            found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

DWORD writeAll(HANDLE handle, const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        DWORD n = 0;
        if (!WriteFile(handle, rest.data(), DWORD(rest.size()), &n, nullptr)) {
            return GetLastError();
        }
        if (n == 0) {
            return ERROR_WRITE_FAULT;
        }
        rest.remove_prefix(n);
    }
    return ERROR_SUCCESS;
}

// A new file beside `file` under a name nobody can foresee, moved over it once it is whole and on
// disk. Without `existing` nothing that appeared at the name since is replaced.
void replaceWhole(const std::string& file, const std::wstring& name, const std::string& text,
                  const std::string& what, bool existing) {
    const std::size_t slash = name.find_last_of(L"\\/:");
    const std::wstring folder = slash == std::wstring::npos ? L"" : name.substr(0, slash + 1);
    const std::wstring base = slash == std::wstring::npos ? name : name.substr(slash + 1);
    std::random_device random; // the system's generator (rand_s)
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        wchar_t suffix[16];
        swprintf(suffix, 16, L".%08x", unsigned(random()));
        temporary = folder + L"." + base + suffix;
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            failed(file, what, GetLastError());
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        failed(file, what, ERROR_FILE_EXISTS);
    }
    DWORD error = writeAll(handle, text);
    if (error == ERROR_SUCCESS && !FlushFileBuffers(handle)) {
        error = GetLastError();
    }
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    // Write-through: the move is on the disk when the call returns, as the POSIX side's rename
    // and folder sync make it.
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(temporary.c_str(), name.c_str(),
                     MOVEFILE_WRITE_THROUGH | (existing ? MOVEFILE_REPLACE_EXISTING : 0))) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        failed(file, what, error);
    }
}

void writeThrough(const std::string& file, HANDLE handle, const std::string& text,
                  const std::string& what) {
    DWORD error = writeAll(handle, text);
    if (!CloseHandle(handle) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        failed(file, what, error);
    }
}

} // namespace

void saveFile(const std::string& file, const std::string& text, const std::string& what) {
    const std::wstring name = systemName(file, what);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (isLink(name)) {
            cannot(file, what, "it is a symbolic link or a junction; give the file's own name");
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            cannot(file, what, "it is a folder");
        }
    }
    // Devices (NUL, CON, COM1) and pipes have no attributes to read on every Windows: what the
    // name opens as tells.
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (attributes == INVALID_FILE_ATTRIBUTES && error == ERROR_FILE_NOT_FOUND) {
            replaceWhole(file, name, text, what, false);
            return;
        }
        failed(file, what, error);
    }
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_DISK) {
        CloseHandle(handle);
        replaceWhole(file, name, text, what, true);
    } else if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        writeThrough(file, handle, text, what);
    } else {
        CloseHandle(handle);
        cannot(file, what, "it is neither a file nor a device that takes a stream");
    }
}

bool regularFileAt(const std::string& file) {
    const auto name = windowsFileName(file);
    if (!name) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(name->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        isLink(*name)) {
        return false;
    }
    // A device such as NUL may show a file's attributes; what it opens as tells. No access is
    // asked for: the open reads nothing and changes nothing.
    const HANDLE handle =
        CreateFileW(name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return disk;
}

} // namespace cli
