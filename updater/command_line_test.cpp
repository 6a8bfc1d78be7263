#include "updater/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/prompts.h"

namespace {

OptionOutcome Read(std::vector<const char*> args, UpdaterState* state) {
  args.insert(args.begin(), "TezUpdater");
  return ReadUpdaterOptions(static_cast<int>(args.size()), args.data(), *state);
}

TEST(UpdaterOptionsTest, Table) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    OptionOutcome want_outcome = OptionOutcome::kGoOn;
    int want_action = 0;
    const char* want_source = "";
    const char* want_base_path = "";
    const char* want_set_file = "";
    int want_skip = 0;
    int want_assume_yes = 0;
    int want_report_flags = 0;
    const char* want_report_name = "report.txt";
  };
  const Case cases[] = {
      {.name = "folder", .args = {"-ud=/src"}, .want_action = 0x01, .want_source = "/src"},
      {.name = "bundle letter", .args = {"-udk=/src"}, .want_action = 0x41, .want_source = "/src"},
      {.name = "k then s", .args = {"-udks=/src"}, .want_action = 0x01, .want_source = "/src"},
      {.name = "too short", .args = {"-ud="}, .want_action = 0},
      {.name = "one source for all",
       .args = {"-ud=/a", "-ua=/b.zip"},
       .want_action = 0x03,
       .want_source = "/b.zip"},
      {.name = "address",
       .args = {"-ui=http://h/"},
       .want_action = 0x04,
       .want_source = "http://h/"},
      {.name = "optimise", .args = {"-o"}, .want_action = 0x10},
      {.name = "version of bases", .args = {"-vb"}, .want_action = 0x08},
      {.name = "version of bases with a path",
       .args = {"-vb=/opt/bases/tez.set/"},
       .want_action = 0x08,
       .want_base_path = "/opt/bases",
       .want_set_file = "tez.set"},
      {.name = "version of bases, bare name",
       .args = {"-vb=bases"},
       .want_action = 0x08,
       .want_base_path = "bases",
       .want_set_file = "bases"},
      {.name = "check only", .args = {"-vl=x"}, .want_action = 0x20},
      {.name = "set file", .args = {"-s=my.set"}, .want_set_file = "my.set"},
      {.name = "skips", .args = {"-kbis"}, .want_skip = 0x07},
      {.name = "assume yes", .args = {"-y"}, .want_assume_yes = 1},
      {.name = "assume yes kept", .args = {"-ys"}, .want_assume_yes = 2},
      {.name = "assume yes off", .args = {"-y", "-y-"}, .want_assume_yes = 0},
      {.name = "report",
       .args = {"-wa+=/var/log/u.txt"},
       .want_report_flags = 1,
       .want_report_name = "/var/log/u.txt"},
      {.name = "report to syslog", .args = {"-ws"}, .want_report_flags = 3},
      {.name = "report syslog off", .args = {"-wss-"}, .want_report_flags = 1},
      {.name = "help", .args = {"-?", "-o"}, .want_outcome = OptionOutcome::kHelp},
      {.name = "version", .args = {"-v", "-o"}, .want_outcome = OptionOutcome::kVersion},
      {.name = "not options", .args = {"ud=/x", "-", "-q"}, .want_action = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterState state;
    const OptionOutcome got = Read(c.args, &state);
    EXPECT_EQ(got, c.want_outcome);
    EXPECT_EQ(state.action, c.want_action) << "got " << int{state.action};
    EXPECT_EQ(state.source, c.want_source);
    EXPECT_EQ(state.base_path, c.want_base_path);
    EXPECT_EQ(state.set_file, c.want_set_file);
    EXPECT_EQ(state.skip, c.want_skip);
    EXPECT_EQ(state.assume_yes, c.want_assume_yes);
    EXPECT_EQ(state.report.flags, c.want_report_flags);
    EXPECT_EQ(state.report.file_name, c.want_report_name);
  }
  SetAssumeYes(false);
}

TEST(UpdaterOptionsTest, CommandLineText) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string want;
  };
  const std::string long_arg(600, 'x');
  const Case cases[] = {
      {.name = "none", .args = {}, .want = "\n\nCommand line: None"},
      {.name = "each followed by a blank",
       .args = {"-y", "-o"},
       .want = "\n\nCommand line: -y -o "},
      {.name = "overlong left out",
       .args = {"-y", long_arg.c_str(), "-o"},
       .want = "\n\nCommand line: -y -o "},
      {.name = "password masked",
       .args = {"-ui=ftp://u:pw@h/b/"},
       .want = "\n\nCommand line: -ui=ftp://u:***@h/b/ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "TezUpdater");
    EXPECT_EQ(UpdaterCommandLineText(static_cast<int>(args.size()), args.data()), c.want);
  }
}

TEST(UpdaterOptionsTest, MaskedUrl) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"ftp://u:pw@h:21/x/", "ftp://u:***@h:21/x/"},
      {"http://h/x/", "http://h/x/"},
      {"http://u@h/", "http://u@h/"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(MaskedUrl(c.url), c.want);
  }
}

TEST(UpdaterOptionsTest, HideAddressPasswordsOverwritesTheArgumentsInPlace) {
  struct Case {
    const char* name;
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {"ftp address", "-ui=ftp://tez:s3cret@127.0.0.1:21/", "-ui=ftp://tez:******@127.0.0.1:21/"},
      {"bundle mode", "-uik=ftp://u:pw@h/x/", "-uik=ftp://u:**@h/x/"},
      {"user without password", "-ui=http://u@h/", "-ui=http://u@h/"},
      {"no user", "-ui=http://h/a:b@c", "-ui=http://h/a:b@c"},
      {"other option", "-y", "-y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = "TezUpdater";
    std::string arg = c.arg;
    char* argv[] = {first.data(), arg.data(), nullptr};
    const char* before = argv[1];
    HideAddressPasswords(2, argv);
    EXPECT_EQ(argv[1], before) << "the argument itself is changed, not replaced";
    EXPECT_STREQ(argv[1], c.want);
  }
}

}  // namespace
