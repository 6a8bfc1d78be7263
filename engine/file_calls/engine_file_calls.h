// FileOpen, FileRead, FileWrite, FileClose and FileSize (signature/file_calls.h) over the engine's
// host-layer file services: the handle is the host file handle, the access and disposition codes
// are passed on as they are.
#pragma once

#include "signature/file_calls.h"

// The program's table of file calls, filled by RegisterEngineFileCalls.
FileCallTable& EngineFileCalls();

// Records the five calls in the program's table of file calls; returns 1.
int RegisterEngineFileCalls();
