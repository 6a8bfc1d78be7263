#include "updater/updater_ini.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "support/atomic_file.h"
#include "support/config_search.h"
#include "support/fd_io.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "updater/base_checks.h"

namespace {

constexpr std::size_t kIniLimit = 1 << 20;

// Reads the whole file; false when it cannot be read or is too large.
bool ReadSmallFile(int fd, std::string* text) {
  char buffer[8192];
  for (;;) {
    const long got = ReadFull(fd, buffer, sizeof buffer);
    if (got < 0) return false;
    text->append(buffer, static_cast<std::size_t>(got));
    if (text->size() > kIniLimit) return false;
    if (got < static_cast<long>(sizeof buffer)) return true;
  }
}

}  // namespace

int GetKeyValue(const char* key, const std::string& line, std::string* slot) {
  const std::size_t key_length = std::strlen(key);
  if (!StartsWithNoCase(line, key)) return 0;
  std::size_t i = key_length;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '=') return 0;
  ++i;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i < line.size()) *slot = line.substr(i);
  return 1;
}

void ReadIniKeys(const std::string& text, std::string* set_file, std::string* base_path) {
  bool configuration = false;
  for (std::string line : CutLines(text)) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line[0] == '[') {
      configuration = strcasecmp(line.c_str() + 1, "Configuration]") == 0;
      continue;
    }
    if (!configuration) continue;
    int taken = 0;
    if (set_file->empty()) taken = GetKeyValue("SetFile", line, set_file);
    if (taken == 0 && base_path->empty()) (void)GetKeyValue("BasePath", line, base_path);
  }
}

int ReadUpdaterIni(const char* name, UpdaterState& state) {
  int result = kIniRead;
  if ((state.skip & kSkipIniLoad) == 0) {
    char name_buffer[512];
    char path[512];
    std::snprintf(name_buffer, sizeof name_buffer, "%s", name);
    path[0] = '\0';
    // The file is read through the descriptor the search judged, never opened again by name.
    UniqueFd fd;
    if (OpenConfigFile(name_buffer, sizeof name_buffer, path, sizeof path, ".ini", 0, &fd) != 0 ||
        path[0] == '\0') {
      result = kIniNotOpened;
    } else {
      std::string text;
      if (!fd.Valid()) {
        result = kIniNotOpened;
      } else if (!ReadSmallFile(fd.Get(), &text) || fd.Close() != 0) {
        result = kIniReadFailed;
      } else {
        state.ini_path = path;
        ReadIniKeys(text, &state.set_file, &state.base_path);
      }
    }
  }
  if (state.set_file.empty()) state.set_file = "tez.set";
  if (state.base_path.empty()) state.base_path = ".";
  return result;
}

std::string RewriteIniKey(const std::string& text, const std::string& section,
                          const std::string& key, const std::string& value) {
  std::string out;
  // Where each line starts in `text`, so the rest after the key line can be copied unchanged.
  std::vector<std::pair<std::size_t, std::string>> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (i > start) lines.emplace_back(start, text.substr(start, i - start));
      start = i + 1;
    }
  }
  bool in_section = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n].second;
    const bool header = !line.empty() && line[0] == '[';
    if (header && in_section) {
      // The section holds no line for the key: it goes before the next section.
      out += key + value + "\n\n";
      out += text.substr(lines[n].first);
      if (out.back() != '\n') out += '\n';
      return out;
    }
    if (header && n != 0) out += '\n';
    if (in_section && StartsWithNoCase(line, key)) {
      out += key + value;
      const std::size_t rest = lines[n].first + line.size();
      if (rest < text.size()) {
        std::size_t after = rest;
        if (text[after] == '\r') ++after;
        if (after < text.size() && text[after] == '\n') ++after;
        out += '\n';
        out += text.substr(after);
      }
      if (out.back() != '\n') out += '\n';
      return out;
    }
    out += line + "\n";
    if (header) in_section = StartsWithNoCase(line, section);
  }
  if (in_section) return out + key + value + "\n";
  if (!text.empty()) out += '\n';
  out += section + "\n" + key + value + "\n";
  return out;
}

int SaveSetFileKey(const std::string& path, const std::string& set_file) {
  std::string name = path;
  const std::size_t slash = name.rfind('/');
  if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) {
    name += ".ini";
  }
  std::string text;
  UniqueFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  if (fd.Valid()) {
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return kIniSaveNotOpened;
    if (!ReadSmallFile(fd.Get(), &text) || fd.Close() != 0) return kIniSaveFailed;
  } else if (errno != ENOENT) {
    return kIniSaveNotOpened;
  }
  const std::string updated = RewriteIniKey(text, "[Configuration]", "SetFile=", set_file);
  const int rc = ReplaceFileAtomically(name.c_str(), updated, 0644);
  if (rc == kAtomicFileOk) return kIniSaved;
  return rc == kAtomicFileFolderFailed || rc == kAtomicFileCreateFailed ? kIniSaveNotOpened
                                                                        : kIniSaveFailed;
}
