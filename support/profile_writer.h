// The profile writer: stores a Profile and its location groups into a profile file in the new
// layout. An existing file is updated, not regenerated: every line the writer does not own
// (comments, unknown keys, sections of other programs) comes back in its order, and the file is
// replaced whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "support/profile.h"

// Results of WriteProfile and BuildProfileText.
constexpr int kWriteProfileOk = 0;
constexpr int kWriteProfileCannotOpen = 4;  // the file (or its folder) cannot be read or created
constexpr int kWriteProfileFailed = 8;      // a value cannot be written, or the replace failed

// The message of a profile that cannot be opened or created: the file name and the working folder.
constexpr const char* kCannotOpenProfileFormat = "Cannot open or create file %s in %s";

// Whether an object name can be carried by a Names value: not empty, no blank, ";", CR or LF, and,
// for an object without a mark, no leading "*" or "." (they would read back as a mark) or tab (the
// readers skip blanks and tabs at the start of a value). A tab elsewhere is kept as it is read.
[[nodiscard]] bool ProfileObjectNameFits(const char* name, std::uint8_t flags);

// `name` with ".prf" appended when it has no "." after its last "/".
[[nodiscard]] std::string ProfileFileName(const char* name);

// Builds the new text of a profile from the old file text `old_text` (empty for a new file) and
// `profile`. Groups with equal settings are merged into one [Object] section (on copies: the
// profile's groups and objects are not changed); the n-th [Object] section that names objects is
// updated in place for the n-th written group, sections without objects stay as they are, further
// groups get new sections after the last [Object] section, and old sections without a group are
// removed. The old layout's [Location] and [Actions] sections are removed. The keys of the other
// sections replace the last line the readers would take for them (in the last section of that
// name), or are added to the last such section, or to a new section at the end. Every line ends
// with CR LF, and one empty line stands before every section header. Returns kWriteProfileOk, or
// kWriteProfileFailed when an object name or a text value cannot be carried (`*problem` then
// names it; `*out` is unchanged).
[[nodiscard]] int BuildProfileText(const std::string& old_text, Profile& profile, std::string* out,
                                   std::string* problem);

struct WriteProfileOptions {
  // Mode of a file that did not exist.
  mode_t create_mode = 0644;
  // Follow a symbolic link in the last component to its target (the target is replaced). Without,
  // a link there is itself replaced by the new file.
  bool follow_link = true;
  // When the folder does not let this user replace the file (it is root's, or the file has
  // another owner) but the file is writable, write it in place. Off for a private file, which must
  // not be written into a file someone else owns.
  bool in_place = true;
  // Refuse to replace an existing file this user may not write (its mode keeps it as it is).
  // Off for a private file that is made anew.
  bool keep_read_only = true;
};

// Writes `profile` to the file `path` (".prf" appended as ProfileFileName does; the name that was
// written goes to `*written` when given). Returns kWriteProfileOk; kWriteProfileCannotOpen when the
// old file cannot be read or the folder cannot take the new one; kWriteProfileFailed when a value
// cannot be carried or the new file cannot be completed. On every failure the old file is
// byte-identical and `*message` (when given) says why.
[[nodiscard]] int WriteProfile(const char* path, Profile& profile,
                               const WriteProfileOptions& options, std::string* written,
                               std::string* message);
