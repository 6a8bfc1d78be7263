// Reading a whole configuration file (profile, ini file) into a terminated heap buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest configuration file the readers load.
constexpr std::int64_t kMaxConfigFileSize = 16 * 1024 * 1024;

// Result codes of LoadTextFile.
constexpr int kLoadOk = 0;
constexpr int kLoadNoMemory =
    2;  // no memory for the text, or the file is larger than kMaxConfigFileSize
constexpr int kLoadCannotOpen = 4;  // cannot be opened, or not a regular file
constexpr int kLoadReadFailed = 8;  // a read or the close failed

// Reads the regular file `path` whole into `*text` (malloc'd, NUL-terminated; free() it) and its
// length into `*size`; `*file_size` (when not null) receives the size the file reported. Returns
// one of the codes above; `*text` is null unless the result is kLoadOk.
[[nodiscard]] int LoadTextFile(const char* path, char** text, std::size_t* size,
                               std::int64_t* file_size);

// LoadTextFile for a file already open as `fd` (from its current position; -1 gives
// kLoadCannotOpen). The descriptor is closed in every case.
[[nodiscard]] int LoadTextFd(int fd, char** text, std::size_t* size, std::int64_t* file_size);
