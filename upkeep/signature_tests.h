// Signature tests and signature lines of packages and installed files, and opening a name in any
// letter case.
#pragma once

#include <sys/types.h>

#include <cstddef>

// CheckSignedFile results.
constexpr int kSignedFileOk = 0;
constexpr int kSignedFileCorrupted = 8;

// Checks the signature of `path` with the built-in key and the program's vendor keys (any one
// key enough). Returns kSignedFileOk when it verifies or the file cannot be opened ("Can't open
// file: %s\n" reported unless `quiet`), kSignedFileCorrupted otherwise ("File %s was
// corrupted\n" unless `quiet`).
[[nodiscard]] int CheckSignedFile(const char* path, int quiet);

// Opens `path` as given, else with its last component in small letters, else in capitals (open
// flags and mode as open(2), O_CLOEXEC added). The path keeps the last spelling tried. Returns a
// descriptor, or -1.
[[nodiscard]] int OpenAnyCase(char* path, int flags, mode_t mode);
// The same three spellings with an existence test (no link followed at the last component): 0
// with the spelling that exists left in `path`, or -1 (the path then holds its first spelling).
[[nodiscard]] int AccessAnyCase(char* path);

// Reads `count` bytes from 64 bytes before the end of `path` (opened with OpenAnyCase) into
// `buffer` and terminates them. Returns 1, or 0 when the file cannot be opened, is shorter than 64
// bytes or cannot be read.
[[nodiscard]] int ReadSignLine(char* path, char* buffer, std::size_t count);

// Compares the signature lines of `a` and `b`: 1 the same, 0 different or `b` unreadable, 2 `a`
// unreadable ("I can not get sign from %s.\n" reported).
[[nodiscard]] int CompareSignLines(const char* a, const char* b);
