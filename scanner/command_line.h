// The scanner's command line: the texts built from the arguments, its switch words read through
// the scan driver's switch table, and the named objects that become the first location's
// selection.
#pragma once

#include "scandriver/scan_options.h"
#include "scanner/scanner_state.h"
#include "support/profile.h"

// Fills CommandLineText ("\r\n\r\nCommand line: ", the arguments or "None", "\r\n"), OptionsText
// and ObjectsText from the arguments after the program name (at most kMaxArguments of them). An
// argument that would make its text longer than the limit is left out of that text.
void BuildCommandTexts(int argc, const char* const* argv, ScannerState& state);

// Applies the words of state.OptionsText to `profile` (every location), to state.Run and to the
// scanner's own flags. Letters are case-insensitive; words the scanner does not know are skipped.
// The list file of "@=" / "@!=" is read into state.Run.ListText (and removed at once after "@!=").
void ApplyScannerOptions(ScannerState& state, Profile& profile, const ScanOptionContext& context);

// Turns state.ObjectArguments (each argument one object, whatever characters it holds) into the
// selected objects of the profile's first location: the old selection is cleared; "*" (also "*:"
// and "*:\") selects the profile's disks and CDs (and floppies and network objects with
// ScanRemovable 1); "." and "./" stand for the start folder and relative names lie in it; a
// trailing "/" is cut from longer names. Nothing happens when no object was named (not even one
// left out of the objects text). Sets ObjectsNamed.
void ApplyNamedObjects(ScannerState& state, Profile& profile);
