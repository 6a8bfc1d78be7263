// Whole writes and file copies.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Writes all `count` bytes, going on after short writes and interrupted writes. Returns `count`, or
// the failing write's negative result (-1).
[[nodiscard]] ssize_t WriteAll(int fd, const void* buffer, std::size_t count);

// Copies `source` onto `destination` (created with mode 0400 before the umask, or truncated).
// Returns 0, or -1 when the source cannot be opened, the destination cannot be created, both name
// the same file, a read or write fails, or closing either fails (a partly written destination
// stays).
[[nodiscard]] int CopyFile(const char* source, const char* destination);
