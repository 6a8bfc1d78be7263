// What an archive's own directory says about its members before any unpacker runs: an encrypted
// member would make the unpacker ask for a password on the terminal, so such an archive is refused
// up front instead.
#pragma once

// ArchiveEncryption results.
constexpr int kArchiveClear = 0;      // no member is encrypted (as far as the format tells)
constexpr int kArchiveEncrypted = 1;  // a member, or the archive's headers, are encrypted
constexpr int kArchiveUnread = 2;     // the file could not be read

// Looks through the zip central directory (`zip`) or the rar block headers of the archive open as
// `fd` (read with pread; its offset is not moved) for an encrypted member. An archive whose
// directory cannot be found or walked counts as clear: the unpacker then tells what is wrong with
// it.
[[nodiscard]] int ArchiveEncryption(int fd, bool zip);
