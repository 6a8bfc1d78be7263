// Texts the editor never stores empty: the profile readers (the scanners' and the editor's own)
// keep a key's default for an empty text value, so an emptied field whose key has a non-empty
// default would come back as that default. Such a field is given the default again, and the user
// is told, before anything is stored.
#pragma once

#include <string>
#include <vector>

#include "support/profile.h"
#include "support/profile_keys.h"
#include "tuner/pages.h"
#include "tuner/property_window.h"
#include "tuner/tv/controls.h"

// The value the readers take for an empty value of the text key `key` of `section` (the default
// left in place, as SetProfileDefaults gives it for a profile read with the home folder `home`).
// Empty when an empty value reads back as empty, or for a key that is no text.
[[nodiscard]] std::string EmptyValueReadsAs(const char* key, ProfileSection section,
                                            const std::string& home);

// An input line that edits the text key `key` of `section`.
struct KeyTextLine {
  TInputLine* line;
  const char* key;
  ProfileSection section;
  // What the screen calls the line (its label, or the item it belongs to).
  const char* label;
};

// For every line that holds nothing but blanks where its key reads back as a non-empty default:
// the line gets that default, and so does the key's field in `profile` (of `location` for the
// keys of a location) when `profile` is given. Returns the message telling each such key and its
// default; empty when every line reads back as it stands.
[[nodiscard]] std::string RestoreEmptyTexts(const std::vector<KeyTextLine>& lines,
                                            const std::string& home, Profile* profile,
                                            ScanLocation* location);

// RestoreEmptyTexts over the text lines of the main pages and the Profile they edit.
[[nodiscard]] std::string RestoreEmptyPageTexts(MainPages& pages, Profile& profile,
                                                const std::string& home);

// RestoreEmptyTexts over the text lines of the property window (the location is stored from the
// lines afterwards, so only the lines change).
[[nodiscard]] std::string RestoreEmptyPropertyTexts(PropertyControls& controls,
                                                    const std::string& home);
