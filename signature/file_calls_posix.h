// The POSIX file-call adapters: FileOpen, FileRead, FileWrite, FileClose and FileSize over file
// descriptors (the handle is the descriptor). Programs that do not link the engine's host layer
// link this library.
#pragma once

#include "signature/file_calls.h"

// The program's table of file calls, filled by RegisterFileCalls.
FileCallTable& ProgramFileCalls();

// Records the five adapters in the program's table of file calls; returns 1.
int RegisterFileCalls();
