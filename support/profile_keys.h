// The one table of profile keys: every key of both profile layouts with its section, value kind,
// field, written form, limit and default. The profile readers, the writer and the defaults all work
// from this table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/profile.h"

// Sections of both layouts. A key lives in one section of the new layout (or none when only the old
// layout has it) and in a set of old-layout sections.
enum ProfileSection : std::uint8_t {
  kSectionNone = 0,
  kSectionObject,
  kSectionOptions,
  kSectionReport,
  kSectionActionWithInfected,
  kSectionActionWithSuspicion,
  kSectionActionWithCorrupted,
  kSectionTempFiles,
  kSectionSocket,
  kSectionPriority,
  kSectionMail,
  kSectionCustomize,
  // Old layout only.
  kSectionLocation,
  kSectionObjects,
  kSectionActions,
  kSectionMonitor,
  kSectionCount
};

// Bit of a section in ProfileKey::old_sections.
constexpr std::uint32_t SectionBit(ProfileSection section) { return 1u << section; }

enum class ProfileLayout : std::uint8_t { kNew, kOld, kRefused };

// The header of a section ("[Object]"); "" for kSectionNone.
[[nodiscard]] const char* ProfileSectionHeader(ProfileSection section);

// The section a header line selects in `layout` ("[" and the section name, compared
// case-insensitively with nothing after "]"), or kSectionNone.
[[nodiscard]] ProfileSection FindProfileSection(const char* line, ProfileLayout layout);

enum class KeyKind : std::uint8_t {
  kSwitch,     // "Yes"/"No"/"None" into a byte
  kFlag,       // bits of a byte
  kFlagWord,   // bits of a 32-bit word (only its low byte holds keys)
  kDigit,      // one digit "0" to `bits` into a byte
  kNumber,     // a signed 32-bit number read with `format`
  kText,       // an owned heap text; `limit` characters at most when not 0
  kTextField,  // a fixed text field of `field_size` bytes; `limit` characters at most
};

enum class KeyTarget : std::uint8_t {
  kLocation,       // the group being read
  kFirstLocation,  // the first group of the profile
  kProfile,        // the Profile record (action blocks included)
};

// How the writer writes a key's value.
enum class WriteForm : std::uint8_t {
  kYesNo,       // "Yes" or "No" (flags: whether all of the key's bits are set)
  kNumber,      // printf `format` of the number ("%d", "%ld", "%lo"); a flag's bit field as "%d"
  kOctalOrNo,   // "No" when -1, else "%lo"
  kText,        // the text; empty for null
  kLowNibble,   // "%d" of the low four bits
  kDisinfCode,  // the digit of the InfectedAction high nibble (0x10 "0", 0x20 "3", 0x40 "2", else
                // "1")
  kNamesList,   // built from the group's objects
  kNotWritten,  // read only
};

// Uses of a key besides reading.
constexpr std::uint8_t kKeyServiceOnly = 1;  // taken by TezDaemon and TezTuner, not by TezLinux

struct ProfileKey {
  const char* name;
  ProfileSection section;      // new-layout section; kSectionNone when old layout only
  std::uint32_t old_sections;  // SectionBit()s of the old-layout sections that take it
  KeyKind kind;
  KeyTarget target;
  std::size_t offset;      // of the field in its record (ScanLocation or Profile)
  std::size_t field_size;  // bytes of the field
  std::uint32_t bits;      // flags: the key's bits; digits: the highest digit
  const char* format;      // numbers: "%d", "%ld" or "%lo"
  std::int64_t minimum;    // numbers: the accepted range
  std::int64_t maximum;
  std::size_t limit;  // texts: longest value, 0 for none
  WriteForm write;
  std::int32_t default_value;  // switches, digits, numbers; flags: 1 set, 0 clear
  const char* default_text;    // texts (null: none)
  std::uint8_t uses;           // kKeyServiceOnly
};

// The table, in the order the writer writes the keys (old-layout-only keys last), and its length.
[[nodiscard]] const ProfileKey* ProfileKeys();
[[nodiscard]] std::size_t ProfileKeyCount();

// The first key of the table with this name (any case) and new-layout section, or null.
[[nodiscard]] const ProfileKey* FindProfileKey(const char* name, ProfileSection section);

// The field of `key` in `profile` (or in `location` for group keys; the first group for
// kFirstLocation); null when that record is missing.
[[nodiscard]] void* ProfileKeyField(const ProfileKey& key, Profile& profile,
                                    ScanLocation* location);

// Offers `line` to the key's parser. Returns 1 when the key matched (a rejected value sets the read
// status as its parser does), 0 when it did not, -1 when memory for a text ran out.
[[nodiscard]] int ApplyProfileKey(const ProfileKey& key, const char* line, Profile& profile,
                                  ScanLocation* location);

// Stores the key's default into its field (texts: fresh heap copies, the old text freed). Returns
// 0, or -1 when memory runs out.
[[nodiscard]] int ApplyProfileKeyDefault(const ProfileKey& key, Profile& profile,
                                         ScanLocation* location);

// Writes the key's value in its written form into `buffer` (terminated, bounded by `size`). Returns
// the length, or -1 when the key is not written or the value does not fit.
[[nodiscard]] int FormatProfileKeyValue(const ProfileKey& key, Profile& profile,
                                        ScanLocation* location, char* buffer, std::size_t size);

// Largest mode a profile may give (no set-user-id or set-group-id bits).
constexpr std::int64_t kMaxProfileMode = 01777;
