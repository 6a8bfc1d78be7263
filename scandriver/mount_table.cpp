#include "scandriver/mount_table.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "support/text_helpers.h"

namespace {

struct MountTables {
  MountTablePaths paths;
  std::vector<MountEntry> mounts;
  bool mounts_read = false;
  int mounts_status = kMountTableRead;
  std::vector<MountEntry> fstab;
  bool fstab_read = false;
  int fstab_status = kMountTableRead;
};

MountTables& Tables() {
  static MountTables tables;
  return tables;
}

std::FILE* ErrorStream(std::FILE* err) { return err != nullptr ? err : stderr; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

const char* SkipBlanks(const char* text) {
  while (IsBlank(*text)) ++text;
  return text;
}

// Takes the field starting at `*text` (up to the next blank), decoding each backslash followed by
// three octal digits into that character. Returns false for an empty field, or for an escape
// standing for the character 0, which would cut the name short wherever it is used as a C string.
bool TakeField(const char** text, std::string* field) {
  const char* cursor = SkipBlanks(*text);
  field->clear();
  if (*cursor == '\0') return false;
  while (*cursor != '\0' && !IsBlank(*cursor)) {
    if (cursor[0] == '\\' && cursor[1] >= '0' && cursor[1] <= '3' && IsOctal(cursor[2]) &&
        IsOctal(cursor[3])) {
      const int value = ((cursor[1] - '0') << 6) | ((cursor[2] - '0') << 3) | (cursor[3] - '0');
      if (value == 0) return false;
      field->push_back(static_cast<char>(value));
      cursor += 4;
    } else {
      field->push_back(*cursor++);
    }
  }
  *text = cursor;
  return true;
}

// Takes a decimal number, if one starts at `*text`; a value past the range of int is held at its
// largest value.
void TakeNumber(const char** text, int* number) {
  const char* cursor = SkipBlanks(*text);
  if (!IsDigit(*cursor)) return;
  long long value = 0;
  while (IsDigit(*cursor)) {
    if (value < INT_MAX) value = value * 10 + (*cursor - '0');
    if (value > INT_MAX) value = INT_MAX;
    ++cursor;
  }
  *number = static_cast<int>(value);
  *text = cursor;
}

enum class LineRead { kLine, kTooLong, kEnd };

// Reads one line of at most kMountLineMax characters, its line feed included, into `line`
// (without the line feed).
LineRead ReadLine(std::FILE* file, std::string* line) {
  line->clear();
  int taken = 0;
  for (;;) {
    if (taken == kMountLineMax) {
      const int next = std::getc(file);
      if (next == EOF) return LineRead::kLine;
      std::ungetc(next, file);
      return LineRead::kTooLong;
    }
    const int c = std::getc(file);
    if (c == EOF) return taken > 0 ? LineRead::kLine : LineRead::kEnd;
    ++taken;
    if (c == '\n') return LineRead::kLine;
    line->push_back(static_cast<char>(c));
  }
}

void ReportBadLine(std::FILE* err, int line_number, const char* name, bool rest_ignored) {
  std::fprintf(ErrorStream(err), "[mntent]: line %d in %s is bad%s\n", line_number, name,
               rest_ignored ? "; rest of file ignored" : "");
}

int ReadTableFile(const std::string& path, const std::string* fallback, std::FILE* err,
                  std::vector<MountEntry>* entries) {
  entries->clear();
  std::FILE* file = std::fopen(path.c_str(), "re");
  const std::string* name = &path;
  if (file == nullptr) {
    const int open_error = errno;
    if (fallback != nullptr) {
      file = std::fopen(fallback->c_str(), "re");
      name = fallback;
    }
    if (file == nullptr) {
      std::fprintf(ErrorStream(err), "warning: can't open %s: %s\n", path.c_str(),
                   std::strerror(open_error));
      return kMountTableNotOpened;
    }
  }
  const int result = ReadMountLines(file, name->c_str(), err, entries);
  std::fclose(file);
  return result;
}

}  // namespace

int ParseMountLine(const char* line, MountEntry* entry) {
  const char* cursor = SkipBlanks(line);
  if (*cursor == '\0' || *cursor == '#') return 0;
  MountEntry parsed;
  if (!TakeField(&cursor, &parsed.device) || !TakeField(&cursor, &parsed.folder) ||
      !TakeField(&cursor, &parsed.type) || !TakeField(&cursor, &parsed.options)) {
    return -1;
  }
  TakeNumber(&cursor, &parsed.frequency);
  TakeNumber(&cursor, &parsed.pass);
  if (*SkipBlanks(cursor) != '\0') return -1;
  *entry = std::move(parsed);
  return 1;
}

int ReadMountLines(std::FILE* file, const char* name, std::FILE* err,
                   std::vector<MountEntry>* entries) {
  try {
    std::string line;
    int line_number = 0;
    int bad_lines = 0;
    for (;;) {
      const LineRead read = ReadLine(file, &line);
      if (read == LineRead::kEnd) break;
      ++line_number;
      if (read == LineRead::kTooLong) {
        ReportBadLine(err, line_number, name, true);
        break;
      }
      MountEntry entry;
      // A character 0 inside a line would hide the rest of it from the parser.
      const int parsed =
          line.find('\0') != std::string::npos ? -1 : ParseMountLine(line.c_str(), &entry);
      if (parsed < 0) {
        ++bad_lines;
        ReportBadLine(err, line_number, name, bad_lines >= kMountBadLineLimit);
        if (bad_lines >= kMountBadLineLimit) break;
        continue;
      }
      if (parsed == 0 || entry.type == "ignore") continue;
      entries->push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    entries->clear();
    std::fputs("not enough memory\n", ErrorStream(err));
    return kMountTableNoMemory;
  }
  if (std::ferror(file)) {
    const int read_error = errno;
    entries->clear();
    std::fprintf(ErrorStream(err), "warning: error reading %s: %s\n", name,
                 std::strerror(read_error));
    return kMountTableReadError;
  }
  return kMountTableRead;
}

void SetMountTablePaths(const MountTablePaths& paths) {
  MountTables& tables = Tables();
  tables.paths = paths;
  tables.mounts.clear();
  tables.mounts_read = false;
  tables.mounts_status = kMountTableRead;
  tables.fstab.clear();
  tables.fstab_read = false;
  tables.fstab_status = kMountTableRead;
}

const MountTablePaths& CurrentMountTablePaths() { return Tables().paths; }

const std::vector<MountEntry>& GetMountTable(int reread, int* status) {
  MountTables& tables = Tables();
  if (!tables.mounts_read || reread != 0) {
    tables.mounts_status = ReadTableFile(tables.paths.mtab, &tables.paths.proc_mounts,
                                         tables.paths.err, &tables.mounts);
    tables.mounts_read = true;
  }
  if (status != nullptr) *status = tables.mounts_status;
  return tables.mounts;
}

const std::vector<MountEntry>& GetFstab(int* status) {
  MountTables& tables = Tables();
  if (!tables.fstab_read) {
    tables.fstab_status =
        ReadTableFile(tables.paths.fstab, nullptr, tables.paths.err, &tables.fstab);
    tables.fstab_read = true;
  }
  if (status != nullptr) *status = tables.fstab_status;
  return tables.fstab;
}

int MatchFsType(const char* type, const std::vector<std::string>* list) {
  if (type == nullptr) return 0;
  if (std::strcmp(type, "swap") == 0) return 0;
  if (list == nullptr) return 1;
  bool listed = false;
  for (const std::string& item : *list) {
    if (item.compare(0, 2, "no") == 0 && item.compare(2, std::string::npos, type) == 0) return 0;
    if (item == type) listed = true;
  }
  const bool inverted = !list->empty() && list->back().compare(0, 2, "no") == 0;
  return (listed != inverted) ? 1 : 0;
}
