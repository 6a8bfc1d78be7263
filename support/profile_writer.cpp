#include "support/profile_writer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "support/atomic_file.h"
#include "support/fd_io.h"
#include "support/key_parsers.h"
#include "support/location.h"
#include "support/profile_keys.h"
#include "support/profile_reader.h"
#include "support/text_file.h"
#include "support/unique_fd.h"

namespace {

// One section of the file: its header line (empty for the lines before the first header) and its
// lines, as they were, without line ends and without empty lines.
struct Section {
  std::string header;
  std::vector<std::string> lines;
};

// One [Object] section to write: the merged objects of equal groups, and the group whose settings
// it carries.
struct MergedGroup {
  ScanLocation* settings;
  std::vector<const LocationObject*> objects;
};

// Sections whose keys are only updated where the file has them: the configuration program does not
// edit them, but the value it read must not be overridden by a line it left behind.
constexpr ProfileSection kUpdatedSections[] = {kSectionSocket};

constexpr ProfileSection kWrittenSections[] = {
    kSectionOptions,
    kSectionReport,
    kSectionActionWithInfected,
    kSectionActionWithSuspicion,
    kSectionActionWithCorrupted,
    kSectionTempFiles,
    kSectionPriority,
    kSectionMail,
    kSectionCustomize,
};

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

bool IsHeaderLine(const std::string& line) { return *SkipBlanks(line.c_str()) == '['; }

ProfileSection SectionOf(const Section& section) {
  if (section.header.empty()) return kSectionNone;
  return FindProfileSection(SkipBlanks(section.header.c_str()), ProfileLayout::kNew);
}

// Sections of the old layout, which a new-layout file must not hold next to [Report].
bool IsOldLayoutSection(const Section& section) {
  const char* header = SkipBlanks(section.header.c_str());
  for (const char* old : {"[Location]", "[Actions]"}) {
    if (strncasecmp(header, old, std::strlen(old)) == 0) return true;
  }
  return false;
}

// Splits the text as the readers do: at every CR, LF and NUL, empty lines vanish (a NUL byte is
// not written back: the file then holds what was read).
std::vector<Section> SplitSections(const std::string& text) {
  static const std::string kLineEnds("\r\n\0", 3);
  std::vector<Section> sections(1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(kLineEnds, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      std::string line = text.substr(start, end - start);
      if (IsHeaderLine(line)) {
        sections.push_back(Section{std::move(line), {}});
      } else {
        sections.back().lines.push_back(std::move(line));
      }
    }
    start = end + 1;
  }
  return sections;
}

std::string JoinSections(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& s : sections) {
    if (!s.header.empty()) {
      if (!out.empty()) out += "\r\n";
      out += s.header;
      out += "\r\n";
    }
    for (const std::string& line : s.lines) {
      out += line;
      out += "\r\n";
    }
  }
  return out;
}

// Whether a section names objects (a Names line with an item), so that the reader makes a group
// with objects from it.
bool SectionNamesObjects(const Section& section) {
  for (const std::string& line : section.lines) {
    const char* value = MatchKey("Names", SkipBlanks(line.c_str()));
    if (value != nullptr && value[std::strspn(value, "; \t")] != '\0') return true;
  }
  return false;
}

// Sets the key in the sections: the last line the readers would take for it is replaced (an empty
// value also replaces the earlier ones, which the readers would take instead); without such a
// line the key is added to the last section.
void SetKey(std::vector<Section*>& sections, const char* key, const std::string& value) {
  std::string line = std::string(key) + "=" + value;
  bool replaced = false;
  for (auto s = sections.rbegin(); s != sections.rend(); ++s) {
    auto& lines = (*s)->lines;
    for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
      if (MatchKey(key, SkipBlanks(l->c_str())) == nullptr) continue;
      if (!replaced || value.empty()) *l = line;
      replaced = true;
      if (!value.empty()) return;
    }
  }
  if (!replaced) sections.back()->lines.push_back(line);
}

bool IsDriveName(const char* name) {
  bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (!letter || name[1] != ':') return false;
  return name[2] == '\0' || (name[2] == '\\' && name[3] == '\0');
}

// The prefix of an object in a Names value. A mark is set, never both: selected wins.
const char* MarkPrefix(std::uint8_t flags) {
  if ((flags & kObjectSelected) != 0) return "*";
  if ((flags & kObjectExcluded) != 0) return ".";
  return "";
}

