/*
 * Describes the profile keys as rows of one constant table, so that reading, defaulting and
 * writing a field need no code of their own per key. ProfileKeyField turns a row's target and
 * offset into an address; ApplyProfileKey, ApplyProfileKeyDefault and FormatProfileKeyValue then
 * choose by the row's kind, or its write form, how to treat the bytes there. Nothing checks at run
 * time that kind, offset and size suit the real member, so a row has to agree with its type in
 * Profile or ScanLocation. Section headers have a table of their own, which says in which file
 * layout each one counts.
 */
#include "support/profile_keys.h"

#include <strings.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/key_parsers.h"
#include "support/text_helpers.h"

namespace {

// One bit per section of the old layout. A row combines the sections in which that layout takes
// the key, as Father does with two of them; 0 means it has no place there.
constexpr std::uint32_t kOldLocation = SectionBit(kSectionLocation);
constexpr std::uint32_t kOldObjects = SectionBit(kSectionObjects);
constexpr std::uint32_t kOldActions = SectionBit(kSectionActions);
constexpr std::uint32_t kOldOptions = SectionBit(kSectionOptions);
constexpr std::uint32_t kOldCustomize = SectionBit(kSectionCustomize);
constexpr std::uint32_t kOldPriority = SectionBit(kSectionPriority);
constexpr std::uint32_t kOldMail = SectionBit(kSectionMail);
constexpr std::uint32_t kOldMonitor = SectionBit(kSectionMonitor);

// A header and the layouts that know it: [Options] belongs to both, [Object] to the new one and
// [Location] to the old one.
struct SectionName {
  ProfileSection section;
  const char* header;
  bool in_new;
  bool in_old;
};

// kSectionNone has no row here, which is why ProfileSectionHeader ends in an empty text for it.
constexpr SectionName kSections[] = {
    {kSectionObject, "[Object]", true, false},
    {kSectionOptions, "[Options]", true, true},
    {kSectionReport, "[Report]", true, false},
    {kSectionActionWithInfected, "[ActionWithInfected]", true, false},
    {kSectionActionWithSuspicion, "[ActionWithSuspicion]", true, false},
    {kSectionActionWithCorrupted, "[ActionWithCorrupted]", true, false},
    {kSectionTempFiles, "[TempFiles]", true, false},
    {kSectionSocket, "[Socket]", true, false},
    {kSectionPriority, "[Priority]", true, true},
    {kSectionMail, "[Mail]", true, true},
    {kSectionCustomize, "[Customize]", true, true},
    {kSectionLocation, "[Location]", false, true},
    {kSectionObjects, "[Objects]", false, true},
    {kSectionActions, "[Actions]", false, true},
    {kSectionMonitor, "[Monitor]", false, true},
};

// Builders of table rows, one per kind of field.
constexpr ProfileKey Row(const char* name, ProfileSection section, std::uint32_t old_sections,
                         KeyKind kind, KeyTarget target, std::size_t offset, std::size_t field_size,
                         WriteForm write) {
  // The values follow the member order of ProfileKey, so a member added or moved there means
  // changing this line as well. The zeros and nulls are what a builder leaves when its kind has no
  // use for the member.
  return ProfileKey{name, section, old_sections, kind, target,  offset, field_size, 0, nullptr, 0,
                    0,    0,       write,        0,    nullptr, 0};
}

// The field size of 1 states that the member is a single byte; ApplyProfileKeyDefault writes
// exactly one byte for a switch.
constexpr ProfileKey LocSwitch(const char* name, std::uint32_t old_sections, std::size_t offset,
                               int value, WriteForm write = WriteForm::kYesNo,
                               ProfileSection section = kSectionObject) {
  ProfileKey k =
      Row(name, section, old_sections, KeyKind::kSwitch, KeyTarget::kLocation, offset, 1, write);
  k.default_value = value;
  return k;
}

constexpr ProfileKey LocDigit(const char* name, std::uint32_t old_sections, std::size_t offset,
                              int value, WriteForm write = WriteForm::kNumber) {
  ProfileKey k = Row(name, kSectionObject, old_sections, KeyKind::kDigit, KeyTarget::kLocation,
                     offset, 1, write);
  // Handed to ParseDigitKey when reading, and used as the mask when the kNumber form writes: a
  // FileMask of 2 gives 2 & 3, written as "2".
  k.bits = 3;
  k.format = "%d";
  k.default_value = value;
  return k;
}

// The size is that of the pointer, as the characters live outside the record.
constexpr ProfileKey LocText(const char* name, ProfileSection section, std::uint32_t old_sections,
                             std::size_t offset, const char* value,
                             WriteForm write = WriteForm::kText) {
  ProfileKey k = Row(name, section, old_sections, KeyKind::kText, KeyTarget::kLocation, offset,
                     sizeof(char*), write);
  k.default_text = value;
  return k;
}

// CrossFs and Symlinks share the LinkFlags byte, so each row names its own bits and must leave the
// others alone. The target is a parameter because Symlinks stands in [Options], once per profile,
// yet is stored in the first group.
constexpr ProfileKey LinkFlag(const char* name, ProfileSection section, std::uint32_t old_sections,
                              KeyTarget target, std::uint32_t bits, int value, WriteForm write) {
  ProfileKey k = Row(name, section, old_sections, KeyKind::kFlag, target,
                     offsetof(ScanLocation, LinkFlags), 1, write);
  k.bits = bits;
  k.default_value = value;
  return k;
}

constexpr ProfileKey Switch(const char* name, ProfileSection section, std::uint32_t old_sections,
                            std::size_t offset, int value, WriteForm write = WriteForm::kYesNo) {
  ProfileKey k =
      Row(name, section, old_sections, KeyKind::kSwitch, KeyTarget::kProfile, offset, 1, write);
  k.default_value = value;
  return k;
}

// A kFlag lives in a byte such as ReportFlags, a kFlagWord in a 32-bit member such as ShowBits or
// MessageBits. Several rows point at the same member and differ in their bits.
constexpr ProfileKey Flag(const char* name, ProfileSection section, std::uint32_t old_sections,
                          KeyKind kind, std::size_t offset, std::uint32_t bits, int value) {
  ProfileKey k = Row(name, section, old_sections, kind, KeyTarget::kProfile, offset,
                     kind == KeyKind::kFlag ? 1 : 4, WriteForm::kYesNo);
  k.bits = bits;
  k.default_value = value;
  return k;
}

// The format serves twice: ParseNumberKey reads with it, and FormatProfileKeyValue looks at it to
// choose between octal and decimal. Unless a row narrows it, the range is that of the 32-bit
// field.
constexpr ProfileKey Number(const char* name, ProfileSection section, std::uint32_t old_sections,
                            std::size_t offset, const char* format, std::int32_t value,
                            WriteForm write = WriteForm::kNumber, std::int64_t minimum = INT32_MIN,
                            std::int64_t maximum = INT32_MAX) {
  ProfileKey k =
      Row(name, section, old_sections, KeyKind::kNumber, KeyTarget::kProfile, offset, 4, write);
  k.format = format;
  k.minimum = minimum;
  k.maximum = maximum;
  k.default_value = value;
  return k;
}

// The range is handed to the parser only. The default -1 of ChModTo lies outside it and still gets
// in, because ApplyProfileKeyDefault stores defaults without a range check.
constexpr ProfileKey Mode(const char* name, ProfileSection section, std::uint32_t old_sections,
                          std::size_t offset, std::int32_t value, WriteForm write) {
  return Number(name, section, old_sections, offset, "%lo", value, write, 0, kMaxProfileMode);
}

// A limit of 0 means none: ApplyProfileKey then calls ParseStringKey instead of ParseStringKeyMax.
constexpr ProfileKey Text(const char* name, ProfileSection section, std::uint32_t old_sections,
                          std::size_t offset, const char* value, std::size_t limit = 0) {
  ProfileKey k = Row(name, section, old_sections, KeyKind::kText, KeyTarget::kProfile, offset,
                     sizeof(char*), WriteForm::kText);
  k.limit = limit;
  k.default_text = value;
  return k;
}

// Here the characters sit inside the record. The field size is the room with the terminator and
// the limit the number of characters to accept; they may differ widely, as for SendTo with 80 and
// 40.
constexpr ProfileKey TextField(const char* name, ProfileSection section, std::uint32_t old_sections,
                               std::size_t offset, std::size_t field_size, std::size_t limit,
                               const char* value) {
  ProfileKey k = Row(name, section, old_sections, KeyKind::kTextField, KeyTarget::kProfile, offset,
                     field_size, WriteForm::kText);
  k.limit = limit;
  k.default_text = value;
  return k;
}

// Wraps a finished row, so the other builders need no parameter for the mark; rows without it keep
// uses at 0.
constexpr ProfileKey Service(ProfileKey k) {
  k.uses = kKeyServiceOnly;
  return k;
}

// Steps over whole blocks to reach a member of one of them: for kActionCorrupted that is the start
// of Actions plus 2 * sizeof(ActionBlock) plus the member's own offset.
constexpr std::size_t ActionOffset(int block, std::size_t member) {
  return offsetof(Profile, Actions) + static_cast<std::size_t>(block) * sizeof(ActionBlock) +
         member;
}

// Relies on the three action sections being numbered in a row, in the order of the kAction
// constants: block 1 is the section right after kSectionActionWithInfected.
constexpr ProfileSection ActionSection(int block) {
  return static_cast<ProfileSection>(kSectionActionWithInfected + block);
}

// The copy switch and folder of an action block (their key names differ per block).
constexpr ProfileKey ActionCopy(const char* name, int block, std::uint32_t old_sections) {
  return Switch(name, ActionSection(block), old_sections,
                ActionOffset(block, offsetof(ActionBlock, Copy)), 0);
}
constexpr ProfileKey ActionFolder(const char* name, int block, std::uint32_t old_sections,
                                  const char* value) {
  return Text(name, ActionSection(block), old_sections,
              ActionOffset(block, offsetof(ActionBlock, Folder)), value);
}

// Row order shows outside: DumpProfile lists the keys in it, and FindProfileKey returns the first
// match. A name may recur as long as the section differs, as CopyWithPath does in three of them.
// Names are matched against the text of a profile, so even an odd one such as ShowSuspision has to
// keep its spelling, or existing profiles lose that setting. A null default text leaves the
// pointer null, while "" asks for an empty text.
constexpr ProfileKey kKeys[] = {
    // [Object]: one section per group.
    LocText("Names", kSectionObject, 0, offsetof(ScanLocation, Names), nullptr,
            WriteForm::kNamesList),
    LocSwitch("Memory", kOldObjects, offsetof(ScanLocation, Memory), 0),
    LocSwitch("Sectors", kOldObjects, offsetof(ScanLocation, Sectors), 0),
    LocSwitch("Files", kOldObjects, offsetof(ScanLocation, Files), 1),
    LocDigit("FileMask", kOldObjects, offsetof(ScanLocation, FileMask), 0),
    LocText("UserMask", kSectionObject, kOldObjects, offsetof(ScanLocation, UserMask), ""),
    LocDigit("ExcludeFiles", kOldObjects, offsetof(ScanLocation, ExcludeFiles), 0),
    LocText("ExcludeMask", kSectionObject, kOldObjects, offsetof(ScanLocation, ExcludeMask),
            "*.txt *.cmd"),
    LocText("ExcludeDir", kSectionObject, kOldObjects, offsetof(ScanLocation, ExcludeDir), ""),
    LocSwitch("Packed", kOldObjects, offsetof(ScanLocation, Packed), 1),
    LocSwitch("Archives", kOldObjects, offsetof(ScanLocation, Archives), 1),
    LocSwitch("MailBases", kOldObjects, offsetof(ScanLocation, MailBases), 1),
    LocSwitch("MailPlain", kOldObjects, offsetof(ScanLocation, MailPlain), 0),
    LocSwitch("Embedded", 0, offsetof(ScanLocation, Embedded), 1),
    LocDigit("InfectedAction", kOldActions, offsetof(ScanLocation, InfectedAction), 0,
             WriteForm::kLowNibble),
    LocSwitch("BackupInfected", 0, offsetof(ScanLocation, BackupInfected), 0),
    LocDigit("IfDisinfImpossible", 0, offsetof(ScanLocation, IfDisinfImpossible), 1,
             WriteForm::kDisinfCode),
    LocSwitch("Warnings", kOldOptions, offsetof(ScanLocation, Warnings), 1),
    LocSwitch("CodeAnalyser", kOldOptions, offsetof(ScanLocation, CodeAnalyser), 1),
    LocSwitch("RedundantScan", kOldOptions, offsetof(ScanLocation, RedundantScan), 0),
    LocSwitch("SubDirectories", kOldLocation, offsetof(ScanLocation, SubDirectories), 1),
    LinkFlag("CrossFs", kSectionObject, kOldOptions, KeyTarget::kLocation, kLinkCrossFs, 1,
             WriteForm::kYesNo),
    LocSwitch("SelfExtArchives", 0, offsetof(ScanLocation, SelfExtArchives), 1),

    // [Options]
    Switch("ScanRemovable", kSectionOptions, 0, offsetof(Profile, ScanRemovable), 1),
    Switch("ScanSubDirAtEnd", kSectionOptions, kOldLocation, offsetof(Profile, ScanSubDirAtEnd), 0),
    LinkFlag("Symlinks", kSectionOptions, kOldOptions, KeyTarget::kFirstLocation, kLinkSymlinksMask,
             0, WriteForm::kNumber),

    // [Report]
    Flag("Report", kSectionReport, kOldOptions, KeyKind::kFlag, offsetof(Profile, ReportFlags),
         kReportOn, 0),
    Flag("UseSysLog", kSectionReport, kOldOptions, KeyKind::kFlag, offsetof(Profile, ReportFlags),
         kReportSysLog, 0),
    Text("ReportFileName", kSectionReport, kOldOptions, offsetof(Profile, ReportFileName),
         "report.txt"),
    Switch("Append", kSectionReport, kOldOptions, offsetof(Profile, Append), 0),
    Switch("ReportFileLimit", kSectionReport, kOldOptions, offsetof(Profile, ReportFileLimit), 0),
    Number("ReportFileSize", kSectionReport, kOldOptions, offsetof(Profile, ReportFileSize), "%ld",
           0),
    Switch("ExtReport", kSectionReport, kOldOptions, offsetof(Profile, ExtReport), 1),
    Mode("RepCreateFlag", kSectionReport, kOldOptions, offsetof(Profile, RepCreateFlag), 0644,
         WriteForm::kNumber),
    Switch("UseCR", kSectionReport, kOldOptions, offsetof(Profile, UseCR), 0),
    Switch("RepForEachDisk", kSectionReport, kOldOptions, offsetof(Profile, RepForEachDisk), 1),
    Switch("LongStrings", kSectionReport, kOldOptions, offsetof(Profile, LongStrings), 0),
    Service(Switch("UserReport", kSectionReport, kOldOptions, offsetof(Profile, UserReport), 0)),
    Service(Text("UserReportName", kSectionReport, kOldOptions, offsetof(Profile, UserReportName),
                 "userreport.log", 511)),
    Flag("ShowOK", kSectionReport, kOldOptions, KeyKind::kFlagWord, offsetof(Profile, ShowBits),
         kShowOk, 0),
    Flag("ShowPack", kSectionReport, kOldOptions, KeyKind::kFlagWord, offsetof(Profile, ShowBits),
         kShowPack, 1),
    Flag("ShowPassworded", kSectionReport, kOldOptions, KeyKind::kFlagWord,
         offsetof(Profile, ShowBits), kShowPassworded, 1),
    Flag("ShowSuspision", kSectionReport, kOldOptions, KeyKind::kFlagWord,
         offsetof(Profile, ShowBits), kShowSuspicion, 1),
    Flag("ShowWarning", kSectionReport, kOldOptions, KeyKind::kFlagWord,
         offsetof(Profile, ShowBits), kShowWarning, 1),
    Flag("ShowCorrupted", kSectionReport, kOldOptions, KeyKind::kFlagWord,
         offsetof(Profile, ShowBits), kShowCorrupted, 1),
    Flag("ShowUnknown", kSectionReport, kOldOptions, KeyKind::kFlagWord,
         offsetof(Profile, ShowBits), kShowUnknown, 1),

    // [ActionWithInfected], [ActionWithSuspicion], [ActionWithCorrupted]
    ActionCopy("InfectedCopy", kActionInfected, kOldActions),
    ActionFolder("InfectedFolder", kActionInfected, kOldActions, "Infected"),
    Switch("CopyWithPath", ActionSection(kActionInfected), kOldActions,
           ActionOffset(kActionInfected, offsetof(ActionBlock, CopyWithPath)), 0),
    Switch("ChangeExt", ActionSection(kActionInfected), 0,
           ActionOffset(kActionInfected, offsetof(ActionBlock, ChangeExt)), 0),
    Text("NewExtension", ActionSection(kActionInfected), 0,
         ActionOffset(kActionInfected, offsetof(ActionBlock, NewExtension)), nullptr),
    TextField("ChownTo", ActionSection(kActionInfected), kOldActions,
              ActionOffset(kActionInfected, offsetof(ActionBlock, ChownTo)), kChownToSize, 40, ""),
    Mode("ChModTo", ActionSection(kActionInfected), kOldActions,
         ActionOffset(kActionInfected, offsetof(ActionBlock, ChModTo)), -1, WriteForm::kOctalOrNo),

    ActionCopy("SuspiciousCopy", kActionSuspicious, kOldActions),
    ActionFolder("SuspiciousFolder", kActionSuspicious, kOldActions, "Suspicious"),
    Switch("CopyWithPath", ActionSection(kActionSuspicious), 0,
           ActionOffset(kActionSuspicious, offsetof(ActionBlock, CopyWithPath)), 0),
    Switch("ChangeExt", ActionSection(kActionSuspicious), 0,
           ActionOffset(kActionSuspicious, offsetof(ActionBlock, ChangeExt)), 0),
    Text("NewExtension", ActionSection(kActionSuspicious), 0,
         ActionOffset(kActionSuspicious, offsetof(ActionBlock, NewExtension)), nullptr),
    TextField("ChownTo", ActionSection(kActionSuspicious), 0,
              ActionOffset(kActionSuspicious, offsetof(ActionBlock, ChownTo)), kChownToSize, 40,
              ""),
    Mode("ChModTo", ActionSection(kActionSuspicious), 0,
         ActionOffset(kActionSuspicious, offsetof(ActionBlock, ChModTo)), -1,
         WriteForm::kOctalOrNo),

    ActionCopy("CorruptedCopy", kActionCorrupted, 0),
    ActionFolder("CorruptedFolder", kActionCorrupted, 0, "Corrupted"),
    Switch("CopyWithPath", ActionSection(kActionCorrupted), 0,
           ActionOffset(kActionCorrupted, offsetof(ActionBlock, CopyWithPath)), 0),
    Switch("ChangeExt", ActionSection(kActionCorrupted), 0,
           ActionOffset(kActionCorrupted, offsetof(ActionBlock, ChangeExt)), 0),
    Text("NewExtension", ActionSection(kActionCorrupted), 0,
         ActionOffset(kActionCorrupted, offsetof(ActionBlock, NewExtension)), nullptr),
    TextField("ChownTo", ActionSection(kActionCorrupted), 0,
              ActionOffset(kActionCorrupted, offsetof(ActionBlock, ChownTo)), kChownToSize, 40, ""),
    Mode("ChModTo", ActionSection(kActionCorrupted), 0,
         ActionOffset(kActionCorrupted, offsetof(ActionBlock, ChModTo)), -1, WriteForm::kOctalOrNo),

    // [TempFiles]
    Switch("UseMemoryFiles", kSectionTempFiles, kOldOptions, offsetof(Profile, UseMemoryFiles), 0),
    Number("LimitForMemFiles", kSectionTempFiles, kOldOptions, offsetof(Profile, LimitForMemFiles),
           "%ld", -1),
    Number("MemFilesMaxSize", kSectionTempFiles, kOldOptions, offsetof(Profile, MemFilesMaxSize),
           "%ld", -1),
    // The default is the folder GetTempFolder chooses (SetProfileDefaults); paths stay within the
    // 512-byte buffers the programs keep them in.
    Text("TempPath", kSectionTempFiles, 0, offsetof(Profile, TempPath), nullptr, kTempPathSize - 1),

    // [Priority]; the old layout also takes them under [Customize].
    Service(Number("Father", kSectionPriority, kOldPriority | kOldCustomize,
                   offsetof(Profile, Father), "%ld", 0)),
    Service(Number("Child", kSectionPriority, kOldPriority | kOldCustomize,
                   offsetof(Profile, Child), "%ld", 0)),

    // [Socket]: what the service takes from its clients.
    Service(Number("LimitForSharedMemory", kSectionSocket, 0,
                   offsetof(Profile, LimitForSharedMemory), "%ld", kDefaultSharedMemoryLimitKb,
                   WriteForm::kNumber, -1, INT32_MAX)),

    // [Mail]
    Switch("SendMail", kSectionMail, kOldMail, offsetof(Profile, SendMail), 0),
    Switch("SendOnEach", kSectionMail, kOldMail, offsetof(Profile, SendOnEach), 1),
    Switch("SendAtEnd", kSectionMail, kOldMail, offsetof(Profile, SendAtEnd), 1),
    TextField("SendTo", kSectionMail, kOldMail, offsetof(Profile, SendTo), kMailNameSize, 40,
              "root"),
    TextField("CC", kSectionMail, kOldMail, offsetof(Profile, CC), kMailNameSize, 40, ""),

    // [Customize]. Sound is read here too, where the writer writes it.
    Switch("Sound", kSectionCustomize, kOldOptions, offsetof(Profile, Sound), 1),
    Switch("UpdateCheck", kSectionCustomize, 0, offsetof(Profile, UpdateCheck), 0),
    Number("UpdateInterval", kSectionCustomize, 0, offsetof(Profile, UpdateInterval), "%ld", 90),
    Flag("OtherMessages", kSectionCustomize, kOldCustomize, KeyKind::kFlagWord,
         offsetof(Profile, MessageBits), kOtherMessages, 1),
    Flag("RedundantMessage", kSectionCustomize, 0, KeyKind::kFlagWord,
         offsetof(Profile, MessageBits), kRedundantMessage, 0),
    Flag("DeleteAllMessage", kSectionCustomize, 0, KeyKind::kFlagWord,
         offsetof(Profile, MessageBits), kDeleteAllMessage, 0),
    Switch("ExitOnBadBases", kSectionCustomize, kOldCustomize, offsetof(Profile, ExitOnBadBases),
           1),
    Switch("UseExtendedExitCode", kSectionCustomize, kOldCustomize,
           offsetof(Profile, UseExtendedExitCode), 0),
    Switch("Verbose", kSectionCustomize, kOldCustomize, offsetof(Profile, Verbose), 0,
           WriteForm::kNotWritten),

    // Old layout only.
    LocText("List", kSectionNone, kOldLocation, offsetof(ScanLocation, Names), nullptr,
            WriteForm::kNotWritten),
    Switch("Color", kSectionNone, kOldMail | kOldMonitor, offsetof(Profile, Color), 0,
           WriteForm::kNotWritten),
};

constexpr std::size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// A drive name of another system ("C:" or "C:\"), which the writer leaves out when unflagged.
bool IsDriveName(const char* name) {
  // Each character is looked at only after the one before it has matched, so a short name is not
  // read past its terminator. "C:\dir" fails at the fourth character and counts as an ordinary
  // path.
  bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (!letter || name[1] != ':') return false;
  return name[2] == '\0' || (name[2] == '\\' && name[3] == '\0');
}

int FormatNames(const ScanLocation* location, char* buffer, std::size_t size) {
  std::size_t used = 0;
  buffer[0] = '\0';
  for (const LocationObject* o = location->FirstObject; o != nullptr; o = o->Next) {
    // The kind is in the low four bits; the higher ones are masked off so that they cannot upset
    // the comparisons.
    std::uint8_t kind = o->Flags & 0x0F;
    if (kind == 0 && IsDriveName(o->Name)) continue;
    const char* prefix = kind == kObjectSelected ? "*" : kind == kObjectExcluded ? "." : "";
    // The separator depends on what has been written and not on the position, so a drive name
    // skipped at the front leaves no leading ";".
    int n =
        std::snprintf(buffer + used, size - used, "%s%s%s", used == 0 ? "" : ";", prefix, o->Name);
    // snprintf returns the length it wanted without the terminator. With 10 bytes left, 9
    // characters fit and 10 do not, hence the >=.
    if (n < 0 || static_cast<std::size_t>(n) >= size - used) return -1;
    used += static_cast<std::size_t>(n);
  }
  return static_cast<int>(used);
}

}  // namespace

