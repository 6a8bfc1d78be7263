/*
 * Checks the option pass, the texts built from the command line and the refusal message on
 * argument lists that start with the program name, because the code under test reads from index 1.
 * Every case gets a new ServiceState, so an expected default shows that the arguments left that
 * setting alone. The room tests sit around two limits, 79 characters for the scan options and 511
 * for the objects, and call RefusedCommandLineText on the state that BuildServiceCommandTexts has
 * just filled.
 */
#include "daemon/service_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Keeps the pointers only, not the characters: a std::string whose c_str() is passed has to live
// as long as the Args.
struct Args {
  std::vector<const char*> argv;
  explicit Args(std::initializer_list<const char*> list) : argv(list) {}
  int argc() const { return static_cast<int>(argv.size()); }
};

// Each row states all of these settings, changed or not, so an option that touches a second field
// fails its row.
TEST(ParseServiceOptionsTest, Table) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    ServiceOptionStop want_stop;
    const char* want_control;
    const char* want_pid;
    int want_use_pid;
    int want_kill;
    int want_quit;
    std::uint8_t want_logger;
  };
  // -f= has only three characters and -fx lacks the equals sign, so both keep the default paths.
  // In the help row -dp before the stop counts and -k after it does not.
  const Case cases[] = {
      {"nothing",
       {"TezDaemon"},
       ServiceOptionStop::kNone,
       kDefaultControlPath,
       kDefaultPidPath,
       1,
       0,
       0,
       0},
      {"folder",
       {"TezDaemon", "-f=/tmp"},
       ServiceOptionStop::kNone,
       "/tmp/TezCtl",
       "/tmp/TezPid",
       1,
       0,
       0,
       0},
      {"folder with slash",
       {"TezDaemon", "-f=/tmp/"},
       ServiceOptionStop::kNone,
       "/tmp/TezCtl",
       "/tmp/TezPid",
       1,
       0,
       0,
       0},
      {"empty folder",
       {"TezDaemon", "-f="},
       ServiceOptionStop::kNone,
       kDefaultControlPath,
       kDefaultPidPath,
       1,
       0,
       0,
       0},
      {"no equals",
       {"TezDaemon", "-fx"},
       ServiceOptionStop::kNone,
       kDefaultControlPath,
       kDefaultPidPath,
       1,
       0,
       0,
       0},
      {"no logger no pid",
       {"TezDaemon", "-dlp", "/home"},
       ServiceOptionStop::kNone,
       kDefaultControlPath,
       kDefaultPidPath,
       0,
       0,
       0,
       kLoggerForbidden},
      {"kill",
       {"TezDaemon", "-k"},
       ServiceOptionStop::kNone,
       kDefaultControlPath,
       kDefaultPidPath,
       1,
       1,
       0,
       0},
      {"kill all",
       {"TezDaemon", "-ka"},
       ServiceOptionStop::kNone,
       kDefaultControlPath,
       kDefaultPidPath,
       1,
       2,
       0,
       0},
      {"quit twice",
       {"TezDaemon", "-q", "-q"},
       ServiceOptionStop::kNone,
       kDefaultControlPath,
       kDefaultPidPath,
       1,
       0,
       2,
       0},
      {"help stops the pass",
       {"TezDaemon", "-dp", "-h", "-k"},
       ServiceOptionStop::kHelp,
       kDefaultControlPath,
       kDefaultPidPath,
       0,
       0,
       0,
       0},
      {"version stops the pass",
       {"TezDaemon", "-v", "-q"},
       ServiceOptionStop::kVersion,
       kDefaultControlPath,
       kDefaultPidPath,
       1,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState state;
    const ServiceOptionStop stop =
        ParseServiceOptions(static_cast<int>(c.args.size()), c.args.data(), state);
    EXPECT_EQ(stop, c.want_stop);
    EXPECT_EQ(state.ControlPath, c.want_control);
    EXPECT_EQ(state.PidPath, c.want_pid);
    EXPECT_EQ(state.UsePidFile, c.want_use_pid);
    EXPECT_EQ(state.KillMode, c.want_kill);
    EXPECT_EQ(state.QuitCount, c.want_quit);
    EXPECT_EQ(state.LoggerFlags, c.want_logger);
  }
}

