#pragma once
// The --help texts of OstrelSetCfg and of its virtual bench.

#include "command_line.h"

namespace app {

extern const ProgramTexts OSTRELSETCFG_TEXTS;
extern const ProgramTexts BENCH_TEXTS;

} // namespace app
