/*
 * Reads, edits and writes text made of bracketed sections with "key=value" lines. The text is cut
 * into lines and grouped under headers, and the lookups and edits work on those lines as they
 * stand, so a line that nobody understands survives a rewrite in its place. Keys and headers match
 * without regard to case, record names exactly, and a lookup takes the first match. A File value
 * is a record of its own, which ParseFileRecord splits into typed fields and FormatFileRecord
 * joins again. A found section is a pointer into the document and holds only until the list of
 * sections changes.
 */
#include "installer/install_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "support/text_helpers.h"

namespace {

// Only a space: leading tabs are kept (trailing ones are trimmed).
bool IsSpace(char c) { return c == ' '; }

std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsHeader(std::string_view line) { return !line.empty() && line[0] == '['; }

// The key of a line up to "=" with trailing blanks dropped; empty when the line holds no "=".
std::string_view LineKey(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return TrimTrailingBlanks(line.substr(0, eq));
}

// The fields of a File= value: cut at TAB, CR and LF, runs counting as one.
std::vector<std::string_view> RecordFields(std::string_view value) {
  // An empty field leaves no entry and moves the later ones forward: "a", two TABs and "b" give
  // two fields, not three. Fields are read by position, so an absent value needs a word such as
  // None in its place.
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == '\t' || value[i] == '\r' || value[i] == '\n')) ++i;
    if (i >= value.size()) break;
    const std::size_t start = i;
    while (i < value.size() && value[i] != '\t' && value[i] != '\r' && value[i] != '\n') ++i;
    fields.push_back(value.substr(start, i - start));
  }
  return fields;
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::vector<std::string> SplitInstallLines(std::string_view text) {
  // CR and LF both end a line and runs of them count once, so files with either line ending read
  // alike and empty lines are dropped. A line of blanks only is kept.
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    lines.emplace_back(text.substr(start, i - start));
  }
  return lines;
}

InstallDocument ParseInstallDocument(std::string_view text) {
  InstallDocument document;
  for (std::string& line : SplitInstallLines(text)) {
    // The first character alone makes a header: with a space before its bracket the line belongs
    // to the section above, or to the preamble when there is none yet.
    if (IsHeader(line)) {
      document.sections.push_back(InstallSection{.header = std::move(line), .lines = {}});
    } else if (document.sections.empty()) {
      document.preamble.push_back(std::move(line));
    } else {
      document.sections.back().lines.push_back(std::move(line));
    }
  }
  return document;
}

std::string FormatInstallDocument(const InstallDocument& document) {
  std::string text;
  for (const std::string& line : document.preamble) text.append(line).push_back('\n');
  for (const InstallSection& section : document.sections) {
    // The empty line between sections is dropped again by SplitInstallLines, so reading and
    // writing a file repeatedly doesn't make it grow.
    if (!text.empty()) text.push_back('\n');
    text.append(section.header).push_back('\n');
    for (const std::string& line : section.lines) text.append(line).push_back('\n');
  }
  return text;
}

const InstallSection* FindInstallSection(const InstallDocument& document, std::string_view header) {
  // Headers are stored as whole lines, so the one asked for must include its brackets.
  const std::string_view wanted = TrimTrailingBlanks(header);
  for (const InstallSection& section : document.sections) {
    if (EqualsNoCase(TrimTrailingBlanks(section.header), wanted)) return &section;
  }
  return nullptr;
}

InstallSection* FindInstallSection(InstallDocument& document, std::string_view header) {
  // The cast to const selects the other overload; without it this function would call itself
  // forever. Taking const off the result is allowed because the caller's document is not const.
  return const_cast<InstallSection*>(
      FindInstallSection(static_cast<const InstallDocument&>(document), header));
}