// The table has no end marker, so a loop over it is bounded by ProfileKeyCount.
const ProfileKey* ProfileKeys() { return kKeys; }

std::size_t ProfileKeyCount() { return kKeyCount; }

// Returns "" and not null for a section without a header, so the result can be joined to other
// text unchecked. The layout plays no part here.
const char* ProfileSectionHeader(ProfileSection section) {
  for (const SectionName& s : kSections) {
    if (s.section == section) return s.header;
  }
  return "";
}

// Compares the whole line, ignoring case: "[options]" is found, but "[Options]" with a blank or
// line end after it is not, so the caller has to trim first. A header of the other layout gives
// kSectionNone, the same as an unknown header or a line that is none.
ProfileSection FindProfileSection(const char* line, ProfileLayout layout) {
  if (line == nullptr || line[0] != '[') return kSectionNone;
  for (const SectionName& s : kSections) {
    bool in_layout = layout == ProfileLayout::kOld ? s.in_old : s.in_new;
    if (in_layout && strcasecmp(line, s.header) == 0) return s.section;
  }
  return kSectionNone;
}

// Looks at the section of the new layout and not at old_sections. The section is needed because
// ChangeExt and others occur once per action block; kSectionNone finds the rows for the old layout
// alone, List and Color. The name must not be null.
const ProfileKey* FindProfileKey(const char* name, ProfileSection section) {
  for (const ProfileKey& k : kKeys) {
    if (k.section == section && strcasecmp(k.name, name) == 0) return &k;
  }
  return nullptr;
}

