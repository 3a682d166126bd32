#pragma once
// What a library writes to standard error by itself, caught for the time an object lives and
// handed to the caller to say in its own way. libpq warns about a password file others may read
// with a line of its own on standard error, which would break a program's --json output and
// its lines' form; the connection catches it while libpq reads that file and says it itself.
// One at a time in a process (standard error is the process's); what other threads write
// meanwhile is caught too, and handed over with it.

#include <string>

namespace ledger {

class CapturedStderr {
public:
    CapturedStderr();
    ~CapturedStderr(); // standard error back as it was
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Puts standard error back and returns what was written meanwhile (empty when it could not
    // be caught: then it went to standard error as usual).
    std::string take();

private:
    int saved_ = -1;
    int capture_ = -1;
};

} // namespace ledger
