/*
 * Checks how command-line arguments become texts and lists in the scanner state, and how these
 * then change the scan profile. The work has two stages: Build turns arguments into the state's
 * option, object and report texts, and Apply carries them into the current profile and run state.
 * Tests of the texts or of a refused command line stop after Build; tests of the effects call
 * Build and then Apply. State and profile come from shared accessors, so a second Build in one
 * test meets what the first left, unless the test calls SetUp again in between.
 */
#include "scanner/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scanner/scanner_test_support.h"
#include "support/location.h"

namespace {

using scanner_test::ScannerTest;

// Walks the profile's linked groups and, inside each, its linked objects, so the names come out in
// list order. The tests compare that order too, not just the set of names.
std::vector<std::string> SelectedNames(const Profile& profile) {
  std::vector<std::string> names;
  for (const ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    for (const LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
      // Tests the one bit, so an object with further flags set still counts as selected.
      if ((o->Flags & kObjectSelected) != 0) names.push_back(o->Name);
    }
  }
  return names;
}

// Puts ";" after each name, the last one included: {"/a", "/b"} gives "/a;/b;", and an empty list
// gives "". One string comparison thus checks number, order and spelling together.
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + ";";
  return out;
}

class CommandLineTest : public ScannerTest {
 protected:
  // Takes the list by value because it inserts the program name in front. The pointers are
  // borrowed, so strings passed through c_str() must live until the call returns; that is why the
  // tests keep composed options in named variables.
  void Build(std::vector<const char*> args) {
    // Gives the list the shape of main's argv, with the program name at index 0. Build({})
    // therefore passes a count of 1, not 0.
    args.insert(args.begin(), "TezLinux");
    BuildCommandTexts(static_cast<int>(args.size()), args.data(), state());
  }
  // Needs Build first, since it works from what Build left in the state. Options are applied
  // before the named objects, on the same state and profile.
  void Apply() {
    ScanOptionContext context;
    context.daemon_mode = 0;
    context.start_dir = state().StartDir.c_str();
    context.reinit_report = nullptr;
    // Answers yes to whatever is asked, so no test waits at a console. TempFolderIsCreatedAfterYes
    // depends on this answer.
    context.ask_yes_no = [](const char*) { return 1; };
    ApplyScannerOptions(state(), CurrentProfile(), context);
    ApplyNamedObjects(state(), CurrentProfile());
  }
  ScannerState& state() { return CurrentScannerState(); }
};

TEST_F(CommandLineTest, TextsWithoutArgumentsSayNone) {
  Build({});
  EXPECT_EQ(state().CommandLineText, "\r\n\r\nCommand line: None\r\n");
  EXPECT_EQ(state().OptionsText, "");
  EXPECT_EQ(state().ObjectsText, "");
}

TEST_F(CommandLineTest, TextsSplitOptionsAndObjects) {
  // The empty argument adds nothing but its separating space to the report's command line, hence
  // the two spaces after /home, and it is absent from the objects text. "-Y" after an object is
  // still read as an option.
  Build({"-W+", "/home", "", "-Y", "."});
  EXPECT_EQ(state().CommandLineText, "\r\n\r\nCommand line: -W+ /home  -Y . \r\n");
  EXPECT_EQ(state().OptionsText, "W+|Y|");
  EXPECT_EQ(state().ObjectsText, "/home;.;");
}

