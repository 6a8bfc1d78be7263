/*
 * Tests how a mailer command line becomes an argument list, and what running a mailer reports. The
 * first test only builds arguments and starts nothing; the second starts real processes through
 * /bin/sh and then reads the file and the log they leave behind. The log checks come after the
 * loop because all runs write to one log.
 */
#include "keeper/mailer_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keeper/filter_log.h"
#include "testkit/temp_folder.h"

namespace {

// Each new variable takes over the list built so far, so the last one returned owns them all.
VariableList Variables(const char* from, const char* to) {
  VariableList list = NewTextVariable("h", "host.test", nullptr);
  list = NewTextVariable("u", to, std::move(list));
  return NewTextVariable("f", from, std::move(list));
}

TEST(MailerRunTest, Arguments) {
  struct Case {
    const char* name;
    std::string line;
    const char* to = "alice";
    const char* from = "bob@x";
    std::vector<std::string> want;
    bool want_ok = true;
  };
  // The literal "-f" passes because no substitution changed it, while "-oQ/x" from a variable is
  // refused. A substituted "--" is refused for its leading '-' before it could end the options.
  const Case cases[] = {
      {.name = "words substituted one by one",
       .line = "/usr/bin/procmail -d $u",
       .want = {"/usr/bin/procmail", "-d", "alice"}},
      {.name = "a blank in a value stays in its word",
       .line = "/bin/m $u",
       .to = "a b",
       .want = {"/bin/m", "a b"}},
      {.name = "runs of blanks", .line = "  /bin/m   -f  $f ", .want = {"/bin/m", "-f", "bob@x"}},
      {.name = "tabs belong to words", .line = "/bin/m\t$u", .want = {"/bin/m\talice"}},
      {.name = "host", .line = "/bin/m $h", .want = {"/bin/m", "host.test"}},
      {.name = "a value read as an option is refused",
       .line = "/bin/m -f $f",
       .from = "-oQ/x",
       .want = {},
       .want_ok = false},
      {.name = "after the end of options an address is passed as it is",
       .line = "/usr/sbin/sendmail -i -f $f -- $u",
       .to = "-x@y",
       .want = {"/usr/sbin/sendmail", "-i", "-f", "bob@x", "--", "-x@y"}},
      {.name = "a value before the end of options is still refused",
       .line = "/bin/m -f $f -- $u",
       .from = "-oQ/x",
       .want = {},
       .want_ok = false},
      {.name = "a substituted \"--\" ends no options",
       .line = "/bin/m $f $u",
       .from = "--",
       .want = {},
       .want_ok = false},
      {.name = "a line end is refused, also after the end of options",
       .line = "/bin/m -- $u",
       .to = "a@b\nBcc: c@d",
       .want = {},
       .want_ok = false},
      {.name = "empty line", .line = "", .want = {}, .want_ok = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VariableList vars = Variables(c.from, c.to);
    std::vector<std::string> got;
    std::string refused;
    EXPECT_EQ(BuildMailerArguments(c.line, vars.get(), &got, &refused), c.want_ok);
    // After a refusal the list may still hold the words before it, such as "/bin/m" and "-f", so
    // it is compared only on success.
    if (c.want_ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(MailerRunTest, RunsAndReports) {
  testkit::TempFolder folder;
  SetLogSettings({.use_syslog = false, .file_pattern = folder.Path("log")});
  const std::string out = folder.Path("out");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int want;
  };
  const Case cases[] = {
      {.name = "status 0", .arguments = {"/bin/sh", "-c", "cat > " + out}, .want = 0},
      {.name = "status passed on",
       .arguments = {"/bin/sh", "-c", "cat >/dev/null; exit 67"},
       .want = 67},
      {.name = "ends without reading", .arguments = {"/bin/sh", "-c", "exit 0"}, .want = 0},
      {.name = "killed", .arguments = {"/bin/sh", "-c", "kill -9 $$"}, .want = kMailerKilled},
      {.name = "missing program", .arguments = {"/nonexistent/mailer"}, .want = kMailerNotStarted},
      {.name = "no search in PATH", .arguments = {"sh", "-c", "exit 0"}, .want = kMailerNotStarted},
  };
  // Larger than the usual 64 KiB pipe buffer on Linux, so the write cannot finish unless the child
  // reads, and a child that ends early makes it fail.
  const std::string text(300000, 'm');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunMailer(text, c.arguments), c.want);
  }
  // Only the first case writes this file, so the whole text must have passed through the pipe.
  EXPECT_EQ(testkit::ReadWholeFile(out), text);
  const std::string log = testkit::ReadWholeFile(folder.Path("log"));
  EXPECT_NE(log.find("Can not exec mailer /nonexistent/mailer: No such file or directory"),
            std::string::npos)
      << log;
  // A failed write is logged but does not change the result: the mailer that ends without reading
  // still reports 0.
  EXPECT_NE(log.find("Can't write communication pipe : "), std::string::npos) << log;
}

}  // namespace