TEST(ParseServiceOptionsTest, HelpWithoutPaging) {
  Args args{"TezDaemon", "-ha"};
  ServiceState state;
  EXPECT_EQ(ParseServiceOptions(args.argc(), args.argv.data(), state), ServiceOptionStop::kHelp);
  // Compared whole: the letter a adds its flag to the help flag and does not replace it.
  EXPECT_EQ(state.HelpFlags, kHelpAsked | kHelpNoPaging);
}

// A word of two dashes is a switch only as "--" (disinfect); any other ends the pass refused,
// before an option after it is read, so that "--help" never starts a disinfecting service.
TEST(ParseServiceOptionsTest, LongOptionsAreRefused) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    ServiceOptionStop want_stop;
    std::string want_unknown;
    // In the first two rows -k follows the double-dash word, so 1 means the pass went on past that
    // word and 0 that it ended there.
    int want_kill;
  };
  // Three dashes are refused although they begin with the valid "--". After -h the word --x is
  // never reached, so UnknownOption stays empty and the stop is help, not a refusal.
  const Case cases[] = {
      {"disinfect", {"TezDaemon", "--", "-k"}, ServiceOptionStop::kNone, "", 1},
      {"help", {"TezDaemon", "--help", "-k"}, ServiceOptionStop::kRefused, "--help", 0},
      {"version", {"TezDaemon", "-dp", "--version"}, ServiceOptionStop::kRefused, "--version", 0},
      {"after help", {"TezDaemon", "-h", "--x"}, ServiceOptionStop::kHelp, "", 0},
      {"three dashes", {"TezDaemon", "---"}, ServiceOptionStop::kRefused, "---", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState state;
    EXPECT_EQ(ParseServiceOptions(static_cast<int>(c.args.size()), c.args.data(), state),
              c.want_stop);
    EXPECT_EQ(state.UnknownOption, c.want_unknown);
    EXPECT_EQ(state.KillMode, c.want_kill);
  }
}

TEST(BuildServiceCommandTextsTest, Table) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* want_command_line;
    const char* want_options;
    const char* want_objects;
  };
  // The two texts escape differently: in the header line a backslash shows as \x5C while ; and :
  // stay as they are; in the objects text all three get a backslash before them. An empty argument
  // leaves a second space in the line and makes no object.
  const Case cases[] = {
      {"no arguments", {"TezDaemon"}, "\r\n\r\nCommand line: None\r\n", "", ""},
      {"options and objects",
       {"TezDaemon", "-dlp", "/home"},
       "\r\n\r\nCommand line: -dlp /home \r\n",
       "dlp|",
       "/home;"},
      {"two options", {"TezDaemon", "-R", "-O"}, "\r\n\r\nCommand line: -R -O \r\n", "R|O|", ""},
      {"empty argument", {"TezDaemon", "", "/a"}, "\r\n\r\nCommand line:  /a \r\n", "", "/a;"},
      {"separators inside an object escaped",
       {"TezDaemon", "q;..", "a:b\\c"},
       "\r\n\r\nCommand line: q;.. a:b\\x5Cc \r\n",
       "",
       "q\\;..;a\\:b\\\\c;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState state;
    BuildServiceCommandTexts(static_cast<int>(c.args.size()), c.args.data(), state);
    EXPECT_EQ(state.CommandLineText, c.want_command_line);
    EXPECT_EQ(state.OptionsText, c.want_options);
    EXPECT_EQ(state.ObjectsText, c.want_objects);
  }
}

TEST(BuildServiceCommandTextsTest, OptionsPastTheRoomAreLeftOut) {
  const std::string long_option = "-" + std::string(40, 'R');
  Args args{"TezDaemon", long_option.c_str(), long_option.c_str(), "-O"};
  ServiceState state;
  BuildServiceCommandTexts(args.argc(), args.argv.data(), state);
  // 41 + 41 passes 79: the second long option is missing, the short one after it still fits.
  EXPECT_EQ(state.OptionsText, std::string(40, 'R') + "|O|");
  // This bound on the whole text holds here because no service setting is among the arguments.
  EXPECT_LE(state.OptionsText.size(), kOptionsTextSize - 1);
}