// An option that passes the limit of the options text is left out of it, and the whole command
// line is refused: the run never goes on without one of its options.
TEST_F(CommandLineTest, OptionThatPassesTheLimitRefusesTheRun) {
  const std::string long_option = "-XF=" + std::string(70, 'a');  // 74 characters
  const std::string too_long = "-XF=" + std::string(75, 'b');     // 79 characters
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string want_options;
    std::string want_refused;  // "": the run goes on
  };
  // An option is stored without its leading dash and with a closing "|", so it takes as many
  // characters as were typed: 74 for long_option, 3 for "-W+", 2 for "-E". The third case takes 79
  // by itself and is left out, yet the "-E" after it is still stored.
  const Case cases[] = {
      // 74 + 3 = 77 fits.
      {"fits", {long_option.c_str(), "-W+"}, long_option.substr(1) + "|W+|", ""},
      // Then "-E" would make 79.
      {"the last one does not fit",
       {long_option.c_str(), "-W+", "-E"},
       long_option.substr(1) + "|W+|",
       "Nothing was scanned: -E does not fit. The options take at most 78 characters.\n"},
      {"the first one does not fit",
       {too_long.c_str(), "-E"},
       "E|",
       "Nothing was scanned: " + too_long + " does not fit. The options take at most 78 " +
           "characters.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one state with no SetUp between them, so they also check that Build starts
    // the options text and the refusal afresh.
    Build(c.args);
    EXPECT_EQ(state().OptionsText, c.want_options);
    EXPECT_EQ(RefusedCommandLineText(state()), c.want_refused);
  }
}

// A word of two dashes is a switch only as "--" (disinfect) or "--h..." (help); any other refuses
// the run before it could be read as "--".
TEST_F(CommandLineTest, LongOptionsRefuseTheRun) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string want_options;
    std::string want_refused;  // "": the run goes on
  };
  // The stored text lacks the first dash, so "--" becomes "-|" and "--help" becomes "-help|". A
  // refused word never reaches the options text, while a valid option before or after it does.
  // With two bad words the message names the first.
  const Case cases[] = {
      {"disinfect", {"--", "a"}, "-|", ""},
      {"help", {"--help"}, "-help|", ""},
      {"help in capitals", {"--H"}, "-H|", ""},
      {"version", {"--version", "a"}, "", "Nothing was scanned: --version is not an option.\n"},
      {"verbose after an option",
       {"-E", "--verbose", "a"},
       "E|",
       "Nothing was scanned: --verbose is not an option.\n"},
      {"dry run", {"--dry-run"}, "", "Nothing was scanned: --dry-run is not an option.\n"},
      {"a file named --x", {"--x", "-E"}, "E|", "Nothing was scanned: --x is not an option.\n"},
      {"three dashes", {"---"}, "", "Nothing was scanned: --- is not an option.\n"},
      {"the first of two", {"--a", "--b"}, "", "Nothing was scanned: --a is not an option.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.args);
    EXPECT_EQ(state().OptionsText, c.want_options);
    EXPECT_EQ(RefusedCommandLineText(state()), c.want_refused);
  }
}

// However long the objects named, each is taken: none is left out of the run.
TEST_F(CommandLineTest, EveryObjectIsTaken) {
  const std::string big(1200, 'x');
  const std::string small(77, 'y');
  const std::string huge(5000, 'z');
  Build({big.c_str(), small.c_str(), huge.c_str()});
  EXPECT_EQ(state().ObjectsText, big + ";" + small + ";" + huge + ";");
  // The joined text alone would not show where one argument ends, so the list of arguments is
  // compared as well.
  EXPECT_EQ(state().ObjectArguments, (std::vector<std::string>{big, small, huge}));
  EXPECT_EQ(RefusedCommandLineText(state()), "");
}

