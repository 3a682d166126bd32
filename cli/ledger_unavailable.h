#pragma once
// What ostrelctl says where it is asked for the production ledger in a build without it.

#include <string>

namespace cli {

// "WHAT: this ostrelctl is built without the production ledger ...", for a refusal.
std::string ledgerUnavailable(const std::string& what);

} // namespace cli