namespace {

// KeyLineValue without a copy: the value inside `line`, or none.
std::optional<std::string_view> KeyLineView(std::string_view key, std::string_view line) {
  if (!StartsWithNoCase(line, key)) return std::nullopt;
  std::string_view rest = SkipBlanks(line.substr(key.size()));
  // Only spaces may stand between key and "=", which keeps a longer key from matching: for "File",
  // the line "Files=x" leaves "s=x" and is refused. A line "File=" does match and gives an empty
  // value, which differs from no value.
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  return SkipBlanks(rest.substr(1));
}

}  // namespace

std::optional<std::string> KeyLineValue(std::string_view key, std::string_view line) {
  const std::optional<std::string_view> value = KeyLineView(key, line);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> SectionValue(const InstallDocument& document, std::string_view header,
                                        std::string_view key) {
  const InstallSection* section = FindInstallSection(document, header);
  if (section == nullptr) return std::nullopt;
  for (const std::string& line : section->lines) {
    if (std::optional<std::string> value = KeyLineValue(key, line)) return value;
  }
  return std::nullopt;
}

std::string_view FileRecordName(std::string_view value) {
  value = SkipBlanks(value);
  return value.substr(0, value.find('\t'));
}

void SetSectionKey(InstallDocument& document, std::string_view header, std::string_view key,
                   std::string_view value, int mode) {
  std::string line;
  line.append(key).append("=").append(value);
  InstallSection* section = FindInstallSection(document, header);
  if (section == nullptr) {
    document.sections.push_back(InstallSection{.header = std::string(header), .lines = {line}});
    return;
  }
  const bool record = EqualsNoCase(key, "File");
  const std::string_view name = FileRecordName(value);
  for (std::string& existing : section->lines) {
    const std::optional<std::string_view> old = KeyLineView(key, existing);
    if (!old) continue;
    // A section holds many File lines, so in this mode one is replaced only when it records the
    // same name, and a new name is appended. Other keys, and File in other modes, overwrite the
    // first line with that key, which keeps its position.
    if (record && mode == kSetKeyReplaceSameName && FileRecordName(*old) != name) continue;
    existing = line;
    return;
  }
  section->lines.push_back(std::move(line));
}

bool RemoveFileRecord(InstallDocument& document, std::string_view header, std::string_view name) {
  InstallSection* section = FindInstallSection(document, header);
  if (section == nullptr) return false;
  for (auto it = section->lines.begin(); it != section->lines.end(); ++it) {
    const std::optional<std::string_view> value = KeyLineView("File", *it);
    if (value && FileRecordName(*value) == name) {
      // Erasing invalidates the iterator, so the loop ends here; a second record of the same name
      // would stay.
      section->lines.erase(it);
      return true;
    }
  }
  return false;
}

bool RemoveInstallSection(InstallDocument& document, std::string_view header) {
  const InstallSection* section = FindInstallSection(document, header);
  if (section == nullptr) return false;
  // The sections lie side by side in the vector, so the pointer's distance from the first one is
  // the index to erase. Pointers to this section and later ones are invalid afterwards.
  document.sections.erase(document.sections.begin() + (section - document.sections.data()));
  return true;
}

int CountFileReferences(const InstallDocument& document, std::string_view path) {
  int count = 0;
  for (const InstallSection& section : document.sections) {
    std::string folder;
    for (const std::string& line : section.lines) {
      if (const std::optional<std::string_view> sub = KeyLineView("SubDir", line)) {
        folder = std::string(*sub);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        break;
      }
    }
    // Without a SubDir the records have no full path to compare, so the section counts nothing.
    if (folder.empty()) continue;
    for (const std::string& line : section.lines) {
      const std::optional<std::string_view> value = KeyLineView("File", line);
      if (!value) continue;
      const std::string_view name = FileRecordName(*value);
      // Compares with folder, slash and name without building the joined string: "/opt/a/bin/x"
      // has 12 characters, as "/opt/a" (6), the slash and "bin/x" (5) do. The length test comes
      // first and keeps the index into `path` within range.
      if (path.size() == folder.size() + 1 + name.size() && path.starts_with(folder) &&
          path[folder.size()] == '/' && path.ends_with(name)) {
        ++count;
      }
    }
  }
  return count;
}

void MergeUserParameters(const InstallDocument& added, InstallDocument& existing) {
  for (const InstallSection& section : added.sections) {
    for (const std::string& line : section.lines) {
      const std::string_view key = LineKey(line);
      if (key.empty()) continue;
      // What the user already has wins, even an empty value. A key that occurs twice in the added
      // section is taken once, since the second finds the first already set.
      if (SectionValue(existing, section.header, key)) continue;
      const std::string value(line.substr(line.find('=') + 1));
      SetSectionKey(existing, section.header, key, value, kSetKeyReplaceFirst);
    }
  }
}

long ParseNumberField(std::string_view field, int base) {
  field = SkipBlanks(field);
  // -1 stands for no number. The test looks at the beginning only, so "None" counts as "No" does.
  if (field.empty() || StartsWithNoCase(field, "No")) return -1;
  for (char c : field) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return -1;
  }
  const std::string text(field);
  // strtoul keeps the 32-bit octal form of -1 ("37777777777") reading back as -1.
  return static_cast<long>(std::strtoul(text.c_str(), nullptr, base));
}