int NamesValue(const MergedGroup& group, std::string* value, std::string* problem) {
  value->clear();
  for (const LocationObject* o : group.objects) {
    std::uint8_t mark = o->Flags & (kObjectSelected | kObjectExcluded);
    if (mark == 0 && IsDriveName(o->Name)) continue;
    if (!ProfileObjectNameFits(o->Name, mark)) {
      *problem = std::string("the object name \"") + o->Name +
                 "\" cannot be stored in a profile (blanks, \";\" or a leading mark)";
      return kWriteProfileFailed;
    }
    if (!value->empty()) *value += ";";
    *value += MarkPrefix(o->Flags);
    *value += o->Name;
  }
  return kWriteProfileOk;
}

int KeyValue(const ProfileKey& key, Profile& profile, ScanLocation* location, std::string* value,
             std::string* problem) {
  if (key.kind == KeyKind::kText && key.write == WriteForm::kText) {
    const char* text = *static_cast<char* const*>(ProfileKeyField(key, profile, location));
    *value = text != nullptr ? text : "";
  } else {
    char buffer[128];
    if (FormatProfileKeyValue(key, profile, location, buffer, sizeof buffer) < 0) {
      *problem = std::string("the value of ") + key.name + " cannot be written";
      return kWriteProfileFailed;
    }
    *value = buffer;
  }
  if (value->find_first_of("\r\n") != std::string::npos ||
      (key.limit != 0 && value->size() > key.limit)) {
    *problem = std::string("the value of ") + key.name + " cannot be stored in a profile";
    return kWriteProfileFailed;
  }
  return kWriteProfileOk;
}

// Equal groups merged, on copies: the order of first appearance, each object with each mark once.
std::vector<MergedGroup> MergeGroups(ScanLocation* groups) {
  std::vector<ScanLocation*> all;
  for (ScanLocation* g = groups; g != nullptr; g = g->Next) all.push_back(g);
  std::vector<bool> taken(all.size(), false);
  std::vector<MergedGroup> merged;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (taken[i] || all[i]->FirstObject == nullptr) continue;
    MergedGroup m{all[i], {}};
    for (std::size_t j = i; j < all.size(); ++j) {
      if (taken[j] || all[j]->FirstObject == nullptr) continue;
      if (j != i && CompareLocation(all[i], all[j]) != 1) continue;
      taken[j] = true;
      for (const LocationObject* o = all[j]->FirstObject; o != nullptr; o = o->Next) {
        bool seen = false;
        for (const LocationObject* k : m.objects) {
          seen = seen || (std::strcmp(k->Name, o->Name) == 0 &&
                          std::strcmp(MarkPrefix(k->Flags), MarkPrefix(o->Flags)) == 0);
        }
        if (!seen) m.objects.push_back(o);
      }
    }
    merged.push_back(std::move(m));
  }
  return merged;
}

// A line the reader of an [Object] section takes for one of its keys.
bool IsOwnedObjectLine(const std::string& line) {
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    if (keys[i].section == kSectionObject && MatchKey(keys[i].name, SkipBlanks(line.c_str()))) {
      return true;
    }
  }
  return false;
}

int WriteObjectSection(Section& section, const MergedGroup& group, Profile& profile,
                       std::string* problem) {
  std::vector<Section*> target{&section};
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    const ProfileKey& key = keys[i];
    if (key.section != kSectionObject || key.write == WriteForm::kNotWritten) continue;
    std::string value;
    int rc = key.write == WriteForm::kNamesList
                 ? NamesValue(group, &value, problem)
                 : KeyValue(key, profile, group.settings, &value, problem);
    if (rc != kWriteProfileOk) return rc;
    SetKey(target, key.name, value);
  }
  return kWriteProfileOk;
}

// The object names (marks taken off) of a section's Names lines.
std::vector<std::string> SectionObjectNames(const Section& section) {
  std::vector<std::string> names;
  for (const std::string& line : section.lines) {
    const char* value = MatchKey("Names", SkipBlanks(line.c_str()));
    if (value == nullptr) continue;
    (void)ForEachNamesItem(
        value,
        [](const char* name, std::uint8_t, void* context) {
          static_cast<std::vector<std::string>*>(context)->push_back(name);
          return 0;
        },
        &names);
  }
  return names;
}

bool GroupHolds(const MergedGroup& group, const std::vector<std::string>& names) {
  for (const LocationObject* o : group.objects) {
    for (const std::string& name : names) {
      if (name == o->Name) return true;
    }
  }
  return false;
}

