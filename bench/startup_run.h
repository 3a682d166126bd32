#pragma once
// One start-up, measured: the main dialog as the program starts it (the application object, the
// library's initialisation, the modal run), over a virtual host with two chips, or the bare
// dialog in a bare application. When the dialog has first been painted, the time and the
// process's memory are taken and the dialog is closed; one line of key=value figures is printed.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bench {

enum class StartupMode { Dialog, Bare };

std::string_view modeName(StartupMode mode);
std::optional<StartupMode> modeFromName(std::string_view name);

// `mainEntryNs` is the monotonic time taken first thing in main(); `spawnedAtNs` the time the
// starting process took just before it spawned this one, when known. Returns the exit status.
int runStartup(StartupMode mode, int64_t mainEntryNs, std::optional<int64_t> spawnedAtNs);

} // namespace bench
