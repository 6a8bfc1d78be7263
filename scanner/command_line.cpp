#include "scanner/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/location.h"
#include "support/paths.h"
#include "support/prompts.h"
#include "support/text_file.h"
#include "support/text_helpers.h"
#include "support/trusted_file.h"
#include "support/unique_fd.h"
#include "support/written_file.h"

namespace {

// What the command line's switches do outside the profile: the scan driver's effects, and the
// scanner's own flags.
class CommandLineHost final : public ScanOptionsHost {
 public:
  CommandLineHost(ScannerState& state, const ScanOptionContext& context)
      : ScanOptionsHost(state.Run, nullptr, context), state_(state) {}

  void AskHelp() override { state_.HelpAsked = 1; }

  void ListNames(std::string_view file) override {
    state_.ListMode = 1;
    if (!file.empty()) state_.ListFileName.assign(file);
  }

  void ListFileNamed(bool remove) override {
    state_.ObjectsNamed = 1;
    if (remove) state_.DeleteListFile = 1;
  }

  // A list that cannot be read stays where it is, so nothing it names is lost.
  void ReadList(const std::string& path) override {
    if (state_.DeleteListFile == 0) {
      (void)ReadListFile(run_, path.c_str());
      return;
    }
    // The list is read, and then removed, through one descriptor of its folder, and removed only
    // while its name there is still the file that was read: the folder may be a user's, who may
    // swap it, or the name in it, for a link to other folders meanwhile.
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string why;
    UniqueFd folder_fd = OpenFolderWithoutUserLinks(folder, false, 0, &why);
    if (!why.empty()) std::fputs(NotTrustedText(path, why).c_str(), PromptOut());
    if (!folder_fd.Valid() || name.empty()) return;
    const int fd =
        openat(folder_fd.Get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat read_st;
    if (fd < 0 || fstat(fd, &read_st) != 0 || !S_ISREG(read_st.st_mode)) {
      if (fd >= 0) close(fd);
      return;
    }
    char* text = nullptr;
    std::size_t size = 0;
    if (LoadTextFd(fd, &text, &size, nullptr) != kLoadOk) return;
    run_.ListText.reset(text);
    // A list named by a link is read through it, and the link is what goes.
    struct stat named;
    struct stat target;
    const auto same = [&read_st](const struct stat& st) {
      return st.st_dev == read_st.st_dev && st.st_ino == read_st.st_ino;
    };
    if (fstatat(folder_fd.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        (same(named) ||
         (S_ISLNK(named.st_mode) && fstatat(folder_fd.Get(), name.c_str(), &target, 0) == 0 &&
          same(target)))) {
      (void)unlinkat(folder_fd.Get(), name.c_str(), 0);
    } else {
      std::fprintf(PromptOut(), "%s was not deleted: it is not the file that was read.\n",
                   EscapeControlChars(path.c_str()).c_str());
      std::fflush(PromptOut());
    }
  }

 private:
  ScannerState& state_;
};

bool IsAllDisks(std::string_view entry) { return entry == "*" || entry == "*:" || entry == "*:\\"; }

}  // namespace

void BuildCommandTexts(int argc, const char* const* argv, ScannerState& state) {
  state.CommandLineText = "\r\n\r\nCommand line: ";
  state.OptionsText.clear();
  state.ObjectsText.clear();
  state.ObjectArguments.clear();
  state.LeftOutOption.clear();
  state.UnknownOption.clear();
  const int last = argc - 1;
  for (int i = 1; i <= last; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) break;
    const std::size_t length = std::strlen(arg);
    // The report shows the argument as it shows names: its control and non-UTF-8 bytes escaped.
    const std::string shown = EscapeControlChars(arg);
    if (state.CommandLineText.size() + shown.size() + 2 <= kMaxCommandLineArguments) {
      state.CommandLineText += shown;
      state.CommandLineText += ' ';
    }
    if (arg[0] == '-') {
      if (IsLongOption(arg) && !IsDoubleDashSwitch(arg, kLinuxReader)) {
        if (state.UnknownOption.empty()) state.UnknownOption = arg;
      } else if (state.OptionsText.size() + length <= kMaxOptionsText) {
        state.OptionsText.append(arg + 1);
        state.OptionsText += '|';
      } else if (state.LeftOutOption.empty()) {
        state.LeftOutOption = arg;
      }
    } else if (length != 0) {
      state.ObjectsText.append(arg);
      state.ObjectsText += ';';
      state.ObjectArguments.emplace_back(arg);
    }
  }
  if (last < 1) state.CommandLineText += "None";
  state.CommandLineText += "\r\n";
}

std::string RefusedCommandLineText(const ScannerState& state) {
  // A word such as "--version" would otherwise be read as "--", the disinfect switch.
  if (!state.UnknownOption.empty()) {
    return "Nothing was scanned: " + NotAnOptionText(state.UnknownOption);
  }
  if (state.LeftOutOption.empty()) return std::string();
  // A run without one of its options would act otherwise than asked (an exclusion or a "leave
  // infected files" lost): nothing is scanned.
  return "Nothing was scanned: " + EscapeControlChars(state.LeftOutOption.c_str()) +
         " does not fit. The options take at most " + std::to_string(kMaxOptionsText) +
         " characters.\n";
}

void ApplyScannerOptions(ScannerState& state, Profile& profile, const ScanOptionContext& context) {
  CommandLineHost host(state, context);
  for (const std::string& word : SplitOptionWords(state.OptionsText)) {
    ApplySwitchWord(word, kLinuxReader, profile, host);
  }
}

void ApplyNamedObjects(ScannerState& state, Profile& profile) {
  if (state.ObjectArguments.empty()) return;
  SetSelectedObjectFlags(profile.Groups, 0);
  // Each argument is one object: a ";" in a file name never splits it into names nobody gave.
  for (std::string entry : state.ObjectArguments) {
    if (IsAllDisks(entry)) {
      // The disks are objects of the profile already; "*" itself names nothing to walk.
      state.AllDisks = 1;
      SetObjectFlagsByClass(profile.Groups, 2, kObjectSelected);
      if (profile.ScanRemovable == 1) {
        SetObjectFlagsByClass(profile.Groups, 1, kObjectSelected);
        SetObjectFlagsByClass(profile.Groups, 3, kObjectSelected);
      }
      continue;
    }
    if (entry == "." || entry == "./") {
      entry = state.StartDir;
    } else if (entry[0] != '/' && !state.StartDir.empty()) {
      // Named relative to the start folder, whatever folder the run is in when it gets there.
      entry = state.StartDir + (state.StartDir.back() == '/' ? "" : "/") + entry;
      (void)CleanPath(entry);
    }
    if (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    if (profile.Groups != nullptr) (void)AddObject(profile.Groups, entry.c_str(), kObjectSelected);
  }
  state.ObjectsNamed = 1;
}
