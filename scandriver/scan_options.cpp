/*
 * Turns an option text and an object list into settings of a Profile and a RunOptions.
 * ParseScanOptions splits the options at "|" and hands each word to ApplySwitchWord, which calls
 * back into ScanOptionsHost for what lies outside the profile. The objects follow after the
 * options, because selecting "*" reads a profile setting. What the scan is to cover is kept twice,
 * as flags in the profile's groups and as an escaped text list.
 */
#include "scandriver/scan_options.h"

#include <unistd.h>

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

// The working folder the objects "." and "./" stand for, without a trailing "/".
std::string StartFolder(const ScanOptionContext& context) {
  // A start folder from the context wins over the program's own. The size check keeps "/" whole,
  // while "/home/u/" becomes "/home/u".
  std::string folder =
      context.start_dir != nullptr ? context.start_dir : CurrentProgramFolders().start;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void ApplyObjects(Profile& profile, const char* objects, std::string& object_list,
                  const ScanOptionContext& context) {
  // Flags of earlier selections are cleared first, so a new list replaces the old choice instead
  // of adding to it.
  SetSelectedObjectFlags(profile.Groups, 0);
  // "\" escapes a separator or a backslash inside a name, so that any name arrives whole.
  for (std::string item : SplitObjectList(objects, kObjectsTextSeparators)) {
    // Makes "./" equal to "." for the test below; a lone "/" is too short to be cut.
    if (item.size() >= 2 && item.back() == '/') item.pop_back();
    // "*" selects by class and adds no text to the object list. Classes 1 and 3 join class 2 only
    // when ScanRemovable is 1.
    if (item == "*") {
      SetObjectFlagsByClass(profile.Groups, 2, kObjectSelected);
      if (profile.ScanRemovable == 1) {
        SetObjectFlagsByClass(profile.Groups, 1, kObjectSelected);
        SetObjectFlagsByClass(profile.Groups, 3, kObjectSelected);
      }
      continue;
    }
    // The tests that follow run from left to right with AddObject last, so a name that is too long
    // or does not exist never enters the groups.
    std::string name = item == "." ? StartFolder(context) : item;
    // A name the walk could not take, or one that does not exist, is dropped; the caller may
    // want to tell it.
    if (name.empty() || name.size() > kMaxOptionValue || access(name.c_str(), F_OK) != 0 ||
        profile.Groups == nullptr || AddObject(profile.Groups, name.c_str(), kObjectSelected) < 0) {
      // Empty names are skipped without being recorded, and a caller that passed no list is told
      // nothing.
      if (context.dropped_objects != nullptr && !name.empty()) {
        context.dropped_objects->push_back(name);
      }
      continue;
    }
    AppendObjectListEntry(object_list, name.c_str());
  }
}

}  // namespace

// The question goes in as an argument and not as the format, so a "%" in a folder name is printed
// as it is.
int AskYesNoQuestion(const char* question) { return AskYesNo("%s", question); }

ScanOptionsHost::ScanOptionsHost(RunOptions& run, std::string* object_list,
                                 const ScanOptionContext& context)
    : run_(run), object_list_(object_list), context_(context) {}

void ScanOptionsHost::SetRun(RunSwitch which, std::uint8_t value) {
  switch (which) {
    case RunSwitch::kSkipMasterBootRecords:
      run_.SkipMasterBootRecords = value;
      return;
    case RunSwitch::kSkipBootSectors:
      run_.SkipBootSectors = value;
      return;
    case RunSwitch::kNoQuestions:
      run_.NoQuestions = value;
      return;
    case RunSwitch::kNoAbort:
      run_.NoAbort = value;
      return;
  }
}

// Without set-user-ID the answer is yes and nothing is printed. Otherwise each call writes the
// refusal to the context's console, or to stdout if there is none.
bool ScanOptionsHost::SectorsAllowed() {
  if (!IsSetUserIdRun(context_.load)) return true;
  std::FILE* console = context_.load.console != nullptr ? context_.load.console : stdout;
  std::fputs(kSectorsDisabledMessage, console);
  std::fflush(console);
  return false;
}