TEST_F(CommandLineTest, CommandLineTextStopsAt511) {
  const std::string head = "\r\n\r\nCommand line: ";  // 18 characters
  struct Case {
    const char* name;
    std::size_t first, second;  // lengths of two object arguments
    bool second_kept;
  };
  // The first argument takes 18 + n + 1 characters; the second goes in while the text's length
  // plus its length plus 2 is at most 511.
  const Case cases[] = {
      {.name = "exactly 511", .first = 100, .second = 390, .second_kept = true},
      {.name = "one past 511", .first = 100, .second = 391, .second_kept = false},
      {.name = "short ones", .first = 10, .second = 10, .second_kept = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a(c.first, 'a');
    const std::string b(c.second, 'b');
    Build({a.c_str(), b.c_str()});
    // An object that does not fit is dropped whole, with its space, and is not cut short. The
    // closing line end follows in both cases.
    const std::string want = head + a + " " + (c.second_kept ? b + " " : "") + "\r\n";
    EXPECT_EQ(state().CommandLineText, want)
        << "got length " << state().CommandLineText.size() << ", want " << want.size();
    // The objects text has its own, larger limit.
    EXPECT_EQ(state().ObjectsText, a + ";" + b + ";");
  }
}

// However many arguments, each is an object (or an option) of the run; the report's command line
// shows those that fit.
TEST_F(CommandLineTest, EveryArgumentCounts) {
  struct Case {
    const char* name;
    std::size_t objects;
  };
  // The counts lie on both sides of 255 and far beyond it, so a limit on the number of arguments
  // would show up.
  const Case cases[] = {{"254", 254}, {"255", 255}, {"1000", 1000}, {"20000", 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.objects; ++i) names.push_back("f" + std::to_string(i));
    std::vector<const char*> args;
    // Runs after the names are complete: a growing vector moves its strings, and pointers taken
    // earlier could then dangle.
    for (const std::string& n : names) args.push_back(n.c_str());
    // Placed last, so the test fails if reading stops before the end of a long argument list.
    args.push_back("-E");
    Build(args);
    EXPECT_EQ(state().ObjectArguments, names);
    EXPECT_EQ(state().OptionsText, "E|");
    EXPECT_EQ(RefusedCommandLineText(state()), "");
    // A loose upper bound: it shows that the text stops growing with thousands of objects.
    // CommandLineTextStopsAt511 checks the exact limit.
    EXPECT_LE(state().CommandLineText.size(), 511u + 18u + 2u);
  }
}

TEST_F(CommandLineTest, OptionWords) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    // A report_flags of 0 means that the options leave the profile's flags as the loop set them,
    // not that the flags become 0.
    std::uint8_t report_flags, ext_report, append;
    // Null means that the report name is not checked.
    const char* report_name;
    std::uint8_t no_questions, help;
  };
  const Case cases[] = {
      {"W+ extended report", {"-W+"}, kReportOn, 1, 0, nullptr, 0, 0},
      {"W- plain report, still on", {"-W-"}, kReportOn, 0, 0, nullptr, 0, 0},
      {"WA= append to a named file", {"-WA=/tmp/r.log"}, kReportOn, 0, 1, "/tmp/r.log", 0, 0},
      {"wt lower case", {"-wa", "-wt"}, kReportOn, 0, 0, nullptr, 0, 0},
      {"Y", {"-Y"}, 0, 0, 0, nullptr, 1, 0},
      {"y lower case", {"-y"}, 0, 0, 0, nullptr, 1, 0},
      {"Y- off again", {"-Y", "-Y-"}, 0, 0, 0, nullptr, 0, 0},
      {"YS", {"-YS"}, 0, 0, 0, nullptr, 2, 0},
      {"?", {"-?"}, 0, 0, 0, nullptr, 0, 1},
      {"--help", {"--help"}, 0, 0, 0, nullptr, 0, 1},
      {"--H", {"--H"}, 0, 0, 0, nullptr, 0, 1},
      {"unknown letter skipped", {"-Q", "-1", "-D"}, 0, 0, 0, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh fixture, so that a mark such as HelpAsked or NoQuestions from one
    // case cannot satisfy the next. The TearDown at the end of the loop body pairs with it.
    SetUp();
    Profile& profile = CurrentProfile();
    // Starts from a value other than kReportOn, so that a change is visible. The report options
    // are expected to replace the flags: the comparison is for equality, so a leftover
    // kReportSysLog bit would fail it.
    profile.ReportFlags = kReportSysLog;
    profile.ExtReport = 0;
    profile.Append = 0;
    // Clears the name first, so a name found afterwards must come from the option.
    scanner_test::SetText(profile.ReportFileName, nullptr);
    Build(c.args);
    Apply();
    EXPECT_EQ(profile.ReportFlags, c.report_flags == 0 ? kReportSysLog : c.report_flags);
    EXPECT_EQ(profile.ExtReport, c.ext_report);
    EXPECT_EQ(profile.Append, c.append);
    if (c.report_name != nullptr) {
      ASSERT_NE(profile.ReportFileName, nullptr);
      EXPECT_STREQ(profile.ReportFileName, c.report_name);
    }
    EXPECT_EQ(state().Run.NoQuestions, c.no_questions);
    EXPECT_EQ(state().HelpAsked, c.help);
    TearDown();
  }
}