int WriteObjectSections(std::vector<Section>& sections, Profile& profile, std::string* problem) {
  std::vector<MergedGroup> merged = MergeGroups(profile.Groups);
  std::vector<std::size_t> carrying;
  std::size_t insert_at = sections.size();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (SectionOf(sections[i]) != kSectionObject) continue;
    insert_at = i + 1;
    if (SectionNamesObjects(sections[i])) carrying.push_back(i);
  }
  // Each group is written into the section its objects came from, so that the lines the writer
  // does not own stay with their location: the first section not yet taken that names one of the
  // group's objects; a group of new objects gets a new section.
  std::vector<std::vector<std::string>> names;
  for (std::size_t i : carrying) names.push_back(SectionObjectNames(sections[i]));
  std::vector<int> owner(carrying.size(), -1);
  std::vector<Section> fresh;
  for (std::size_t n = 0; n < merged.size(); ++n) {
    std::size_t k = 0;
    while (k < carrying.size() && (owner[k] >= 0 || !GroupHolds(merged[n], names[k]))) ++k;
    Section* target = nullptr;
    if (k < carrying.size()) {
      owner[k] = static_cast<int>(n);
      target = &sections[carrying[k]];
    } else {
      fresh.push_back(Section{ProfileSectionHeader(kSectionObject), {}});
      target = &fresh.back();
    }
    int rc = WriteObjectSection(*target, merged[n], profile, problem);
    if (rc != kWriteProfileOk) return rc;
  }
  // Sections no group took, from the back so that the indices stay valid: a location deleted in
  // the editor takes its whole section with it; a section whose objects were merged into another
  // group's loses the keys the writer owns and keeps the lines of others (it gives a group without
  // objects), or goes when none are left.
  for (std::size_t k = carrying.size(); k-- > 0;) {
    if (owner[k] >= 0) continue;
    bool merged_away = false;
    for (const MergedGroup& group : merged)
      merged_away = merged_away || GroupHolds(group, names[k]);
    Section& gone = sections[carrying[k]];
    if (merged_away) std::erase_if(gone.lines, IsOwnedObjectLine);
    if (!merged_away || gone.lines.empty()) {
      sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(carrying[k]));
      if (carrying[k] < insert_at) --insert_at;
    }
  }
  sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(insert_at),
                  std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  return kWriteProfileOk;
}

bool HasKeyLine(const std::vector<Section*>& sections, const char* key) {
  for (const Section* s : sections) {
    for (const std::string& line : s->lines) {
      if (MatchKey(key, SkipBlanks(line.c_str())) != nullptr) return true;
    }
  }
  return false;
}

int WriteSectionKeys(std::vector<Section>& sections, ProfileSection kind, bool only_present,
                     Profile& profile, std::string* problem) {
  const ProfileKey* keys = ProfileKeys();
  std::vector<Section*> targets;
  for (Section& s : sections) {
    if (SectionOf(s) == kind) targets.push_back(&s);
  }
  if (targets.empty()) {
    if (only_present) return kWriteProfileOk;
    sections.push_back(Section{ProfileSectionHeader(kind), {}});
    targets.push_back(&sections.back());
  }
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    const ProfileKey& key = keys[i];
    if (key.section != kind || key.write == WriteForm::kNotWritten) continue;
    if (only_present && !HasKeyLine(targets, key.name)) continue;
    std::string value;
    int rc = KeyValue(key, profile, profile.Groups, &value, problem);
    if (rc != kWriteProfileOk) return rc;
    SetKey(targets, key.name, value);
  }
  return kWriteProfileOk;
}

int WriteOtherSections(std::vector<Section>& sections, Profile& profile, std::string* problem) {
  for (ProfileSection kind : kUpdatedSections) {
    int rc = WriteSectionKeys(sections, kind, true, profile, problem);
    if (rc != kWriteProfileOk) return rc;
  }
  for (ProfileSection kind : kWrittenSections) {
    int rc = WriteSectionKeys(sections, kind, false, profile, problem);
    if (rc != kWriteProfileOk) return rc;
  }
  return kWriteProfileOk;
}

// Follows symbolic links from `path` to the name that is really written: the last link's target
// (which need not exist yet). False for a loop or a link that cannot be read.
bool ResolveWrittenName(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = current;
      return true;
    }
    std::vector<char> link(PATH_MAX + 1);
    ssize_t n = readlink(current.c_str(), link.data(), PATH_MAX);
    if (n <= 0) return false;
    std::string next(link.data(), static_cast<std::size_t>(n));
    if (next[0] != '/') {
      std::size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  return false;
}

// ReadOldText's result for a name that is not a regular file (its type in `*type`).
constexpr int kOldTextNotFile = -1;

