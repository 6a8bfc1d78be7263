// The base bundle tez.qmr: a signed text whose [bases] section lists, for every base file, its
// name and the sign text of its signature line.
#pragma once

#include <string>
#include <vector>

struct BundleEntry {
  std::string name;       // relative to the bundle's folder, the base folder and the URL prefix
  std::string sign_text;  // the 58 characters of the file's last signature line
};

// The entries of the bundle text `text` (its signed data): lines cut at CR and LF, leading blanks
// skipped; a line beginning with "[bases]" (case ignored, 7 characters) starts the bases
// section, any other "[" line ends it; in the section, lines beginning with ";" and lines without
// "=" are passed over, and every other line is read after its last "=" as name "," sign text ","
// size (leading blanks of the first two dropped). Entries with an empty name or sign text are
// left out.
[[nodiscard]] std::vector<BundleEntry> ParseBundle(const std::string& text);
