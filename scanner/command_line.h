// The scanner's command line: the texts built from the arguments, its switch words read through
// the scan driver's switch table, and the named objects that become the first location's
// selection.
#pragma once

#include "scandriver/scan_options.h"
#include "scanner/scanner_state.h"
#include "support/profile.h"

// Fills CommandLineText ("\r\n\r\nCommand line: ", the arguments or "None", "\r\n"), OptionsText
// and ObjectsText from all the arguments after the program name. Every object argument is taken,
// however many there are; an option argument that would make the options text longer than
// kMaxOptionsText is left out of it and noted in LeftOutOption, and one that begins with "--" and
// is no switch ("--version") in UnknownOption. CommandLineText, which the report
// shows, takes the arguments while they fit.
void BuildCommandTexts(int argc, const char* const* argv, ScannerState& state);

// The message that refuses the whole command line (a word of two dashes that is no switch, or an
// option that did not fit), or "" when the run may go on with every argument.
[[nodiscard]] std::string RefusedCommandLineText(const ScannerState& state);

// Applies the words of state.OptionsText to `profile` (every location), to state.Run and to the
// scanner's own flags. Letters are case-insensitive; words the scanner does not know are skipped.
// The list file of "@=" / "@!=" is read into state.Run.ListText (and removed at once after "@!=").
void ApplyScannerOptions(ScannerState& state, Profile& profile, const ScanOptionContext& context);

// Turns state.ObjectArguments (each argument one object, whatever characters it holds) into the
// selected objects of the profile's first location: the old selection is cleared; "*" (also "*:"
// and "*:\") selects the profile's disks and CDs (and floppies and network objects with
// ScanRemovable 1); "." and "./" stand for the start folder and relative names lie in it; a
// trailing "/" is cut from longer names. Nothing happens when no object was named. Sets
// ObjectsNamed.
void ApplyNamedObjects(ScannerState& state, Profile& profile);