// What a file of the type `mode` is, for a message.
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// The old text of the profile: empty when there is no file yet. Returns 0, errno, or
// kOldTextNotFile (the file's type then in `*type`).
int ReadOldText(const std::string& name, bool follow_link, std::string* text, mode_t* type) {
  text->clear();
  UniqueFd fd(
      open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW)));
  if (!fd.Valid()) {
    if (errno == ENOENT || (!follow_link && errno == ELOOP)) return 0;
    return errno;
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) {
    *type = st.st_mode;
    return kOldTextNotFile;
  }
  if (st.st_size > kMaxConfigFileSize) return EFBIG;
  text->resize(static_cast<std::size_t>(st.st_size));
  long got = ReadFull(fd.Get(), text->data(), text->size());
  if (got < 0) return errno;
  text->resize(static_cast<std::size_t>(got));
  return 0;
}

// Writes `text` over the open file `fd` from its start, cuts the file to the text's length, syncs
// it and reads it back. Returns 0, or the errno of the step that failed (EIO when the text read
// back differs).
int PutWholeText(int fd, const std::string& text) {
  if (lseek(fd, 0, SEEK_SET) != 0) return errno;
  if (int rc = WriteAll(fd, text.data(), text.size()); rc != 0) return rc;
  if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
  if (fsync(fd) != 0) return errno;
  std::string back(text.size() + 1, '\0');
  if (lseek(fd, 0, SEEK_SET) != 0) return errno;
  long got = ReadFull(fd, back.data(), back.size());
  if (got < 0) return errno;
  back.resize(static_cast<std::size_t>(got));
  return back == text ? 0 : EIO;
}

// How an in-place write ended.
struct InPlaceResult {
  int error = 0;         // 0, or the errno of the failure
  bool opened = false;   // the file could be opened for writing
  bool restored = true;  // after a failure: the old text is back
};

// Writes `new_text` into the file `name` itself, for a file its folder does not let this user
// replace (a folder only root may write, a file of another owner in a shared folder). The file
// must still hold `old_text`, from which the new text was built. The whole text is written
// through the file's own descriptor, cut to length, synced and read back; on any failure the old
// text is put back the same way.
InPlaceResult WriteInPlace(const std::string& name, const std::string& old_text,
                           const std::string& new_text) {
  InPlaceResult result;
  UniqueFd fd(open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Valid()) {
    result.error = errno;
    return result;
  }
  result.opened = true;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.error = EINVAL;
    return result;
  }
  // A file with another name could be any file its owner has: it is not written through.
  if (st.st_nlink != 1) {
    result.error = EMLINK;
    return result;
  }
  std::string now(old_text.size() + 1, '\0');
  long got = ReadFull(fd.Get(), now.data(), now.size());
  if (got < 0 || static_cast<std::size_t>(got) != old_text.size() ||
      now.compare(0, old_text.size(), old_text) != 0) {
    // Another program changed the file since it was read: its text is not overwritten.
    result.error = got < 0 ? errno : ESTALE;
    return result;
  }
  result.error = PutWholeText(fd.Get(), new_text);
  if (result.error != 0) result.restored = PutWholeText(fd.Get(), old_text) == 0;
  return result;
}

// Why the replace through a new file in the folder was not possible.
std::string ReplaceProblem(int code, int error) {
  std::string why;
  switch (code) {
    case kAtomicFileFolderFailed:
      why = "its folder cannot be opened";
      break;
    case kAtomicFileCreateFailed:
      why = "its folder does not take new files";
      break;
    case kAtomicFileAttributesFailed:
      why = "a new file cannot be given the file's owner and mode";
      break;
    default:
      why = "the file cannot be replaced";
      break;
  }
  if (error != 0) why += std::string(" (") + std::strerror(error) + ")";
  return why;
}

std::string WorkingFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  return getcwd(buffer.data(), buffer.size()) != nullptr ? buffer.data() : "?";
}

}  // namespace

bool ProfileObjectNameFits(const char* name, std::uint8_t flags) {
  if (name == nullptr || name[0] == '\0') return false;
  // A tab separates no items, so a name may hold one; only at the start of the value would the
  // readers skip it, and a marked name starts with its mark.
  if (std::strpbrk(name, " ;\r\n") != nullptr) return false;
  bool marked = (flags & (kObjectSelected | kObjectExcluded)) != 0;
  if (!marked && (name[0] == '*' || name[0] == '.' || name[0] == '\t')) return false;
  // Readers cut a trailing "/" from longer items: such a name would come back changed.
  std::size_t item_length = std::strlen(name) + (marked ? 1 : 0);
  if (name[item_length - (marked ? 2 : 1)] == '/' && item_length > (marked ? 4u : 3u)) return false;
  return true;
}

std::string ProfileFileName(const char* name) {
  std::string file = name != nullptr ? name : "";
  std::size_t dot = file.rfind('.');
  std::size_t slash = file.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) file += ".prf";
  return file;
}

