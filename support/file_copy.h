// File copies.
#pragma once

// Copies `source` onto `destination` (created with mode 0400 before the umask, or truncated; an
// existing destination must be as OpenWrittenFile takes it). Returns 0, or -1 when the source
// cannot be opened, the destination cannot be created or is refused, both name the same file, a
// read or write fails, or closing either fails (a partly written destination stays).
[[nodiscard]] int CopyFile(const char* source, const char* destination);