bool ParseDateField(std::string_view field, int* day, int* month, int* year) {
  *day = *month = *year = 0;
  field = SkipBlanks(field);
  if (field.empty()) return false;
  const std::string text(field);
  // Parts that cannot be read stay 0 from above: "5.7" gives day 5, month 7 and year 0.
  std::sscanf(text.c_str(), "%d.%d.%d", day, month, year);
  return true;
}

bool SignMeansNoTest(std::string_view sign) {
  return sign.empty() || EqualsNoCase(sign, "None") || EqualsNoCase(sign, "Yes");
}

bool LinkMeansNone(std::string_view link) { return link.empty() || EqualsNoCase(link, "None"); }

int ParseFileRecord(std::string_view value, FileRecord* record) {
  const std::vector<std::string_view> fields = RecordFields(value);
  if (fields.size() < 8) return kRecordTooFewFields;
  // Filled apart from the caller's record, which therefore stays unchanged when the value is
  // refused.
  FileRecord parsed;
  parsed.name = std::string(SkipBlanks(fields[0]));
  parsed.length = ParseNumberField(fields[1], 10);
  ParseDateField(fields[2], &parsed.day, &parsed.month, &parsed.year);
  // Read as octal, so "755" becomes 493. Unlike length and flags, permissions of -1 don't make the
  // record fail.
  parsed.permissions = ParseNumberField(fields[3], 8);
  parsed.sign = std::string(SkipBlanks(fields[4]));
  parsed.owner = std::string(SkipBlanks(fields[5]));
  const long flags = ParseNumberField(fields[6], 16);
  parsed.link = std::string(SkipBlanks(fields[7]));
  // An unreadable length or flags field would turn every flag on or compare every file wrong.
  if (parsed.length < 0 || flags < 0 || parsed.name.empty()) return kRecordBadNumber;
  parsed.flags = static_cast<std::uint32_t>(flags);
  *record = std::move(parsed);
  return kRecordOk;
}

std::string FormatFileRecord(const FileRecord& record) {
  char numbers[128];
  // Permissions are narrowed to 32 bits first, so -1 is written as 11 octal digits whatever the
  // width of long. With a 20-character length and three 11-character date parts the text stays
  // near 70 characters, well inside the buffer.
  std::snprintf(numbers, sizeof numbers, "\t%ld\t%d.%d.%d\t%lo\t", record.length, record.day,
                record.month, record.year,
                static_cast<unsigned long>(static_cast<std::uint32_t>(record.permissions)));
  char flags[32];
  // Written in hexadecimal without a prefix, as ParseFileRecord reads it: flags of 26 become "1a".
  std::snprintf(flags, sizeof flags, "\t%lx\t", static_cast<unsigned long>(record.flags));
  std::string line = record.name;
  line.append(numbers).append(record.sign).append("\t").append(record.owner).append(flags);
  line.append(record.link).append("\t");
  return line;
}
