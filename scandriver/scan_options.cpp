#include "scandriver/scan_options.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/host_temp.h"
#include "protocol/control_request.h"
#include "reporting/questions.h"
#include "reporting/scan_state.h"
#include "scandriver/scan_switch_table.h"
#include "support/config_search.h"
#include "support/folders.h"
#include "support/location.h"
#include "support/prompts.h"
#include "support/text_file.h"
#include "support/text_helpers.h"

namespace {

constexpr const char* kExcludeFolderSeparators = ";:, {}";

// The character at `index` of the word, or NUL past its end.
char At(std::string_view word, std::size_t index) {
  return index < word.size() ? word[index] : '\0';
}

// The value after "=" at `index`; false when there is no "=" there or the value is too long.
bool ValueAt(std::string_view word, std::size_t index, std::string* value) {
  if (At(word, index) != '=') return false;
  std::string_view rest = word.substr(index + 1);
  if (rest.size() > kMaxOptionValue) return false;
  value->assign(rest);
  return true;
}

template <typename Fn>
void ForEachLocation(Profile& profile, Fn fn) {
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) fn(*g);
}

void SetInfectedLow(Profile& profile, std::uint8_t action) {
  ForEachLocation(profile, [action](ScanLocation& g) {
    g.InfectedAction = static_cast<std::uint8_t>((g.InfectedAction & 0xF0) | action);
  });
}

// "I0" to "I3"; "I2D" and "I2S" also choose what happens when curing is impossible. The
// IfDisinfImpossible code is kept in step so that a rebuilt InfectedAction says the same.
void ApplyInfectedWord(Profile& profile, std::string_view rest) {
  char digit = At(rest, 0);
  if (digit < '0' || digit > '3') return;
  SetInfectedLow(profile, static_cast<std::uint8_t>(digit - '0'));
  if (digit != '2') return;
  const char rule = At(rest, 1);
  if (rule != 'D' && rule != 'S') return;
  const std::uint8_t code = rule == 'D' ? 3 : 0;  // delete, keep
  ForEachLocation(profile, [code](ScanLocation& g) {
    g.IfDisinfImpossible = code;
    DeriveInfectedAction(&g);
  });
}

// "B-" and "P-" switch sector scanning on, except where the profile loader refused it.
void EnableSectors(Profile& profile, const ScanOptionContext& context) {
  if (IsSetUserIdRun(context.load)) {
    std::FILE* console = context.load.console != nullptr ? context.load.console : stdout;
    std::fputs(kSectorsDisabledMessage, console);
    std::fflush(console);
    return;
  }
  ForEachLocation(profile, [](ScanLocation& g) { g.Sectors = 1; });
}

// Replaces an owned text by a copy of `value`; without memory the field is left null.
void ReplaceText(char** field, const std::string& value) {
  std::free(*field);
  *field = strdup(value.c_str());
}

// "W": report letters up to the end of the word; "=" takes the rest as a name.
void ApplyReportWord(Profile& profile, std::string_view rest, const ScanOptionContext& context) {
  bool restart = false;
  bool user = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    switch (Upper(rest[i])) {
      case '+':
        profile.ReportFlags = kReportOn;
        profile.ExtReport = 1;
        restart = true;
        break;
      case '-':
        profile.ReportFlags = 0;
        restart = true;
        break;
      case 'A':
        profile.ReportFlags = kReportOn;
        profile.Append = 1;
        restart = true;
        break;
      case 'T':
        profile.ReportFlags = kReportOn;
        profile.Append = 0;
        restart = true;
        break;
      case 'U':
        profile.UserReport = 1;
        user = true;
        break;
      case '=': {
        std::string name;
        // An empty or overlong name keeps the one there is.
        if (ValueAt(rest, i, &name) && !name.empty()) {
          if (user) {
            ReplaceText(&profile.UserReportName, name);
          } else {
            ReplaceText(&profile.ReportFileName, name);
            restart = true;
          }
        }
        i = rest.size();
        break;
      }
      default:
        break;
    }
  }
  if (restart && context.reinit_report != nullptr) context.reinit_report();
}

// "XF=": the masks replace every group's exclude masks and switch mask exclusion on.
void ApplyExcludeMasks(Profile& profile, std::string masks) {
  if (!masks.empty() && masks.front() == '{') masks.erase(0, 1);
  if (!masks.empty() && masks.back() == '}') masks.pop_back();
  ForEachLocation(profile, [&masks](ScanLocation& g) {
    g.ExcludeFiles = static_cast<std::uint8_t>(g.ExcludeFiles | 1);
    ReplaceText(&g.ExcludeMask, masks);
  });
}

