#pragma once
// ostrelctl's whole run over a host and an environment: the command line parsed, the verb run,
// its failure printed as one line on standard error. main() gives it the real host.

#include "device/hid_host.h"
#include "session.h"

namespace cli {

// The exit status (see ExitStatus).
int runOstrelctl(int argc, const char* const* argv, device::HidHost& host, Environment& env);

} // namespace cli