int BuildProfileText(const std::string& old_text, Profile& profile, std::string* out,
                     std::string* problem) {
  std::vector<Section> sections = SplitSections(old_text);
  std::erase_if(sections, IsOldLayoutSection);
  int rc = WriteObjectSections(sections, profile, problem);
  if (rc == kWriteProfileOk) rc = WriteOtherSections(sections, profile, problem);
  if (rc != kWriteProfileOk) return rc;
  std::string text = JoinSections(sections);
  // Text the writer keeps (a comment, a value) could name both layouts' sections; readers would
  // then refuse the whole profile.
  if (DetectProfileLayout(text.c_str()) != ProfileLayout::kNew) {
    *problem = "its text would name sections of both profile layouts";
    return kWriteProfileFailed;
  }
  *out = std::move(text);
  return kWriteProfileOk;
}

int WriteProfile(const char* path, Profile& profile, const WriteProfileOptions& options,
                 std::string* written, std::string* message) {
  std::string name = ProfileFileName(path);
  if (written != nullptr) *written = name;
  std::string target = name;
  std::string discard;
  std::string& why = message != nullptr ? *message : discard;
  char text[1024];
  std::snprintf(text, sizeof text, kCannotOpenProfileFormat, name.c_str(), WorkingFolder().c_str());
  if (options.follow_link && !ResolveWrittenName(name, &target)) {
    why = text;
    return kWriteProfileCannotOpen;
  }
  std::string old_text;
  mode_t type = 0;
  if (int error = ReadOldText(target, options.follow_link, &old_text, &type); error != 0) {
    why = std::string(text) + " (" +
          (error == kOldTextNotFile ? std::string("it is ") + KindOfFile(type) + ", not a profile"
                                    : std::strerror(error)) +
          ")";
    return kWriteProfileCannotOpen;
  }
  // A file this user may not write is not replaced, although the folder would let a new file
  // take its place: its mode says it is not to be changed.
  if (options.keep_read_only && access(target.c_str(), F_OK) == 0 &&
      faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    why = std::string(text) + " (" + std::strerror(error) +
          (error == EACCES ? ": the file may not be written)" : ")");
    return kWriteProfileCannotOpen;
  }
  std::string new_text;
  std::string problem;
  if (BuildProfileText(old_text, profile, &new_text, &problem) != kWriteProfileOk) {
    why = "Cannot write file " + name + ": " + problem;
    return kWriteProfileFailed;
  }
  errno = 0;
  int replaced = ReplaceFileAtomically(target.c_str(), new_text, options.create_mode);
  int replace_error = errno;
  if (replaced == kAtomicFileOk) return kWriteProfileOk;
  struct stat st;
  bool is_file = lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  bool folder_refused =
      replaced == kAtomicFileFolderFailed || replaced == kAtomicFileCreateFailed ||
      replaced == kAtomicFileAttributesFailed || replaced == kAtomicFileRenameFailed;
  if (replaced == kAtomicFileNotFile) {
    why = std::string(text) + " (it is " +
          (lstat(target.c_str(), &st) == 0 ? KindOfFile(st.st_mode) : "not a regular file") +
          ", not a profile)";
    return kWriteProfileCannotOpen;
  }
  if (!folder_refused) {
    why = "Cannot write file " + name + ": " +
          (replace_error != 0 ? std::strerror(replace_error) : "the new text cannot be stored") +
          "; the file is left as it was";
    return kWriteProfileFailed;
  }
  if (!is_file || !options.in_place) {
    why = std::string(text) + " (" + ReplaceProblem(replaced, replace_error) + ")";
    return kWriteProfileCannotOpen;
  }
  // The folder does not let this user put a new file in the old one's place, but the file itself
  // may be writable: it is written in place.
  InPlaceResult in_place = WriteInPlace(target, old_text, new_text);
  if (in_place.error == 0) return kWriteProfileOk;
  if (!in_place.opened) {
    why = "Cannot write file " + name + ": " + ReplaceProblem(replaced, replace_error) +
          ", and the file cannot be opened for writing (" + std::strerror(in_place.error) + ")";
    return kWriteProfileCannotOpen;
  }
  if (in_place.error == ESTALE) {
    why = "Cannot write file " + name +
          ": another program changed it while it was saved; the file is left as it was";
    return kWriteProfileFailed;
  }
  why = "Cannot write file " + name + ": " + std::strerror(in_place.error) +
        (in_place.restored ? "; the file is left as it was"
                           : "; its old text could not be put back either");
  return kWriteProfileFailed;
}
