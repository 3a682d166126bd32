#pragma once
// Capturing what the program itself writes to stderr, for tests of the notices it writes there.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

// Whatever the program writes to stderr (file descriptor 2) while it lives goes to a file.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (file_ != nullptr && saved_ >= 0) {
            ::dup2(::fileno(file_), STDERR_FILENO);
        }
    }
    ~StderrCapture() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool capturing() const { return file_ != nullptr && saved_ >= 0; }

    // The lines written so far that tell of a refused permission (Qt may write others).
    QStringList permissionLines() const {
        std::fflush(stderr);
        // Read from the start, and the offset put back where the next line is to go: the
        // descriptor's offset is the one stderr writes at.
        QByteArray text;
        char chunk[4096];
        const int fd = ::fileno(file_);
        const auto end = ::lseek(fd, 0, SEEK_CUR);
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            const auto got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            text.append(chunk, static_cast<qsizetype>(got));
        }
        ::lseek(fd, end, SEEK_SET);
        QStringList lines;
        for (const QByteArray& line : text.split('\n')) {
            if (line.contains("permission")) {
                lines << QString::fromUtf8(line);
            }
        }
        return lines;
    }

private:
    std::FILE* file_;
    int saved_ = -1;
};