// The result is a bare address, and key.kind tells the caller what type lies there. For
// kFirstLocation the `location` argument is ignored and the head of the profile's list is used.
void* ProfileKeyField(const ProfileKey& key, Profile& profile, ScanLocation* location) {
  char* base = nullptr;
  switch (key.target) {
    case KeyTarget::kProfile:
      base = reinterpret_cast<char*>(&profile);
      break;
    case KeyTarget::kLocation:
      base = reinterpret_cast<char*>(location);
      break;
    case KeyTarget::kFirstLocation:
      base = reinterpret_cast<char*>(profile.Groups);
      break;
  }
  // Null is tested before the offset is added; otherwise a missing group would yield a small
  // non-null address that callers take for a field.
  return base == nullptr ? nullptr : base + key.offset;
}

// Tries one line against one key. Returns 0 when the line is for another key or the field's group
// is missing; otherwise it passes on the parser's result, except for numbers, where a matching
// line gives 1.
int ApplyProfileKey(const ProfileKey& key, const char* line, Profile& profile,
                    ScanLocation* location) {
  // Has to come first: the kNumber case below returns 1 whatever its parser says, and would claim
  // the lines of other keys.
  if (MatchKey(key.name, line) == nullptr) return 0;
  void* field = ProfileKeyField(key, profile, location);
  if (field == nullptr) return 0;
  auto* byte = static_cast<std::uint8_t*>(field);
  switch (key.kind) {
    case KeyKind::kSwitch:
      return ParseBoolKey(key.name, line, byte);
    case KeyKind::kFlag:
      return ParseFlagKey(key.name, line, byte, static_cast<std::uint8_t>(key.bits));
    case KeyKind::kFlagWord: {
      // Flag keys of a word hold bits of its low byte only.
      std::uint32_t word;
      // ParseFlagKey works on a byte, so the low byte is split off by value, which is right in
      // either byte order. The bits of such a key must stay below 256, or the cast would lose
      // them; the highest in use is kShowUnknown, 64.
      std::memcpy(&word, field, sizeof(word));
      auto low = static_cast<std::uint8_t>(word & 0xFF);
      int result = ParseFlagKey(key.name, line, &low, static_cast<std::uint8_t>(key.bits));
      // Puts the byte back under the untouched upper 24 bits.
      word = (word & ~0xFFu) | low;
      std::memcpy(field, &word, sizeof(word));
      return result;
    }
    case KeyKind::kDigit:
      return ParseDigitKey(key.name, line, byte, static_cast<int>(key.bits));
    case KeyKind::kNumber: {
      std::int32_t number;
      // Starts from the present value, so if the parser leaves `number` alone, the field gets back
      // what it held.
      std::memcpy(&number, field, sizeof(number));
      ParseNumberKey(key.name, line, &number, key.format, key.minimum, key.maximum);
      std::memcpy(field, &number, sizeof(number));
      return 1;
    }
    case KeyKind::kText: {
      auto* text = static_cast<char**>(field);
      // TempPath and UserReportName have a limit, 511 characters each.
      if (key.limit != 0) return ParseStringKeyMax(key.name, line, text, key.limit);
      return ParseStringKey(key.name, line, text);
    }
    case KeyKind::kTextField:
      return ParseTextKey(key.name, line, static_cast<char*>(field), key.field_size, key.limit);
  }
  return 0;
}

