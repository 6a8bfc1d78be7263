#include "tuner/command_line.h"

#include <cstdio>
#include <cstring>

#include "scandriver/scan_switch_table.h"
#include "support/folders.h"
#include "support/paths.h"
#include "support/profile_writer.h"
#include "support/text_helpers.h"

TunerCommandLine ParseTunerCommandLine(int argc, const char* const* argv,
                                       const std::string& start_folder) {
  TunerCommandLine out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg.empty()) continue;
    if (arg[0] != '-') {
      bool keep = arg == "." || arg == "./" || arg[0] == '*';
      out.arguments += (keep ? arg : CleanAbsoluteIn(start_folder, arg)) + ";";
      continue;
    }
    char second = arg.size() > 1 ? arg[1] : '\0';
    if (second == 'h' || second == '?') {
      out.usage = true;
    } else if (second == 'v') {
      out.version = true;
    } else if (second == 'S' && arg.size() > 2 && (arg[2] == 'S' || arg[2] == 's')) {
      out.scan_requested = true;
      if (arg.size() > 4 && arg[3] == '=') {
        out.scan_profile = ProfileFileName(CleanAbsoluteIn(start_folder, arg.substr(4)).c_str());
        out.scan_without_name = false;
      } else {
        out.scan_without_name = true;
      }
    } else if (second == 'S') {
      // -S with anything else is not this program's: the switch of the sound goes on.
      out.switches += arg.substr(1) + "|";
    } else if (second == 'u') {
      char third = arg.size() > 2 ? arg[2] : '\0';
      if (third == '=') {
        if (arg.size() > 3) out.user_name = arg.substr(3);
      } else if (third == 'a' || third == 'd') {
        out.user_file_flags |= third == 'a' ? kUserFileAdd : kUserFileDelete;
        if (arg.size() > 4 && arg[3] == '=') out.user_name = arg.substr(4);
      } else if (third != '\0') {
        char note[32];
        std::snprintf(note, sizeof note, "Bad option -u%c\n", third);
        out.notes.push_back(note);
      }
    } else if (IsLongOption(arg) && !IsDoubleDashSwitch(arg, kTunerReader)) {
      // A long option this program does not have: taken as the disinfect switch it would change
      // the profile behind the user's back.
      if (out.unknown.empty()) out.unknown = arg;
    } else {
      // Every other option is the scanner's: a letter the switches do not know is passed over
      // when they are applied.
      out.switches += arg.substr(1) + "|";
    }
  }
  return out;
}
