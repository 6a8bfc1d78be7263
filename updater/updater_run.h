// The updater's run from start to end: start-up, options, ini file, report, the keep question,
// the actions in the order of their bits, the closing check. Returns the exit code (error bits).
#pragma once

#include <string>

[[nodiscard]] int UpdaterMain(int argc, const char* const* argv);

// True when the archive name holds ".zip" or ".ZIP".
[[nodiscard]] bool ArchiveIsZip(const std::string& path);
