// The scan driver's real services for the scanner's run, and the process bindings they need.
#pragma once

#include "scanner/scan_run.h"

// Binds the engine's messages to the scan driver's engine callback and the signature library's
// file calls to the engine's host layer. Call once before ScannerMain.
void BindScannerServices();

// The run's services: the scanner's base loading (with the diskette dialog), the object walk, the
// sector passes and the engine callback.
[[nodiscard]] ScanRunServices ScannerServices();

// LoadBases, and when the set file is not found, the diskette dialog and a second attempt from the
// mounted diskette. Returns the result of the last LoadBases.
[[nodiscard]] int ScannerLoadBases(const char* base_path, const char* set_file, int report);
