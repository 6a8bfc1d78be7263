#include "daemon/service_options.h"

#include <algorithm>
#include <cstring>
#include <string>

ServiceOptionStop ParseServiceOptions(int argc, const char* const* argv, ServiceState& state) {
  const int last = std::min(argc - 1, kMaxServiceArguments);
  for (int i = 1; i <= last; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') continue;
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

void BuildServiceCommandTexts(int argc, const char* const* argv, ServiceState& state) {
  state.CommandLineText = "\r\n\r\nCommand line: ";
  state.OptionsText.clear();
  state.ObjectsText.clear();
  const int last = std::min(argc - 1, kMaxServiceArguments);
  for (int i = 1; i <= last; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (state.CommandLineText.size() + arg.size() + 2 <= 511) state.CommandLineText += arg + " ";
    if (!arg.empty() && arg[0] == '-') {
      if (state.OptionsText.size() + arg.size() <= kOptionsTextSize - 1) {
        state.OptionsText += arg.substr(1) + "|";
      }
    } else if (!arg.empty()) {
      if (state.ObjectsText.size() + arg.size() + 2 <= kObjectsTextSize - 1) {
        state.ObjectsText += arg + ";";
      }
    }
  }
  if (last < 1) state.CommandLineText += "None";
  state.CommandLineText += "\r\n";
}