TEST_F(CommandLineTest, LettersAreCaseInsensitive) {
  Build({"-e", "-i2d", "-lp", "-md", "-k"});
  Apply();
  const ScanLocation* g = CurrentProfile().Groups;
  ASSERT_NE(g, nullptr);
  // Looks at the low four bits alone, so other bits of InfectedAction may hold anything. "-e"
  // comes first on the line, and the later "-i2d" decides.
  EXPECT_EQ(g->InfectedAction & 0x0F, 2) << "i2d comes after e";
  EXPECT_EQ(g->IfDisinfImpossible, 3);
  EXPECT_EQ(g->LinkFlags & kLinkSymlinksMask, 0);
  EXPECT_EQ(g->MailBases, 1);
  EXPECT_EQ(CurrentProfile().ShowBits & kShowPack, 0u);
}

// The lower-case forms tested here, "-o{/etc}" and "-r", change nothing, while "-O" turns kShowOk
// on and "-R" sets SubDirectories to 0. These letters are thus an exception to
// LettersAreCaseInsensitive.
TEST_F(CommandLineTest, ServiceWordsOAndRAreIgnored) {
  // Turned off beforehand, so that the first half can show it staying off and the second half "-O"
  // turning it on.
  CurrentProfile().ShowBits &= ~kShowOk;
  const std::uint8_t subdirs = CurrentProfile().Groups->SubDirectories;
  Build({"-o{/etc}", "-r"});
  Apply();
  EXPECT_EQ(CurrentProfile().ShowBits & kShowOk, 0u);
  EXPECT_EQ(CurrentProfile().Groups->SubDirectories, subdirs);
  Build({"-O", "-R"});
  Apply();
  EXPECT_NE(CurrentProfile().ShowBits & kShowOk, 0u);
  EXPECT_EQ(CurrentProfile().Groups->SubDirectories, 0);
}

TEST_F(CommandLineTest, DoubleDashDisinfectsAndMailBasesTurnOff) {
  // "--" sets the same action value, 2, as "-i2d" does, and must not count as a request for help.
  // "-MD-" after "-MD" shows that the later word wins.
  Build({"--", "-MD", "-MD-"});
  Apply();
  const ScanLocation* g = CurrentProfile().Groups;
  EXPECT_EQ(g->InfectedAction & 0x0F, 2);
  EXPECT_EQ(g->MailBases, 0);
  EXPECT_EQ(state().HelpAsked, 0);
}

TEST_F(CommandLineTest, VirusListOption) {
  Build({"-VL=/tmp/names.txt"});
  Apply();
  EXPECT_EQ(state().ListMode, 1);
  EXPECT_EQ(state().ListFileName, "/tmp/names.txt");
  EXPECT_EQ(CurrentProfile().Groups->RedundantScan, 0) << "VL is not the redundant switch";
  // Resets ListMode and the profile; without it the marks of "-VL=" would still be there when "-V"
  // is checked.
  SetUp();
  Build({"-V"});
  Apply();
  EXPECT_EQ(state().ListMode, 0);
  EXPECT_EQ(CurrentProfile().Groups->RedundantScan, 1);
}

