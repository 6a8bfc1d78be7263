#include "scanner/command_line.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/location.h"
#include "support/paths.h"
#include "support/text_helpers.h"

namespace {

char At(std::string_view word, std::size_t index) {
  return index < word.size() ? word[index] : '\0';
}

// The word with its letters up to the first "=" upper-cased; a value keeps its case.
std::string NormalizedWord(std::string_view word) {
  std::string out(word);
  for (std::size_t i = 0; i < out.size() && out[i] != '='; ++i) out[i] = Upper(out[i]);
  return out;
}

void ReplaceText(char** field, std::string_view value) {
  std::free(*field);
  *field = strndup(value.data(), value.size());
}

// "W": the report goes to its file; "+"/"-" extended report on/off, "A"/"T" append/truncate,
// "=name" the report file.
void ApplyReportWord(Profile& profile, std::string_view rest) {
  profile.ReportFlags = kReportOn;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    switch (Upper(rest[i])) {
      case '+':
        profile.ExtReport = 1;
        break;
      case '-':
        profile.ExtReport = 0;
        break;
      case 'A':
        profile.Append = 1;
        break;
      case 'T':
        profile.Append = 0;
        break;
      case '=':
        // An empty name keeps the one there is.
        if (i + 1 < rest.size()) ReplaceText(&profile.ReportFileName, rest.substr(i + 1));
        return;
      default:
        break;
    }
  }
}

// "@=name" or "@!=name": the list file is read whole; with "!" it is removed once read.
void ApplyListWord(ScannerState& state, std::string_view rest) {
  state.ObjectsNamed = 1;
  if (At(rest, 0) == '!') {
    state.DeleteListFile = 1;
    rest.remove_prefix(1);
  }
  if (At(rest, 0) != '=' || rest.size() < 2) return;
  std::string name(rest.substr(1));
  // A list that cannot be read stays where it is, so nothing it names is lost.
  if (ReadListFile(state.Run, name.c_str()) == 0 && state.DeleteListFile != 0) {
    (void)unlink(name.c_str());
  }
}

void ApplyWord(std::string_view raw, ScannerState& state, Profile& profile,
               const ScanOptionContext& context) {
  // The service's object-list and verbose words (-o, -r) do not exist here: they are ignored,
  // not taken as -O and -R.
  if (raw[0] == 'o' || raw[0] == 'r') return;
  const std::string word = NormalizedWord(raw);
  const char letter = word[0];
  const std::string_view rest = std::string_view(word).substr(1);
  switch (letter) {
    case '?':
      state.HelpAsked = 1;
      return;
    case '-':
      if (At(rest, 0) == 'H') {
        state.HelpAsked = 1;
        return;
      }
      break;
    case '1':
    case 'D':
      return;
    case '@':
      ApplyListWord(state, rest);
      return;
    case 'V':
      if (At(rest, 0) == 'L') {
        state.ListMode = 1;
        if (At(rest, 1) == '=' && rest.size() > 2) state.ListFileName.assign(rest.substr(2));
        return;
      }
      break;
    case 'W':
      ApplyReportWord(profile, rest);
      return;
    case 'Y':
      state.Run.NoQuestions = 1;
      for (char c : rest) {
        if (c == '-') state.Run.NoQuestions = 0;
        if (c == 'S') state.Run.NoQuestions = 2;
      }
      return;
    default:
      break;
  }
  std::string ignored;
  (void)ParseScanOptions(state.Run, profile, word.c_str(), nullptr, ignored, context);
}

bool IsAllDisks(std::string_view entry) { return entry == "*" || entry == "*:" || entry == "*:\\"; }

}  // namespace

void BuildCommandTexts(int argc, const char* const* argv, ScannerState& state) {
  state.CommandLineText = "\r\n\r\nCommand line: ";
  state.OptionsText.clear();
  state.ObjectsText.clear();
  state.ObjectArguments.clear();
  state.LeftOutObjects.clear();
  int last = argc - 1;
  if (last > kMaxArguments) last = kMaxArguments;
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
      if (state.OptionsText.size() + length <= kMaxOptionsText) {
        state.OptionsText.append(arg + 1);
        state.OptionsText += '|';
      }
    } else if (length != 0 && state.ObjectsText.size() + length + 2 <= kMaxObjectsText) {
      state.ObjectsText.append(arg);
      state.ObjectsText += ';';
      state.ObjectArguments.emplace_back(arg);
    } else if (length != 0) {
      state.LeftOutObjects.emplace_back(arg);
    }
  }
  if (last < 1) state.CommandLineText += "None";
  state.CommandLineText += "\r\n";
}

void ApplyScannerOptions(ScannerState& state, Profile& profile, const ScanOptionContext& context) {
  std::string_view text = state.OptionsText;
  while (!text.empty()) {
    std::size_t bar = text.find('|');
    std::string_view word = text.substr(0, bar);
    if (!word.empty()) ApplyWord(word, state, profile, context);
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
}

void ApplyNamedObjects(ScannerState& state, Profile& profile) {
  // Objects that were named but left out still replace the profile's: the run never scans what
  // nobody named in their place.
  if (state.ObjectArguments.empty() && state.LeftOutObjects.empty()) return;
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
