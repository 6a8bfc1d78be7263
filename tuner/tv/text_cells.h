// Text as the screen shows it: UTF-8 decoded into characters that each take one or two cells.
// Every byte of a sequence that is not valid UTF-8 is a character of its own, shown as the
// replacement glyph; control characters are shown as "?"; East Asian wide characters and emoji
// take two cells.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The character that starts at byte `at` of `text` (`at` < size) and its length in bytes:
// the replacement glyph and 1 for a byte that does not start a valid sequence.
char32_t DecodeCharAt(const std::string& text, std::size_t at, std::size_t* length);

// The characters of `text` as they are drawn: controls become "?", characters a terminal would
// join to the one before (combining marks, zero-width ones) become the replacement glyph.
std::vector<char32_t> ShownChars(const std::string& text);

// Cells a drawn character takes: 2 for wide characters, else 1.
int CharCells(char32_t ch);

// Cells `text` takes on the screen.
int TextCells(const std::string& text);

// The part of `text` that starts `skip` cells in and takes at most `cells` cells (a wide character
// cut by either edge is left out).
std::string SliceCells(const std::string& text, int skip, int cells);

// The byte where the character after the one at `at` starts (the size at the end).
std::size_t NextCharStart(const std::string& text, std::size_t at);

// The byte where the character before `at` starts (0 at the start).
std::size_t PreviousCharStart(const std::string& text, std::size_t at);

// `text` cut at blanks and line ends into lines of at most `width` cells; a longer word is cut into
// pieces of whole characters. Empty lines at the end are left out.
std::vector<std::string> WrapCells(const std::string& text, int width);
