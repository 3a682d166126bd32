#pragma once
// The SQL of each step of the ledger's schema, one file a version: what a step does to the
// schema of the version before it.

#include <string_view>

namespace ledger::steps {

extern const std::string_view VERSION_1;
extern const std::string_view VERSION_2;

} // namespace ledger::steps
