/*
 * Holds the scanner's single state, built on first use and reset by assigning a fresh value.
 */
#include "scanner/scanner_state.h"

ScannerState& CurrentScannerState() {
  static ScannerState state;
  return state;
}

void ClearScannerState(ScannerState& state) { state = ScannerState{}; }