// "XD=": the folders replace the first group's excluded objects; /proc stays excluded.
void ApplyExcludeFolders(Profile& profile, std::string folders) {
  ForEachLocation(profile, [](ScanLocation& g) {
    g.ExcludeFiles = static_cast<std::uint8_t>(g.ExcludeFiles | 2);
  });
  ScanLocation* first = profile.Groups;
  if (first == nullptr) return;
  RemoveLocationObjects(first, kObjectExcluded);
  char** items = nullptr;
  int count = SplitList(folders.data(), kExcludeFolderSeparators, &items);
  for (int i = 0; i < count; ++i) {
    std::size_t length = std::strlen(items[i]);
    if (length > 1 && items[i][length - 1] == '/') items[i][length - 1] = '\0';
    AddObject(first, items[i], kObjectExcluded);
  }
  std::free(items);
  AddObject(first, kProcFolder, kObjectExcluded);
}

// "F=": the named profile is read over the current settings.
void ApplyProfileWord(Profile& profile, const std::string& name, const ScanOptionContext& context) {
  if (name.empty()) return;
  char buffer[kProfileNameSize];
  std::snprintf(buffer, sizeof(buffer), "%s", name.c_str());
  // A profile that cannot be read leaves the settings as they were; nothing is reported here.
  (void)LoadProfileWith(profile, buffer, sizeof(buffer), nullptr, 0, context.load);
}

// "o{text}" or "o:text": the text becomes the object list.
void ApplyObjectListWord(std::string_view rest, std::string& object_list) {
  if (At(rest, 0) == '{') {
    std::size_t close = rest.find('}', 1);
    if (close != std::string_view::npos) object_list.assign(rest.substr(1, close - 1));
  } else if (At(rest, 0) == ':') {
    object_list.assign(rest.substr(1));
  }
}

void ApplyWord(std::string_view word, RunOptions& run, Profile& profile, std::string& object_list,
               const ScanOptionContext& context) {
  const char letter = word[0];
  const std::string_view rest = word.substr(1);
  const bool inverted = At(rest, 0) == '-';
  const auto on_off = [inverted](int plain) {
    return static_cast<std::uint8_t>(inverted ? !plain : plain);
  };
  if (const ScanSwitch* entry = FindScanSwitch(letter)) {
    ApplyScanSwitch(*entry, profile, inverted);
    return;
  }
  std::string value;
  switch (letter) {
    case '*':
      ForEachLocation(profile, [inverted](ScanLocation& g) {
        if (inverted) {
          g.Files = 0;
        } else {
          g.Files = 1;
          g.FileMask = 2;
        }
      });
      break;
    case '-':
      SetInfectedLow(profile, 2);
      break;
    case 'E':
      SetInfectedLow(profile, 3);
      break;
    case 'I':
      ApplyInfectedWord(profile, rest);
      break;
    case 'M': {
      const char second = Upper(At(rest, 0));
      const std::uint8_t on = At(rest, 1) == '-' ? 0 : 1;
      if (second == 'D') {
        ForEachLocation(profile, [on](ScanLocation& g) { g.MailBases = on; });
      } else if (second == 'P') {
        ForEachLocation(profile, [on](ScanLocation& g) { g.MailPlain = on; });
      } else {
        ForEachLocation(profile, [](ScanLocation& g) { g.Memory = 0; });
      }
      break;
    }
    case 'L': {
      const char second = Upper(At(rest, 0));
      const std::uint8_t mode = second == 'L' ? 2 : second == 'P' ? 0 : 1;
      ForEachLocation(profile, [mode](ScanLocation& g) {
        g.LinkFlags = static_cast<std::uint8_t>((g.LinkFlags & ~kLinkSymlinksMask) | mode);
      });
      break;
    }
    case 'B':
      if (inverted) {
        EnableSectors(profile, context);
        run.SkipBootSectors = 0;
      } else {
        run.SkipBootSectors = 1;
      }
      break;
    case 'P':
      if (inverted) {
        EnableSectors(profile, context);
        run.SkipMasterBootRecords = 0;
      } else {
        run.SkipMasterBootRecords = 1;
      }
      break;
    case 'S':
      profile.Sound = on_off(0);
      break;
    case 'r':
      profile.Verbose = on_off(1);
      break;
    case 'Y':
      run.NoQuestions = on_off(1);
      break;
    case 'Z':
      run.NoAbort = on_off(1);
      break;
    case 'F':
      if (ValueAt(rest, 0, &value)) ApplyProfileWord(profile, value, context);
      break;
    case 'T':
      if (ValueAt(rest, 0, &value)) (void)SetTempPathOption(profile, value.c_str(), run, context);
      break;
    case '@':
      if (ValueAt(rest, 0, &value) && !value.empty()) (void)ReadListFile(run, value.c_str());
      break;
    case 'W':
      ApplyReportWord(profile, rest, context);
      break;
    case 'X': {
      const char second = Upper(At(rest, 0));
      if (second == 'F' && ValueAt(rest, 1, &value)) ApplyExcludeMasks(profile, value);
      if (second == 'D' && ValueAt(rest, 1, &value)) ApplyExcludeFolders(profile, value);
      break;
    }
    case 'o':
      ApplyObjectListWord(rest, object_list);
      break;
    default:
      break;
  }
}

