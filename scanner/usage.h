// The scanner's start-up box and usage text.
#pragma once

#include <cstdio>

// The usage text; it ends with "Press Enter to finish...\n".
extern const char kScannerUsage[];

// Prints the usage text to `out` and reads characters from `in` until a newline or the end of
// input.
void PrintUsage(std::FILE* out, std::FILE* in);

// Prints the start-up box, the service's box without its "(Daemon)" line: an empty line, then a
// box 57 characters wide with the product line, the maker's notice, the version line and an empty
// line centred between border lines, every line ending in "\r\n".
void PrintBanner(std::FILE* out);