TEST_F(CommandLineTest, TempFolderIsCreatedAfterYes) {
  // Names a folder inside another one, so the missing parent has to be created as well.
  const std::string temp = folder_.Path("tmpdir/sub");
  const std::string option = "-T=" + temp;
  Build({option.c_str()});
  Apply();
  ASSERT_NE(CurrentProfile().TempPath, nullptr);
  EXPECT_STREQ(CurrentProfile().TempPath, temp.c_str());
  struct stat st;
  EXPECT_EQ(stat(temp.c_str(), &st), 0) << temp << " was not created";
}

TEST_F(CommandLineTest, ListFileIsRead) {
  const std::string list = folder_.Write("list.txt", "/a\n/b\n");
  const std::string option = "-@=" + list;
  Build({option.c_str()});
  Apply();
  ASSERT_NE(state().Run.ListText, nullptr);
  EXPECT_STREQ(state().Run.ListText.get(), "/a\n/b\n");
  // No object stands on the command line, yet the list option by itself counts as naming objects.
  EXPECT_EQ(state().ObjectsNamed, 1);
  EXPECT_EQ(access(list.c_str(), F_OK), 0) << "the list stays";
}

TEST_F(CommandLineTest, ListFileWithBangIsRemovedAtOnce) {
  const std::string list = folder_.Write("list.txt", "/a\n");
  const std::string option = "-@!=" + list;
  Build({option.c_str()});
  Apply();
  // The text must be in memory although the file is gone after Apply: reading comes before
  // removal.
  ASSERT_NE(state().Run.ListText, nullptr);
  EXPECT_EQ(state().DeleteListFile, 1);
  EXPECT_NE(access(list.c_str(), F_OK), 0) << "the list was not removed";
}

TEST_F(CommandLineTest, MissingListFileLeavesNoText) {
  const std::string option = "-@!=" + folder_.Path("missing.txt");
  Build({option.c_str()});
  Apply();
  EXPECT_EQ(state().Run.ListText, nullptr);
  // A list that cannot be read still counts as objects named, although there is no text.
  EXPECT_EQ(state().ObjectsNamed, 1);
}

TEST_F(CommandLineTest, ListFileThroughAFolderOrALink) {
  const std::string target = folder_.Write("target.txt", "/a\n");
  const std::string link = folder_.Path("link.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string folder = folder_.Path("lists");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string option;
    const char* want_text;  // null: no list text
    std::string removed;    // the name the option removes, or empty
  };
  // The order matters: the last case removes the link that the case before it reads through.
  const Case cases[] = {
      {"a folder is no list", "-@=" + folder, nullptr, ""},
      {"a folder is never removed", "-@!=" + folder, nullptr, ""},
      {"a link is read through", "-@=" + link, "/a\n", ""},
      {"a link removes the link, not its target", "-@!=" + link, "/a\n", link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left; otherwise an old text could pass for a newly read one.
    state().Run.ListText.reset();
    state().DeleteListFile = 0;
    Build({c.option.c_str()});
    Apply();
    if (c.want_text == nullptr) {
      EXPECT_EQ(state().Run.ListText, nullptr);
    } else {
      ASSERT_NE(state().Run.ListText, nullptr);
      EXPECT_STREQ(state().Run.ListText.get(), c.want_text);
    }
    EXPECT_EQ(state().ObjectsNamed, 1);
    struct stat st;
    EXPECT_EQ(stat(folder.c_str(), &st), 0) << "the folder was removed";
    EXPECT_EQ(stat(target.c_str(), &st), 0) << "the link's target was removed";
    if (!c.removed.empty()) {
      // Uses lstat to look at the link's own name. The stat calls above follow links and check
      // that the folder and the target survive.
      EXPECT_NE(lstat(c.removed.c_str(), &st), 0) << c.removed << " was kept";
    }
  }
}

TEST_F(CommandLineTest, NamedObjects) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string want;  // selected names, each followed by ";"; "@" stands for the start folder
  };
  const Case cases[] = {
      {"dot is the start folder", {"."}, "@;"},
      {"dot slash too", {"./"}, "@;"},
      {"trailing slash cut", {"/home/"}, "/home;"},
      {"root stays", {"/"}, "/;"},
      {"mask kept whole", {"/home/{*.com;*.exe}"}, "/home/{*.com;*.exe};"},
      {"two objects", {"/a", "/b/*.com"}, "/a;/b/*.com;"},
      {"relative name from the start folder", {"sub/x.com"}, "@/sub/x.com;"},
      {"bare mask in the start folder", {"*.com"}, "@/*.com;"},
      // Each argument is one object whatever it holds: never the names around a separator.
      {"semicolon inside a name", {"q;.."}, "@/q;..;"},
      {"colon and backslash inside a name", {"/d/a:b\\c"}, "/d/a:b\\c;"},
      {"newline and a high byte", {"/d/a\nb\xFE"}, "/d/a\nb\xFE;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Build(c.args);
    Apply();
    std::string want = c.want;
    const std::string start = folder_.path();
    if (want[0] == '@') want = start + want.substr(1);
    EXPECT_EQ(Joined(SelectedNames(CurrentProfile())), want);
    // A yes-or-no mark, not a count: it is 1 for two objects as well.
    EXPECT_EQ(state().ObjectsNamed, 1);
    TearDown();
  }
}