// Returns -1 when a default text could not be stored and 0 otherwise, also when the key belongs to
// a group and there is none. A group therefore has to be in place before its defaults, and before
// that of Symlinks, can take effect.
int ApplyProfileKeyDefault(const ProfileKey& key, Profile& profile, ScanLocation* location) {
  void* field = ProfileKeyField(key, profile, location);
  if (field == nullptr) return 0;
  auto* byte = static_cast<std::uint8_t*>(field);
  switch (key.kind) {
    case KeyKind::kSwitch:
    case KeyKind::kDigit:
      *byte = static_cast<std::uint8_t>(key.default_value);
      return 0;
    // Touches the key's own bits alone, as other keys share the byte: with ReportFlags at 3, the
    // default 0 of Report gives 3 & ~1 = 2 and UseSysLog stays on.
    case KeyKind::kFlag:
      *byte = static_cast<std::uint8_t>(key.default_value != 0 ? (*byte | key.bits)
                                                               : (*byte & ~key.bits));
      return 0;
    case KeyKind::kFlagWord: {
      std::uint32_t word;
      std::memcpy(&word, field, sizeof(word));
      // From a zero word, the seven Show rows together build 2 + 4 + 8 + 16 + 32 + 64 = 126, all
      // but kShowOk.
      word = key.default_value != 0 ? (word | key.bits) : (word & ~key.bits);
      std::memcpy(field, &word, sizeof(word));
      return 0;
    }
    case KeyKind::kNumber:
      std::memcpy(field, &key.default_value, sizeof(std::int32_t));
      return 0;
    case KeyKind::kText: {
      auto* text = static_cast<char**>(field);
      *text = ReplaceString(*text, key.default_text, false);
      // A null pointer is a failure only if there was a text to store; for NewExtension and
      // TempPath, whose default is null, it is the expected result.
      return (key.default_text != nullptr && *text == nullptr) ? -1 : 0;
    }
    case KeyKind::kTextField:
      // snprintf cuts a default that is too long and still terminates it within the field.
      std::snprintf(static_cast<char*>(field), key.field_size, "%s",
                    key.default_text != nullptr ? key.default_text : "");
      return 0;
  }
  return 0;
}