// However many arguments, each is in its text or the command line is refused: none is passed
// over in silence.
TEST(BuildServiceCommandTextsTest, EveryArgumentCounts) {
  struct Case {
    const char* name;
    std::size_t objects;  // one-letter object arguments, each taking 2 characters of the text
    bool refused;
  };
  // 255 is the most that fit: 255 * 2 = 510, and the check asks for one character more, 511 in
  // all. 300 objects would need 600.
  const Case cases[] = {{"254", 254, false}, {"255", 255, false}, {"300", 300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> args(c.objects + 1, "a");
    args[0] = "TezDaemon";
    ServiceState state;
    BuildServiceCommandTexts(static_cast<int>(args.size()), args.data(), state);
    if (c.refused) {
      EXPECT_NE(RefusedCommandLineText(state, false), "");
    } else {
      // The exact size proves that none was dropped: a missing object would make the text 2
      // characters shorter.
      EXPECT_EQ(state.ObjectsText.size(), 2 * c.objects);
      EXPECT_EQ(RefusedCommandLineText(state, false), "");
    }
  }
}

TEST(BuildServiceCommandTextsTest, ServiceSettingsTakeNoRoomOfTheScanOptions) {
  // 106 characters, more than the 79 of the scan options by itself; if it were counted, it could
  // not fit at all.
  const std::string folder = "-f=/" + std::string(102, 'c');
  const std::string long_option = "-" + std::string(76, 'R');  // 77 characters with its "-"
  Args args{"TezDaemon", folder.c_str(), "-dl", long_option.c_str(), "-O", "-q"};
  ServiceState state;
  // OptionsText ends up 106 + 3 + 77 + 2 + 2 = 190 characters long, so kOptionsTextSize bounds
  // only the scan options in it, not the whole text.
  BuildServiceCommandTexts(args.argc(), args.argv.data(), state);
  // 77 + 2 fit the room of the scan options exactly; the settings are carried beside them.
  EXPECT_EQ(state.OptionsText, folder.substr(1) + "|dl|" + long_option.substr(1) + "|O|q|");
  EXPECT_EQ(state.LeftOutArgument, "");
}

// What does not fit, or what a running service cannot take, is refused as a whole: the run
// never goes on with fewer options or objects than were given.
TEST(RefusedCommandLineTextTest, Table) {
  // With -E the options come to 78 + 2 = 80, one past the 79 allowed, so the later and shorter
  // option is the one refused.
  const std::string long_option = "-XD=" + std::string(74, 'd');  // 78 characters: fits alone
  // Too long even as the only object: 521 characters and its separator against a limit of 511.
  const std::string big_object = "/" + std::string(520, 'o');
  // A control folder of 103 characters: its socket path is 110 characters long.
  const std::string control_folder = "-f=/" + std::string(102, 'c');
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool to_service;
    std::string want;  // empty: nothing refused; else a text the message holds
  };
  // A report option is judged by where the run happens: -W=/tmp/r.log passes in the foreground and
  // -WA=/tmp/r.log is refused to the service, while -W+ names no file and passes there too.
  const Case cases[] = {
      {"plain", {"TezDaemon", "-E", "/a"}, true, ""},
      {"options that fit", {"TezDaemon", long_option.c_str()}, true, ""},
      {"an option past the room",
       {"TezDaemon", long_option.c_str(), "-E"},
       false,
       "Nothing was scanned: -E does not fit. The options take at most 79 characters.\n"},
      {"an object past the room",
       {"TezDaemon", big_object.c_str()},
       false,
       "The objects take at most 511 characters.\n"},
      {"a report file to the service",
       {"TezDaemon", "-WA=/tmp/r.log", "/a"},
       true,
       "cannot take -WA=/tmp/r.log"},
      {"a report file in the foreground", {"TezDaemon", "-W=/tmp/r.log", "/a"}, false, ""},
      {"report letters to the service", {"TezDaemon", "-W+", "/a"}, true, ""},
      {"a long control folder", {"TezDaemon", control_folder.c_str(), "-q", "/a"}, false, ""},
      {"service settings beside scan options that fill the room",
       {"TezDaemon", "-dlp", control_folder.c_str(), long_option.c_str(), "-q", "-k", "-m"},
       false,
       ""},
      {"a long control folder, then scan options past the room",
       {"TezDaemon", control_folder.c_str(), long_option.c_str(), "-E"},
       false,
       "Nothing was scanned: -E does not fit. The options take at most 79 characters.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState state;
    BuildServiceCommandTexts(static_cast<int>(c.args.size()), c.args.data(), state);
    const std::string got = RefusedCommandLineText(state, c.to_service);
    // An empty want needs its own branch, since find("") matches any text and would let an
    // unexpected refusal pass.
    if (c.want.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << "got " << got << ", want " << c.want;
    }
  }
}

}  // namespace
