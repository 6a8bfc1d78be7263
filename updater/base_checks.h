// Signature tests of bases with their messages, signature-line comparisons, set-file text helpers
// and the user-level base check.
#pragma once

#include <fcntl.h>

#include <string>
#include <vector>

#include "support/paths.h"
#include "updater/updater_state.h"

// CheckBaseSignature results.
constexpr int kBaseSigned = 0;
constexpr int kBaseNotOpened = 4;
constexpr int kBaseCorrupted = 8;

// Checks `path` with the built-in key and the program's vendor keys: kBaseSigned, kBaseNotOpened
// ("Can't open file: %s\n") or kBaseCorrupted ("File %s was corrupted\n"); the messages go to the
// console and the report unless `quiet`.
[[nodiscard]] int CheckBaseSignature(const char* path, bool quiet = false);

// CheckBaseSignature over the file open as `fd` (read from its start), told under `path`.
[[nodiscard]] int CheckBaseSignatureOf(int fd, const char* path, bool quiet = false);

// The last 64 bytes (the signature line) of the file open as `fd`; false when it is shorter or
// cannot be read.
[[nodiscard]] bool SignLineOf(int fd, std::string* line);

// The 64-byte signature line a bundle's sign text stands for: CR LF "; ", the text, AD AD.
[[nodiscard]] std::string SignLineOfText(const std::string& sign_text);

// Compares the signature line of `second` with that of `first` (or, with a null `first`, with
// the line `sign_text` stands for): 1 same, 0 different or `second` unreadable, 2 `first`
// unreadable ("I can not get sign from %s. \n").
[[nodiscard]] int CompareSignLines(const char* first, const char* second, const char* sign_text);

// The lines of a text cut at CR and LF, empty lines left out.
[[nodiscard]] std::vector<std::string> CutLines(const std::string& text);
// True for a line that is no base: it begins with ";" or a blank.
[[nodiscard]] bool IsSetFileComment(const std::string& line);
// True when `line` begins with "KERNEL.TZ" (case ignored).
[[nodiscard]] bool IsKernelLine(const std::string& line);
// The signed data of a file's bytes: everything before its signature block (all of it when it
// has none).
[[nodiscard]] std::string SignedData(const std::string& bytes);
// `text` with the letters A to Z made small.
[[nodiscard]] std::string LowerCased(std::string text);

// Reads a whole small regular file (at most 64 MB), opened without waiting and without following
// a link; false when it cannot be opened or read or is no regular file.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string* bytes);
// The same for a file already open as `fd`, read from its start.
[[nodiscard]] bool ReadWholeFd(int fd, std::string* bytes);

// The flags for opening a file of a source folder: a FIFO or device never makes the run wait, and
// a link is not followed.
constexpr int kSourceOpenFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// True when the file open as `fd` (from `path`) is a regular file; otherwise "%s is not a regular
// file. It is refused.\n" (path) is reported. False for -1 too, without a message.
[[nodiscard]] bool IsRegularSource(int fd, const std::string& path);

// True when `name` may name a base, set file or bundle that a set file or bundle lists: 1 to 255
// letters, digits, ".", "_", "-" and "+", not beginning with "." or "-". Anything else could name
// a file of the programs that fetch and unpack (their settings, their log) or leave the folder.
[[nodiscard]] bool IsPlainBaseName(const std::string& name);

// Reports that the set file or bundle `listing` names `name`, which is no plain base name.
void ReportRefusedName(const std::string& name, const std::string& listing);

// Reports every base that the set file `listing` names more than once (names compared without
// case, as they are installed lower-cased): "%s names %s more than once. It is refused.\n".
// True when there is none.
[[nodiscard]] bool ListsEveryBaseOnce(const std::vector<std::string>& lines,
                                      const std::string& listing);

// ProcessSetFile result bits.
constexpr int kSetFileNotOpened = 1;
constexpr int kSetFileKernelFailed = 2;
constexpr int kSetFileBaseMissing = 4;
constexpr int kSetFileBaseSkipped = 8;

// CheckBases modes.
constexpr int kCheckReport = 0;
constexpr int kCheckQuiet = 1;
constexpr int kCheckOptimise = 2;

// Checks the set file `set_name` in `folder` and the bases it lists (kernel line, signatures with
// the skip question, base headers into CurrentBaseStatistics). Only kCheckOptimise changes files:
// bases and the set file get small-letter names and the set file is rewritten whole (data in
// small letters; skipped bases commented out). `set_name` receives the name in use afterwards.
// Returns the kSetFile* bits.
[[nodiscard]] int CheckSetFilePass(const std::string& folder, std::string* set_name, int mode,
                                   UpdaterState& state);

// CheckBases results.
constexpr int kBasesLoaded = 0;
constexpr int kBasesProblems = 1;
constexpr int kBasesNotFound = 2;

// The user-level check of the installed set `base_path`/`*set_file`: "Antiviral bases not found."
// when it is missing in every letter case; otherwise the vendor keys of the folder are loaded,
// "Base check started. Checking %s/%s...\n" and the pass, then (unless kCheckQuiet) the known
// records and the last update, or "Loading of bases was not completed.\n"; "Found corrupted
// files\n" when the run met a corrupted file. Returns a kBases* code.
[[nodiscard]] int CheckBases(const std::string& base_path, std::string* set_file, int mode,
                             UpdaterState& state);

// Loads the vendor keys of `folder` ("tez.vnd", else "TEZ.VND") keeping the loaded ones when
// neither verifies.
void LoadFolderVendorKeys(const std::string& folder);
