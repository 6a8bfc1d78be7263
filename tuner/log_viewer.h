// The log viewer: a report file shown in a scrolling window (lines split at LF, tabs to the next
// multiple of eight columns, a CR shown as a blank, other control characters as ".").
#pragma once

#include <string>
#include <vector>

#include "tuner/tv/program.h"

// Largest file the viewer shows.
constexpr long long kMaxViewedFile = 64LL * 1024 * 1024;

// Reads `path` into lines. Only a regular file is read (opened without blocking, so that a FIFO
// never holds the screen), at most kMaxViewedFile bytes. Returns an empty text, or why it cannot
// be shown.
std::string LoadLogLines(const std::string& path, std::vector<std::string>* lines);

// Opens the file in a modeless window on the desktop (several may be open; Esc closes one, F6
// moves between them and the notebook).
void RunLogViewer(TProgram& app, const std::string& path);