// Works in two steps, because one kind can have several written forms: the first switch loads the
// raw value by kind, the second turns it into text by write form. Returns the length without the
// terminator, or -1 when there is no room, no field or no written form. After -1 the buffer may be
// untouched or hold a cut text, so go by the result.
int FormatProfileKeyValue(const ProfileKey& key, Profile& profile, ScanLocation* location,
                          char* buffer, std::size_t size) {
  // FormatNames writes its first byte unasked, so a size of 0 has to be turned away here.
  if (buffer == nullptr || size == 0 || key.write == WriteForm::kNotWritten) return -1;
  const void* field = ProfileKeyField(key, profile, location);
  if (field == nullptr) return -1;
  // Bytes and flag words go into `value`; `number` is signed so that -1 keeps its meaning. Texts
  // are fetched later, straight from the field.
  std::uint32_t value = 0;
  std::int32_t number = 0;
  switch (key.kind) {
    case KeyKind::kSwitch:
    case KeyKind::kFlag:
    case KeyKind::kDigit:
      value = *static_cast<const std::uint8_t*>(field);
      break;
    case KeyKind::kFlagWord:
      std::memcpy(&value, field, sizeof(value));
      break;
    case KeyKind::kNumber:
      std::memcpy(&number, field, sizeof(number));
      break;
    case KeyKind::kText:
    case KeyKind::kTextField:
      break;
  }
  int n = -1;
  switch (key.write) {
    case WriteForm::kYesNo: {
      // A flag is on when all of its bits are set, a switch when its byte is anything but 0.
      bool on = key.kind == KeyKind::kFlag || key.kind == KeyKind::kFlagWord
                    ? (value & key.bits) == key.bits
                    : value != 0;
      n = std::snprintf(buffer, size, "%s", on ? "Yes" : "No");
      break;
    }
    case WriteForm::kNumber:
      if (key.kind == KeyKind::kNumber) {
        // The format string of the row decides the base: RepCreateFlag, 0644 or 420 in decimal, is
        // written as "644", while ReportFileSize comes out in decimal.
        bool octal = std::strcmp(key.format, "%lo") == 0;
        n = octal ? std::snprintf(buffer, size, "%" PRIo32, static_cast<std::uint32_t>(number))
                  : std::snprintf(buffer, size, "%" PRId32, number);
      } else {
        // Moves the masked bits down to the lowest bit of the mask, so that a field in the middle
        // of a byte is written from 0 up: bits 0x0C give shift 2, and a value of 0x08 becomes "2".
        // The test for 0 keeps the loop from running on without end when a row has no bits.
        unsigned shift = 0;
        while (key.bits != 0 && ((key.bits >> shift) & 1u) == 0) ++shift;
        n = std::snprintf(buffer, size, "%u", (value & key.bits) >> shift);
      }
      break;
    // Only -1 is "No". Mode 0 is a real mode and is written as "0", and 0755 as "755".
    case WriteForm::kOctalOrNo:
      n = number == -1
              ? std::snprintf(buffer, size, "No")
              : std::snprintf(buffer, size, "%" PRIo32, static_cast<std::uint32_t>(number));
      break;
    case WriteForm::kText: {
      // A kText field holds a pointer to the characters, a kTextField the characters themselves,
      // so one is dereferenced and the other is not.
      const char* text = key.kind == KeyKind::kText ? *static_cast<char* const*>(field)
                                                    : static_cast<const char*>(field);
      n = std::snprintf(buffer, size, "%s", text != nullptr ? text : "");
      break;
    }
    // The upper half of InfectedAction carries what kDisinfCode reads below, so it is cut off
    // here: 0x21 is written as "1".
    case WriteForm::kLowNibble:
      n = std::snprintf(buffer, size, "%u", value & 0x0F);
      break;
    case WriteForm::kDisinfCode: {
      // The writer takes IfDisinfImpossible back from the derived nibble of InfectedAction.
      std::uint8_t action = location != nullptr ? location->InfectedAction : 0;
      // The first bit found decides, in the order 0x10, 0x20, 0x40: 0x21 gives "3", and 0x30 gives
      // "0" although 0x20 is set too. With none of them set the result is "1", the default of
      // IfDisinfImpossible.
      const char* digit = (action & 0x10) != 0   ? "0"
                          : (action & 0x20) != 0 ? "3"
                          : (action & 0x40) != 0 ? "2"
                                                 : "1";
      n = std::snprintf(buffer, size, "%s", digit);
      break;
    }
    case WriteForm::kNamesList:
      // Returned directly, since FormatNames has already checked the length against the size.
      return location != nullptr ? FormatNames(location, buffer, size) : -1;
    case WriteForm::kNotWritten:
      return -1;
  }
  // A result equal to the size means that the last character was lost to the terminator; a
  // shortened value is reported as a failure so that it is not taken for the real one.
  if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
  return n;
}
