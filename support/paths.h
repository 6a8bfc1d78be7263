// Path texts: clean-up, a path made absolute against a folder, symbolic-link resolution, the
// temporary folder, the program's own file, a PATH search and in-place text replacement.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// A text from the C heap, released with free().
struct HeapTextFree {
  void operator()(char* text) const { std::free(text); }
};
using HeapText = std::unique_ptr<char, HeapTextFree>;

// Normalises `path` in place: "/./" and "//" fold to "/", "x/../" folds away (a leading "/../" to
// "/"), trailing "/" and leading "./" are removed, an empty path becomes "/". Returns 1 when the
// text changed, 0 when not.
int CleanPath(std::string& path);
// The same on a terminated buffer of `size` bytes; -1 (buffer unchanged) when the result would not
// fit (only an empty path grows).
int CleanPath(char* path, std::size_t size);

// `path` when it begins with "/", else `folder` and `path` as one text: `folder` is given with its
// trailing "/", and an empty path gives the folder itself. Nothing is cleaned.
[[nodiscard]] std::string AbsoluteIn(const std::string& folder, const std::string& path);
// AbsoluteIn, then CleanPath.
[[nodiscard]] std::string CleanAbsoluteIn(const std::string& folder, const std::string& path);
// `path` against the working folder (a "/" put between them unless the folder ends in one);
// `path` as it is when it begins with "/" or the working folder cannot be read. Nothing is cleaned.
[[nodiscard]] std::string AbsoluteInWorkingFolder(const std::string& path);

// The absolute, cleaned path of the target of the symbolic link `path`; nothing when the link
// cannot be read (the system's error text for the path is printed on the error stream) or its
// target does not exist.
std::optional<std::string> ResolveLink(const char* path);

// Chooses the temporary folder into `buffer` (`size` bytes) and returns its length, 0 when none is
// found. The first that applies: `temp_path` (the profile's TempPath) when set and not empty;
// "/tmp",
// "/usr/tmp" when they exist; `home` + "/.TEZ" when `home` is known and that folder exists; the
// first of the environment variables TEMP, TMP, HOME that is set. One trailing "/" is removed. When
// none applies the buffer holds `home` + "/.TEZ" (home known) or keeps its text.
std::size_t GetTempFolder(std::size_t size, char* buffer, const char* temp_path,
                          const std::string& home);
// The same with the system folders of the second step given (null-terminated list).
std::size_t GetTempFolderFrom(std::size_t size, char* buffer, const char* temp_path,
                              const std::string& home, const char* const* system_folders);

// The path of the running program file (from "/proc/<pid>/exe"). With a buffer: copied into it and
// the buffer returned; null when the path does not fit. With a null buffer: a heap copy (free()
// it). Null when the link cannot be read or does not name a regular file.
char* OwnExecutablePath(char* buffer, std::size_t size);

// True when `path` is a folder, or a link that leads to one.
[[nodiscard]] bool IsFolder(const std::string& path);

// `folder` + "/" + `name` (no second "/"; `name` alone for an empty folder).
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);

// A heap copy of `text`, or of `default_text` when `text` is null; null when both are null or
// memory runs out.
HeapText CopyStringOrDefault(const char* text, const char* default_text);

// Folder + "/" + `name` for the first folder of `path_list` (a PATH value, ":"-separated; empty
// entries skipped) that can be entered and holds `name` readable; null when none does.
HeapText FindInPathList(const char* name, const char* path_list);
// The same over the environment's PATH; null when PATH is unset.
HeapText FindInPath(const char* name);

// Replaces every occurrence of `search` in `text` (a buffer of `size` bytes) by `replacement`
// (null: removes them), left to right, without rescanning inserted text. Returns 0 when `search`
// does not occur (or is empty), 1 when replaced, -1 (text unchanged) when the result would not fit
// or memory runs out ("no memory\n" on the error stream).
int ReplaceAll(char* text, std::size_t size, const char* search, const char* replacement);