TEST_F(CommandLineTest, NamedObjectsReplaceTheProfileSelection) {
  // Selected before the command line is read, so the test shows that "/named" takes its place
  // instead of joining it.
  ASSERT_EQ(AddObject(CurrentProfile().Groups, "/from/profile", kObjectSelected), 1);
  Build({"/named"});
  Apply();
  EXPECT_EQ(Joined(SelectedNames(CurrentProfile())), "/named;");
}

TEST_F(CommandLineTest, NoObjectsKeepTheProfileSelection) {
  ASSERT_EQ(AddObject(CurrentProfile().Groups, "/from/profile", kObjectSelected), 1);
  Build({"-Y"});
  Apply();
  EXPECT_EQ(Joined(SelectedNames(CurrentProfile())), "/from/profile;");
  // With 0 here the profile's own selection stays in force; compare
  // NamedObjectsReplaceTheProfileSelection.
  EXPECT_EQ(state().ObjectsNamed, 0);
}

TEST_F(CommandLineTest, StarSelectsDisks) {
  ScanLocation* g = CurrentProfile().Groups;
  ASSERT_EQ(AddTypedObject(g, "/", kDeviceHardDisk, 0), 1);
  ASSERT_EQ(AddTypedObject(g, "/mnt/cdrom", kDeviceCd, 0), 1);
  ASSERT_EQ(AddTypedObject(g, "/mnt/floppy", kDeviceFloppy, 0), 1);
  ASSERT_EQ(AddTypedObject(g, "/mnt/net", kDeviceNetwork, 0), 1);
  // With removable media off, "*" takes the hard disk and the CD but leaves out the floppy and the
  // network folder. The star itself does not become a named object, unlike the mask "*.com" in
  // NamedObjects.
  CurrentProfile().ScanRemovable = 0;
  Build({"*"});
  Apply();
  EXPECT_EQ(Joined(SelectedNames(CurrentProfile())), "/;/mnt/cdrom;");
  EXPECT_EQ(state().AllDisks, 1);
  SetObjectFlagsByClass(g, 2, 0);
  // The same four objects are used again, now with removable media on, and "*:" selects the floppy
  // and the network folder too.
  CurrentProfile().ScanRemovable = 1;
  Build({"*:"});
  Apply();
  EXPECT_EQ(Joined(SelectedNames(CurrentProfile())), "/;/mnt/cdrom;/mnt/floppy;/mnt/net;");
}

}  // namespace
