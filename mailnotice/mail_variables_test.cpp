/*
 * Runs the variable functions against tables of cases and compares the results with fixed values,
 * or with the password database where the account decides. Each loop pass creates a ScopedEnv that
 * sets or unsets the variables of its case and puts the old values back when the pass ends. The
 * environment belongs to the whole process, so these tests must not run on parallel threads. The
 * path tests build their MailContext by hand, which keeps the real account out of them.
 */
#include "mailnotice/mail_variables.h"

#include <gtest/gtest.h>

#include <string>

#include "mailnotice/mail_test_support.h"

namespace {

using mailnotice_test::ScopedEnv;

TEST(MailVariablesTest, EmptyValueCountsAsSet) {
  ScopedEnv env({{"metoo", ""}, {"verbose", nullptr}});
  EXPECT_TRUE(MailVariableSet("metoo"));
  // The fallback "unset" tells the two states apart: a missing variable would yield it and fail,
  // while an empty one yields "".
  EXPECT_EQ(GetMailVariable("metoo").value_or("unset"), "");
  EXPECT_FALSE(MailVariableSet("verbose"));
  EXPECT_FALSE(GetMailVariable("verbose").has_value());
}

TEST(MailVariablesTest, MailerWait) {
  struct Case {
    const char* name;
    const char* value;
    int want;
  };
  // 3600 and 3601 both have four digits, so the range check alone separates them; 0 likewise
  // passes the digit loop and fails at the lower bound. "000000005" equals 5 but is refused for
  // its nine characters, before a digit is read.
  const Case cases[] = {
      {.name = "unset", .value = nullptr, .want = kDefaultMailerWait},
      {.name = "seconds", .value = "5", .want = 5},
      {.name = "largest", .value = "3600", .want = kMaxMailerWait},
      {.name = "too large", .value = "3601", .want = kDefaultMailerWait},
      {.name = "zero would never wait", .value = "0", .want = kDefaultMailerWait},
      {.name = "empty", .value = "", .want = kDefaultMailerWait},
      {.name = "signed", .value = "-1", .want = kDefaultMailerWait},
      {.name = "trailing text", .value = "5s", .want = kDefaultMailerWait},
      {.name = "too many digits", .value = "000000005", .want = kDefaultMailerWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"sendwait", c.value}});
    EXPECT_EQ(GetMailerWaitSeconds(), c.want) << "sendwait=" << (c.value ? c.value : "(unset)");
  }
}

TEST(MailVariablesTest, Context) {
  struct Case {
    const char* name;
    const char* tmpdir;
    const char* user;
    const char* home;
    const char* want_temp;
    const char* want_user;  // nullptr: the login name of the real user id
    const char* want_home;  // nullptr: not checked beyond being non-empty
  };
  // "/var/x" gains a slash and "/t/" keeps its single one. The last case leaves USER and HOME
  // unset, so both come from the password database and have no fixed expected value.
  const Case cases[] = {
      {.name = "defaults",
       .tmpdir = nullptr,
       .user = "alice",
       .home = "/h/alice",
       .want_temp = "/tmp/",
       .want_user = "alice",
       .want_home = "/h/alice"},
      {.name = "TMPDIR gets a slash",
       .tmpdir = "/var/x",
       .user = "bob",
       .home = "/h",
       .want_temp = "/var/x/",
       .want_user = "bob",
       .want_home = "/h"},
      {.name = "no USER, no HOME",
       .tmpdir = "/t/",
       .user = nullptr,
       .home = nullptr,
       .want_temp = "/t/",
       .want_user = nullptr,
       .want_home = nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before InitMailContext, which reads the environment once and keeps the result.
    ScopedEnv env({{"TMPDIR", c.tmpdir}, {"USER", c.user}, {"HOME", c.home}});
    MailContext context = InitMailContext();
    EXPECT_EQ(context.temp_folder, c.want_temp);
    // Repeats the fallback of InitMailContext, so the test also passes under a user id that has no
    // name.
    EXPECT_EQ(context.user, c.want_user != nullptr ? std::string(c.want_user)
                                                   : GetLoginName().value_or("nobody"));
    if (c.want_home != nullptr) {
      EXPECT_EQ(context.home, c.want_home);
    } else {
      EXPECT_FALSE(context.home.empty());
    }
  }
}

TEST(MailVariablesTest, ExpandMailName) {
  const MailContext context{.temp_folder = "/tmp/", .user = "root", .home = "/root"};
  struct Case {
    const char* name;
    const char* input;
    // Left out of a case, these three stay nullptr and ScopedEnv unsets the variable, so a MAIL
    // from the real session cannot reach the default-mailbox case.
    const char* folder = nullptr;
    const char* mbox = nullptr;
    const char* mail = nullptr;
    const char* want = nullptr;  // nullptr: no name
  };
  // The "%bob" case sets MAIL to show that it applies only to the context's own user.
  const Case cases[] = {
      {.name = "plain name", .input = "/var/log/x", .want = "/var/log/x"},
      {.name = "home", .input = "~", .want = "/root"},
      {.name = "under home", .input = "~/sent", .want = "/root/sent"},
      {.name = "tilde user stays", .input = "~bob/x", .want = "~bob/x"},
      {.name = "folder relative", .input = "+sent", .folder = "Mail", .want = "/root/Mail/sent"},
      {.name = "folder absolute", .input = "+sent", .folder = "/srv/m", .want = "/srv/m/sent"},
      {.name = "no folder: stays", .input = "+sent", .want = "+sent"},
      {.name = "mbox default", .input = "&", .want = "/root/mbox"},
      {.name = "mbox variable", .input = "&", .mbox = "~/box", .want = "/root/box"},
      {.name = "own mailbox from MAIL", .input = "%", .mail = "/m/root", .want = "/m/root"},
      {.name = "own mailbox default", .input = "%", .want = "/var/spool/mail/root"},
      {.name = "another user's mailbox",
       .input = "%bob",
       .mail = "/m/root",
       .want = "/var/spool/mail/bob"},
      {.name = "no previous file", .input = "#", .want = nullptr},
      {.name = "shell characters stay literal",
       .input = "~/$(touch x)`id`*?[a]{b}'\"\\",
       .want = "/root/$(touch x)`id`*?[a]{b}'\"\\"},
      {.name = "variable reference stays literal", .input = "$HOME/x", .want = "$HOME/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"folder", c.folder}, {"MBOX", c.mbox}, {"MAIL", c.mail}});
    std::optional<std::string> got = ExpandMailName(context, c.input);
    // Tested apart, since comparing a string with a null char pointer is undefined.
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << "got " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.want);
    }
  }
}

TEST(MailVariablesTest, DeadLetterPath) {
  const MailContext context{.temp_folder = "/tmp/", .user = "root", .home = "/root"};
  struct Case {
    const char* name;
    const char* dead;
    const char* want;
  };
  // "keep" is expanded twice, the second time as "~/keep"; "~/x/dl" is absolute after the first
  // expansion and is used at once.
  const Case cases[] = {
      {.name = "unset", .dead = nullptr, .want = "/root/dead.letter"},
      {.name = "relative", .dead = "keep", .want = "/root/keep"},
      {.name = "absolute", .dead = "/var/tmp/dl", .want = "/var/tmp/dl"},
      {.name = "under home", .dead = "~/x/dl", .want = "/root/x/dl"},
      {.name = "shell characters literal", .dead = "`reboot`", .want = "/root/`reboot`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"DEAD", c.dead}});
    EXPECT_EQ(GetDeadLetterPath(context), c.want);
  }
}

}  // namespace