void ScanOptionsHost::LoadProfile(Profile& profile, const std::string& name) {
  // The loader gets a writable buffer with its size, so the name is copied; one of
  // kProfileNameSize characters or more is cut to fit.
  char buffer[kProfileNameSize];
  std::snprintf(buffer, sizeof(buffer), "%s", name.c_str());
  // A profile that cannot be read leaves the settings as they were; nothing is reported here.
  (void)LoadProfileWith(profile, buffer, sizeof(buffer), nullptr, 0, context_.load);
}

// A refused folder is passed over silently and the profile keeps the one it had.
void ScanOptionsHost::SetTempFolder(Profile& profile, const std::string& folder) {
  (void)SetTempPathOption(profile, folder.c_str(), run_, context_);
}

void ScanOptionsHost::ReadList(const std::string& path) { (void)ReadListFile(run_, path.c_str()); }

void ScanOptionsHost::ReportChanged() {
  if (context_.reinit_report != nullptr) context_.reinit_report();
}

void ScanOptionsHost::SetObjectList(std::string_view text) {
  if (object_list_ != nullptr) object_list_->assign(text);
}

// Empty words vanish: "a||b|" gives "a" and "b". The last word has no bar behind it, so substr
// takes the rest and the loop ends.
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

// Writes one name so that splitting the list gives it back unchanged: special characters and
// backslashes get a backslash in front, and a\b becomes a\\b. Separators between entries stay
// unescaped, which is how the two are told apart.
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
  // The run takes ownership of the loaded text here. A failed load returns earlier with its code
  // and leaves the previous list in place.
  run.ListText.reset(text);
  return 0;
}

// Returns 1 when the path is refused, with the old one untouched, and 0 once it is stored, even if
// the folder is missing and was not created.
int SetTempPathOption(Profile& profile, const char* folder, const RunOptions& run,
                      const ScanOptionContext& context) {
  if (folder == nullptr) return 1;
  std::size_t length = strnlen(folder, kTempPathSize);
  // A length of kTempPathSize leaves no room for the terminator; the longest path accepted is one
  // shorter, and calloc's zeros end it.
  if (length >= kTempPathSize) return 1;
  // The temporary folder lives in a block of kTempPathSize bytes, as the defaults make it.
  auto* block = static_cast<char*>(std::calloc(kTempPathSize, 1));
  if (block == nullptr) return 1;
  std::memcpy(block, folder, length);
  std::free(profile.TempPath);
  profile.TempPath = block;
  if (length == 0 || access(folder, F_OK) == 0) return 0;
  // A negative value in the context means "not given", and the scan state decides instead.
  const bool daemon_mode =
      context.daemon_mode >= 0 ? context.daemon_mode != 0 : CurrentScanState().DaemonMode != 0;
  bool create = daemon_mode || run.NoQuestions != 0;
  if (!create && context.ask_yes_no != nullptr) {
    // The format text and the folder together are at least as long as the result, since the folder
    // takes the place of its conversion. The surplus is trimmed afterwards.
    std::string question(std::strlen(kCreateTempFolderQuestion) + length, '\0');
    int n = std::snprintf(question.data(), question.size() + 1, kCreateTempFolderQuestion, folder);
    question.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    create = context.ask_yes_no(question.c_str()) == 1;
  }
  // A folder that is not created is not reported; the run goes on.
  if (create) (void)CreateFolderPath(folder, kCreateFolderNoQuestion);
  return 0;
}

// Returns 0 when the profile's folder was accepted and 1 when the former one stays in use. The
// notice is left out in daemon mode.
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
  // Cleared before the switches run, because one of them may fill the list through SetObjectList;
  // entries from `objects` are then appended to that.
  object_list.clear();
  ScanOptionsHost host(run, &object_list, context);
  for (const std::string& word : SplitOptionWords(options != nullptr ? options : "")) {
    ApplySwitchWord(word, kDaemonReader, profile, host);
  }
  // Without objects the selection already in the profile is kept, as ApplyObjects would clear it.
  if (objects != nullptr && objects[0] != '\0') {
    ApplyObjects(profile, objects, object_list, context);
  }
  return 0;
}
