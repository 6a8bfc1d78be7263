// The editor's own command line: its options, and the scanner switches and object names it hands
// on to the loaded profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TunerCommandLine {
  bool usage = false;    // -h, -?
  bool version = false;  // -v
  bool scan_requested = false;
  std::string scan_profile;  // -SS=name: absolute, clean, ".prf" added when it has no extension
  bool scan_without_name = false;  // -SS alone: a usage error
  std::string user_name;
  std::uint32_t user_file_flags = 0;
  std::string switches;            // every other option without its '-', each followed by "|"
  std::string arguments;           // every argument that is not an option, each followed by ";"
  std::vector<std::string> notes;  // "Bad option -u%c\n" and the like, in order
  std::string unknown;             // the first long option ("--" and a word): refused
};

// Parses argv[1..]; relative names (the -SS profile and object arguments) count from
// `start_folder` (ending in '/'); "." and "./" stay for the object rules.
TunerCommandLine ParseTunerCommandLine(int argc, const char* const* argv,
                                       const std::string& start_folder);
