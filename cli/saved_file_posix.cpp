/*
 * Saves text under a name on POSIX systems, choosing the way by what is found there. saveFile
 * examines the name without opening it, then either has replaceWhole build a new file and rename
 * it into place, has writeThrough send the bytes to a device or pipe, or refuses. Refusals go
 * through cannot and failed system calls through failed; both throw, so returning normally means
 * success. The two writing functions keep the first errno in `error`, so that later cleanup cannot
 * hide the cause.
 */
#include "failure.h"
#include "file_io.h"
#include "posix_io.h"
#include "saved_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

// What is at the name is not to be written: a refusal of the command.
[[noreturn]] void cannot(const std::string& file, const std::string& what,
                         const std::string& reason) {
    throw CommandFailure(ExitStatus::Usage, file + ": cannot write " + what + ": " + reason);
}

// The system would not: a file that cannot be written, with the system's reason.
[[noreturn]] void failed(const std::string& file, const std::string& what, int error) {
    throw CommandFailure(ExitStatus::File,
                         file + ": cannot write " + what + ": " + std::strerror(error));
}

// saveFile asks only about kinds it does not write, so files, character devices and pipes need no
// wording here.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "it is a folder";
    }
    if (S_ISBLK(mode)) {
        return "it is a block device";
    }
    if (S_ISSOCK(mode)) {
        return "it is a socket";
    }
    return "it is neither a file nor a device that takes a stream";
}

mode_t newFileMode() {
    // umask can only be read by setting it, and it belongs to the whole process, so it is put back
    // at once. A mask of 022 gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A new file beside `file`, renamed over it once it is whole and on disk.
void replaceWhole(const std::string& file, const std::string& text, const std::string& what,
                  const struct stat* existing) {
    const std::string directory = directoryOf(file);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is the base.
    const std::string base = file.substr(file.rfind('/') + 1);
    // The temporary file shares the target's folder because rename cannot cross file systems. The
    // root is blanked so that the path does not begin with two slashes.
    std::string pattern = (directory == "/" ? "" : directory) + "/." + base + ".XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in a
    // null.
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        failed(file, what, errno);
    }
    // mkostemp creates the file with mode 0600, so the permissions are set explicitly. fchmod
    // ignores the umask, which is why newFileMode applies it.
    const mode_t mode = existing ? existing->st_mode & 07777 : newFileMode();
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (!error) {
        error = writeFully(fd, text);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the name
    // pointing at incomplete content.
    if (!error && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && !error) {
        error = errno;
    }
    if (!error) {
        // Where there was nothing, nothing that appeared since is replaced.
        const int renamed = existing ? std::rename(temporary.data(), file.c_str())
                                     : ::renameat2(AT_FDCWD, temporary.data(), AT_FDCWD,
                                                   file.c_str(), RENAME_NOREPLACE);
        error = renamed == 0 ? 0 : errno;
        if (error == EINVAL && !existing) { // a file system that cannot refuse to replace
            error = std::rename(temporary.data(), file.c_str()) == 0 ? 0 : errno;
        }
    }
    if (error) {
        ::unlink(temporary.data());
        failed(file, what, error);
    }
    // The new file is already in place here, so a failure now means only that the rename may not
    // survive a crash.
    if (const int synced = syncDirectory(directory)) {
        failed(file, what, synced);
    }
}

void writeThrough(const std::string& file, const std::string& text, const std::string& what) {
    // Neither O_CREAT nor O_TRUNC is given, so a regular file that has taken the name is still
    // intact when fstat looks at the opened descriptor. O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        failed(file, what, errno);
    }
    struct stat opened {};
    int error = ::fstat(fd, &opened) == 0 ? 0 : errno;
    if (!error && !S_ISCHR(opened.st_mode) && !S_ISFIFO(opened.st_mode)) {
        ::close(fd);
        cannot(file, what, "it changed while it was opened");
    }
    if (!error) {
        error = writeFully(fd, text);
    }
    if (::close(fd) != 0 && !error) {
        error = errno;
    }
    if (error) {
        failed(file, what, error);
    }
}

} // namespace

void saveFile(const std::string& file, const std::string& text, const std::string& what) {
    struct stat link {};
    // lstat looks at a link itself, not its target. A missing folder also gives ENOENT and then
    // fails when the temporary file is created.
    if (::lstat(file.c_str(), &link) != 0) {
        if (errno != ENOENT) {
            failed(file, what, errno);
        }
        replaceWhole(file, text, what, nullptr);
        return;
    }
    struct stat target = link;
    const bool symbolic = S_ISLNK(link.st_mode);
    if (symbolic && ::stat(file.c_str(), &target) != 0) {
        cannot(file, what,
               errno == ENOENT ? std::string("it is a symbolic link to nothing")
                               : std::string(std::strerror(errno)));
    }
    if (S_ISREG(target.st_mode)) {
        if (symbolic) {
            cannot(file, what, "it is a symbolic link to a file; give the file's own name");
        }
        // The target's status is passed on for its permissions, and also tells replaceWhole that
        // replacing is intended.
        replaceWhole(file, text, what, &target);
    } else if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) {
        writeThrough(file, text, what);
    } else {
        cannot(file, what, kindOf(target.st_mode));
    }
}

bool regularFileAt(const std::string& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace cli
