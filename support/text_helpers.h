// Small text helpers: a tokenizer with an explicit cursor, list splitting and comparison, string
// replacement, comparisons that ignore letter case, and backslash handling. Texts returned as "heap
// copies" come from the C heap (malloc) and are released with free().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Returns the next token of `text` (or, with a null text, of the text at `*cursor`), skipping the
// characters of `separators`. The separator that ends the token is overwritten with NUL and
// `*cursor` set just after it; `*cursor` becomes null at the end of the text. With `escape`, a "\"
// makes the following character part of the token. Returns null when no token is left.
char* NextToken(char* text, const char* separators, char** cursor, bool escape);

// Cuts `text` in place at every separator character and stores in `*items` an allocated array
// (free() it) of pointers to the non-empty items. Returns the number of items, or -1 when memory
// runs out (then `*items` is null).
[[nodiscard]] int SplitList(char* text, const char* separators, char*** items);

// Compares two separated lists as sets of items (exact comparison). Returns 0 when both are null or
// both hold the same number of items and each holds every item of the other; 1 when they differ
// (also when exactly one is null); -1 when memory runs out.
[[nodiscard]] int CompareLists(const char* a, const char* b, const char* separators);

// Frees `old_text` (unless `keep_old` or it is null) and returns a heap copy of `text`; null when
// `text` is null or memory runs out.
[[nodiscard]] char* ReplaceString(char* old_text, const char* text, bool keep_old);

// `c` in upper case as std::toupper gives it (a byte above 127 counts as unsigned).
[[nodiscard]] char Upper(char c);

// Whether `c` is a space or a tab.
[[nodiscard]] bool IsBlank(char c);

// True when `text` begins with `prefix`, letter case ignored (std::tolower byte by byte).
[[nodiscard]] bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// True when the two texts are equal, letter case ignored.
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b);

// Returns 1 when `c` occurs in `set` (the terminating NUL does not count), else 0.
[[nodiscard]] int IsCharInSet(char c, const char* set);

// Deletes every "\" of `text` in place.
void RemoveBackslashes(char* text);

// Returns a heap copy of `text` with a "\" put before every character of `set` and before every
// "\"; null for a null or empty text or when memory runs out.
[[nodiscard]] char* EscapeChars(const char* text, const char* set);

// `text` as it is safe to show in a report or on a console: control characters, DEL, the "\"
// itself and every byte that is not part of a printable UTF-8 character (0xFE, 0xFF, Latin-1
// bytes, C1 controls) written as "\xNN" (two upper-case hexadecimal digits), so that every shown
// name reads back to exactly one real name. Empty for a null text.
[[nodiscard]] std::string EscapeControlChars(const char* text);

// `text`, NUL bytes included, with control characters, DEL and the bytes outside printable UTF-8
// written as "\xNN" as EscapeControlChars writes them, but with every "\" kept as it is: for
// texts that were escaped once already, such as the names in a report.
[[nodiscard]] std::string EscapeControlBytes(std::string_view text);

// Splits `text` (null: nothing) at any of `separators`; empty items are dropped.
[[nodiscard]] std::vector<std::string> SplitItems(const char* text, std::string_view separators);

// The text without the blanks and tabs at its start and end.
[[nodiscard]] std::string TrimBlanks(const std::string& text);

// True when `arg` is a long option: two dashes and more ("--help", "--x"). The programs of this
// system have none; each refuses such a word with its usage rather than read it as the short
// switches its letters would spell ("--" itself is the scanners' disinfect switch).
[[nodiscard]] bool IsLongOption(std::string_view arg);

// The first of the arguments argv[1..argc) that begins with two dashes ("--", "--help"), or null:
// for a program without such switches each is a word to refuse.
[[nodiscard]] const char* FirstDoubleDashArgument(int argc, const char* const* argv);

// "<arg> is not an option.\n", the argument shown as EscapeControlChars shows it.
[[nodiscard]] std::string NotAnOptionText(const std::string& arg);