// The working folder the objects "." and "./" stand for, without a trailing "/".
std::string StartFolder(const ScanOptionContext& context) {
  std::string folder =
      context.start_dir != nullptr ? context.start_dir : CurrentProgramFolders().start;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void ApplyObjects(Profile& profile, const char* objects, std::string& object_list,
                  const ScanOptionContext& context) {
  SetSelectedObjectFlags(profile.Groups, 0);
  // "\" escapes a separator or a backslash inside a name, so that any name arrives whole.
  for (std::string item : SplitObjectList(objects, kObjectsTextSeparators)) {
    if (item.size() >= 2 && item.back() == '/') item.pop_back();
    if (item == "*") {
      SetObjectFlagsByClass(profile.Groups, 2, kObjectSelected);
      if (profile.ScanRemovable == 1) {
        SetObjectFlagsByClass(profile.Groups, 1, kObjectSelected);
        SetObjectFlagsByClass(profile.Groups, 3, kObjectSelected);
      }
      continue;
    }
    std::string name = item == "." ? StartFolder(context) : item;
    // A name the walk could not take, or one that does not exist, is dropped; the caller may
    // want to tell it.
    if (name.empty() || name.size() > kMaxOptionValue || access(name.c_str(), F_OK) != 0 ||
        profile.Groups == nullptr || AddObject(profile.Groups, name.c_str(), kObjectSelected) < 0) {
      if (context.dropped_objects != nullptr && !name.empty()) {
        context.dropped_objects->push_back(name);
      }
      continue;
    }
    AppendObjectListEntry(object_list, name.c_str());
  }
}

}  // namespace

int AskYesNoQuestion(const char* question) { return AskYesNo("%s", question); }

std::vector<std::string> SplitOptionWords(std::string_view options) {
  std::vector<std::string> words;
  while (!options.empty()) {
    const std::size_t bar = options.find('|');
    const std::string_view word = options.substr(0, bar);
    if (!word.empty()) words.emplace_back(word);
    if (bar == std::string_view::npos) break;
    options.remove_prefix(bar + 1);
  }
  return words;
}

void AppendObjectListEntry(std::string& object_list, const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  if (!object_list.empty()) object_list += kObjectListSeparator;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\\' || std::strchr(kObjectListSpecials, *c) != nullptr) object_list += '\\';
    object_list += *c;
  }
}

int ReadListFile(RunOptions& run, const char* path) {
  char* text = nullptr;
  std::size_t size = 0;
  int loaded = LoadTextFile(path, &text, &size, nullptr);
  if (loaded != kLoadOk) return loaded;
  run.ListText.reset(text);
  return 0;
}

int SetTempPathOption(Profile& profile, const char* folder, const RunOptions& run,
                      const ScanOptionContext& context) {
  if (folder == nullptr) return 1;
  std::size_t length = strnlen(folder, kTempPathSize);
  if (length >= kTempPathSize) return 1;
  // The temporary folder lives in a block of kTempPathSize bytes, as the defaults make it.
  auto* block = static_cast<char*>(std::calloc(kTempPathSize, 1));
  if (block == nullptr) return 1;
  std::memcpy(block, folder, length);
  std::free(profile.TempPath);
  profile.TempPath = block;
  if (length == 0 || access(folder, F_OK) == 0) return 0;
  const bool daemon_mode =
      context.daemon_mode >= 0 ? context.daemon_mode != 0 : CurrentScanState().DaemonMode != 0;
  bool create = daemon_mode || run.NoQuestions != 0;
  if (!create && context.ask_yes_no != nullptr) {
    std::string question(std::strlen(kCreateTempFolderQuestion) + length, '\0');
    int n = std::snprintf(question.data(), question.size() + 1, kCreateTempFolderQuestion, folder);
    question.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    create = context.ask_yes_no(question.c_str()) == 1;
  }
  // A folder that is not created is not reported; the run goes on.
  if (create) (void)CreateFolderPath(folder, kCreateFolderNoQuestion);
  return 0;
}

int UseProfileTempPath(const Profile& profile) {
  if (HostUseTempPath(profile.TempPath)) return 0;
  // The scan goes on in the folder used so far rather than failing on every archive.
  if (CurrentScanState().DaemonMode == 0) {
    std::fprintf(PromptOut(), "Temporary folder %s cannot be used, %s is used instead.\n",
                 profile.TempPath, HostTempFolderParent());
    std::fflush(PromptOut());
  }
  return 1;
}

int ParseScanOptions(RunOptions& run, Profile& profile, const char* options, const char* objects,
                     std::string& object_list, const ScanOptionContext& context) {
  object_list.clear();
  std::string_view text = options != nullptr ? options : "";
  while (!text.empty()) {
    std::size_t bar = text.find('|');
    std::string_view word = text.substr(0, bar);
    if (!word.empty()) ApplyWord(word, run, profile, object_list, context);
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  if (objects != nullptr && objects[0] != '\0') {
    ApplyObjects(profile, objects, object_list, context);
  }
  return 0;
}
