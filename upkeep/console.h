// The console of the installer and the base updater: the multiple-choice question, a message
// that may wait for a key, the start-up box, the usage text, and letter-case changes of names.
#pragma once

#include <string>

// Returns `default_letter` at once, showing nothing, when assume-yes is on (support/prompts.h).
// Otherwise writes the question (formatted into 512 characters, written as plain text), reads one
// key, ends the line and returns the key (EOF at the end of input). Callers treat any letter they
// do not know as their last option.
[[nodiscard]] int AskChoice(int default_letter, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints "\n%s\n" with `text`; when `wait` is not 0 and assume-yes is off, then prints
// "Press any key to continue\n" and waits for a key.
void ShowMessageAndWait(const char* text, int wait);

// The start-up box: a leading LF, then CR LF-ended lines: a border of 57 characters, the product
// line, `role` ("Installer", "Updater"), the version line `version` and the build's date line,
// each centred in 55 characters between "|", and the border again.
void PrintBannerBox(const char* role, const char* version);

// The build's date and time as the start-up box shows them ("Dec 17 2026 at 20:32:27"): one text
// for the box and the program's -v line, so that the two never differ.
[[nodiscard]] std::string BuildDateAndTime();

// Prints `usage`; then, unless `help` bit 1 is set or assume-yes is on, "Press Enter to
// finish...\n" and waits for a key.
void PrintUsageAndWait(const char* usage, int help);

// Turns the letters A to Z of `text` into a to z (or back) in place; returns `text` (null stays
// null).
char* LowerCaseInPlace(char* text);
char* UpperCaseInPlace(char* text);
