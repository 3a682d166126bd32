#pragma once
// How a ledger operation fails. The ledger retries on its own what the server going away causes
// (a station waits for it); what reaches the caller is one of these.

#include <stdexcept>
#include <string>

namespace ledger {

class Error : public std::runtime_error {
public:
    enum class Kind {
        Refused,     // the address, the schema or a series does not fit this tool: nothing changed
        Unreachable, // the first connection failed (a run does not start without its ledger)
        Failed,      // the server refused a statement, or the ledger holds what it must not
        Interrupted, // the caller asked to stop while the ledger was away
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace ledger
