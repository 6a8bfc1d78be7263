/*
 * Walks the command line twice for the service: one pass stores its own settings in the state, the
 * other writes the header line and the options and objects texts. The second pass only records the
 * first argument that did not fit; RefusedCommandLineText turns that record into a message, so it
 * has to run after BuildServiceCommandTexts.
 */
#include "daemon/service_options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/control_request.h"
#include "scandriver/scan_options.h"
#include "scandriver/scan_switch_table.h"
#include "support/text_helpers.h"

// What was read before a stop is kept and nothing after it is looked at: -dp -h -k ends with
// UsePidFile 0 and KillMode untouched.
ServiceOptionStop ParseServiceOptions(int argc, const char* const* argv, ServiceState& state) {
  const int last = argc - 1;
  for (int i = 1; i <= last; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') continue;
    if (IsLongOption(arg) && !IsDoubleDashSwitch(arg, kDaemonReader)) {
      state.UnknownOption = arg;
      return ServiceOptionStop::kRefused;
    }
    switch (arg[1]) {
      case '?':
      case 'h':
        state.HelpFlags |= kHelpAsked;
        if (arg[2] == 'a') state.HelpFlags |= kHelpNoPaging;
        return ServiceOptionStop::kHelp;
      case 'v':
        return ServiceOptionStop::kVersion;
      case 'd':
        for (const char* c = arg + 2; *c != '\0'; ++c) {
          if (*c == 'l') state.LoggerFlags |= kLoggerForbidden;
          if (*c == 'p') state.UsePidFile = 0;
        }
        break;
      case 'f':
        // Length 4 asks for at least one character after -f=, so back() never meets an empty
        // string and a bare -f= keeps the default paths. /tmp and /tmp/ both give /tmp/TezCtl.
        if (std::strlen(arg) >= 4 && arg[2] == '=') {
          std::string folder = arg + 3;
          if (folder.back() != '/') folder += '/';
          state.ControlPath = folder + "TezCtl";
          state.PidPath = folder + "TezPid";
        }
        break;
      case 'k':
        state.KillMode = std::strchr(arg + 2, 'a') != nullptr ? 2 : 1;
        break;
      case 'q':
        ++state.QuitCount;
        break;
      default:
        break;
    }
  }
  return ServiceOptionStop::kNone;
}

namespace {

// The service's own settings (-d..., -f=, -k..., -m, -q): carried in the options text, but the
// room of that text belongs to the scan options alone, so that a long control folder never
// crowds them out.
bool IsServiceSetting(const std::string& arg) {
  // The size test matters for a lone dash: its arg[1] is the terminating null, which strchr would
  // find at the end of the list.
  return arg.size() >= 2 && arg[0] == '-' && std::strchr("dfkmq", arg[1]) != nullptr;
}

}  // namespace

void BuildServiceCommandTexts(int argc, const char* const* argv, ServiceState& state) {
  state.CommandLineText = "\r\n\r\nCommand line: ";
  state.OptionsText.clear();
  state.ObjectsText.clear();
  state.LeftOutArgument.clear();
  std::size_t scan_options = 0;  // what the scan options take of the options text
  const int last = argc - 1;
  for (int i = 1; i <= last; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    // The report shows the argument as it shows names: its control and non-UTF-8 bytes escaped.
    const std::string shown = EscapeControlChars(arg.c_str());
    // An argument too long for this line is missing from the line only; it still goes on to its
    // text below.
    if (state.CommandLineText.size() + shown.size() + 2 <= 511) {
      state.CommandLineText += shown + " ";
    }
    if (IsServiceSetting(arg)) {
      state.OptionsText += arg.substr(1) + "|";
    } else if (!arg.empty() && arg[0] == '-') {
      // Dropping the dash and adding the bar keeps the length, so arg.size() is what the entry
      // takes. With 41 used, another 41 makes 82, over 79, and is left out, but a 2-character
      // option after it still fits.
      if (scan_options + arg.size() <= kOptionsTextSize - 1) {
        state.OptionsText += arg.substr(1) + "|";
        scan_options += arg.size();
      } else if (state.LeftOutArgument.empty()) {
        state.LeftOutArgument = arg;
      }
    } else if (!arg.empty()) {
      // Each argument is one object, whatever it holds: its separators are escaped.
      const std::string entry = BuildObjectsText({arg});
      // 255 one-letter objects fill 510 characters: the last passes with 508 + 2 + 1 = 511, and
      // one more would need 513.
      if (state.ObjectsText.size() + entry.size() + 1 <= kObjectsTextSize - 1) {
        state.ObjectsText += entry;
      } else if (state.LeftOutArgument.empty()) {
        state.LeftOutArgument = arg;
      }
    }
  }
  if (last < 1) state.CommandLineText += "None";
  state.CommandLineText += "\r\n";
}

std::string RefusedCommandLineText(const ServiceState& state, bool to_service) {
  if (!state.LeftOutArgument.empty()) {
    const bool option = state.LeftOutArgument[0] == '-';
    char text[160];
    std::snprintf(text, sizeof text, "%s take at most %zu characters",
                  option ? "The options" : "The objects",
                  (option ? kOptionsTextSize : kObjectsTextSize) - 1);
    return "Nothing was scanned: " + EscapeControlChars(state.LeftOutArgument.c_str()) +
           " does not fit. " + text + ".\n";
  }
  if (!to_service) return std::string();
  for (const std::string& word : SplitOptionWords(state.OptionsText)) {
    if (SwitchWordNamesServiceReport(word)) {
      return "Nothing was scanned: the running service writes its own report and cannot take -" +
             EscapeControlChars(word.c_str()) + ". Leave it out, or scan with -q.\n";
    }
  }
  return std::string();
}
