/*
 * Sends notices through a capture mailer and checks what it received, what was saved and which
 * code came back. The fixture gives each test its own folder as home, with subfolders for message
 * files and for the mailer's captures; environment variables choose the mailer and its behaviour.
 * The tests call SendMessage with that context, because SendMailNotice returns no result and keeps
 * one context for the whole process. The ComposeMessage tests at the end need no files and compare
 * or decode the text directly.
 */
#include "mailnotice/mail_notice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "mailnotice/mail_test_support.h"
#include "testkit/temp_folder.h"

namespace {

using mailnotice_test::ScopedEnv;
using testkit::ReadWholeFile;
using testkit::TempFolder;

// Shared setting of the sending tests. The helpers read files the mailer or the sender leaves in
// the folder, so they show the state after the latest SendMessage.
class MailNoticeTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test sends with half of its
  // folders in place.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_EQ(mkdir(folder_.Path("tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder_.Path("capture").c_str(), 0700), 0);
    mailer_ = TEZ_CAPTURE_MAILER;
    // The slash at the end is needed: WriteMessageFile puts its file name straight after
    // temp_folder. Without it the message file would land beside "tmp", and the check for
    // leftovers would look in the wrong place.
    context_ = MailContext{
        .temp_folder = folder_.Path("tmp") + "/", .user = "tester", .home = folder_.path()};
  }

  std::string Captured(const char* name) const {
    return ReadWholeFile(folder_.Path("capture/") + name);
  }
  // The args file is taken as the sign that the mailer ran to its end.
  bool MailerRan() const { return access(folder_.Path("capture/args").c_str(), F_OK) == 0; }
  std::string DeadLetter() const { return ReadWholeFile(folder_.Path("dead.letter")); }

  TempFolder folder_;
  std::string mailer_;
  MailContext context_;
};

// The defaults in Case describe a notice to root that is delivered, so a case names only what
// differs. In the failing and killed cases want_args and want_message keep their defaults: the
// mailer must have received the notice before it failed.
TEST_F(MailNoticeTest, Sending) {
  const char* infected = "TEZ found infected object";
  struct Case {
    const char* name;
    const char* to = "root";
    const char* cc = "";
    const char* mailer = nullptr;  // nullptr: the stand-in
    const char* status = "0";
    const char* verbose = nullptr;
    const char* metoo = nullptr;
    int want = kNoticeSent;
    const char* want_args = "-i root";  // nullptr: the mailer did not run to its end
    std::string want_message = "To: root\nSubject: TEZ found infected object\n\nx\n";
    // Without recipients SendMessage returns before the headers are composed, so the dead letter
    // is just the text and its line end, "x\n". After a mailer failure it is the whole message
    // with headers.
    std::string want_dead = "";
  };
  const std::string notice = "To: root\nSubject: TEZ found infected object\n\nx\n";
  // Recipients reach the mailer sorted by ElideNames, not in To and Cc order, hence "-i admin
  // root" for a notice to root with admin in Cc. The headers are built from the same sorted list,
  // but divided by type.
  const Case cases[] = {
      {.name = "to root"},
      {.name = "to and cc",
       .cc = "admin",
       .want_args = "-i admin root",
       .want_message = "To: root\nSubject: TEZ found infected object\nCc: admin\n\nx\n"},
      {.name = "cc only",
       .to = "",
       .cc = "admin",
       .want_args = "-i admin",
       .want_message = "Subject: TEZ found infected object\nCc: admin\n\nx\n"},
      {.name = "to and cc equal apart from case",
       .to = "Root",
       .cc = "root",
       .want_args = "-i Root",
       .want_message = "To: Root\nSubject: TEZ found infected object\n\nx\n"},
      {.name = "an address list stays one argument",
       .to = "a@x, b@y",
       .want_args = "-i a@x, b@y",
       .want_message = "To: a@x, b@y\nSubject: TEZ found infected object\n\nx\n"},
      {.name = "verbose", .verbose = "", .want_args = "-i -v root"},
      {.name = "metoo", .metoo = "yes", .want_args = "-i -m root"},
      {.name = "no recipients",
       .to = "",
       .cc = nullptr,
       .want = kNoticeNoRecipients,
       .want_args = nullptr,
       .want_message = "",
       .want_dead = "x\n"},
      {.name = "option-like recipient dropped",
       .to = "-oQ/tmp/q",
       .cc = "root",
       .want_message = "Subject: TEZ found infected object\nCc: root\n\nx\n"},
      {.name = "only option-like recipients",
       .to = "-C/tmp/cf",
       .cc = "-X/tmp/log",
       .want = kNoticeNoRecipients,
       .want_args = nullptr,
       .want_message = "",
       .want_dead = "x\n"},
      {.name = "mailer missing",
       .mailer = "/nonexistent/sendmail",
       .want = kNoticeDeadLetter,
       .want_args = nullptr,
       .want_message = "",
       .want_dead = notice},
      {.name = "mailer fails", .status = "75", .want = kNoticeDeadLetter, .want_dead = notice},
      {.name = "mailer killed", .status = "kill", .want = kNoticeDeadLetter, .want_dead = notice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string capture = folder_.Path("capture");
    // The cases share one folder. Captures of an earlier case would pass for output of this one,
    // and a dead letter would grow, as it is opened for appending.
    for (const char* name : {"args", "msg", "fds"}) unlink((capture + "/" + name).c_str());
    unlink(folder_.Path("dead.letter").c_str());
    ScopedEnv env({{"sendmail", c.mailer != nullptr ? c.mailer : mailer_.c_str()},
                   {"CAPTURE", capture.c_str()},
                   {"FAKE_STATUS", c.status},
                   {"verbose", c.verbose},
                   {"metoo", c.metoo},
                   {"record", nullptr},
                   {"DEAD", nullptr}});
    MailHeader header;
    // Null and empty both mean no entry, as in SendMailNotice; an empty name in the list would
    // count as a recipient.
    if (c.to != nullptr && c.to[0] != '\0') header.to.push_back({kMailTo, c.to});
    if (c.cc != nullptr && c.cc[0] != '\0') header.cc.push_back({kMailCc, c.cc});
    header.subject = infected;
    EXPECT_EQ(SendMessage(context_, header, "x"), c.want);
    if (c.want_args == nullptr) {
      EXPECT_FALSE(MailerRan() && c.status == std::string("0"))
          << "mailer got " << Captured("args");
    } else {
      EXPECT_EQ(Captured("args"), c.want_args);
      EXPECT_EQ(Captured("msg"), c.want_message);
    }
    EXPECT_EQ(DeadLetter(), c.want_dead);
    struct stat st;
    if (!c.want_dead.empty() && stat(folder_.Path("dead.letter").c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "dead letter mode";
    }
    // WriteMessageFile removes the name as soon as the file is made, so the folder must be empty
    // whether the mailer succeeded, failed or did not start.
    EXPECT_TRUE(testkit::FolderNames(folder_.Path("tmp")).empty()) << "message file left behind";
  }
}

TEST_F(MailNoticeTest, MailerSeesOnlyStandardDescriptors) {
  // A descriptor of the scanning process without close-on-exec, such as a client connection.
  const int leaked = open(folder_.Write("held", "x").c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  // F_DUPFD gives the lowest free descriptor from 200 up, also without close-on-exec. A child that
  // closed just a small range of low numbers would pass this one on.
  const int high = fcntl(leaked, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  const std::string capture = folder_.Path("capture");
  ScopedEnv env(
      {{"sendmail", mailer_.c_str()}, {"CAPTURE", capture.c_str()}, {"FAKE_STATUS", "0"}});
  MailHeader header{.to = {{kMailTo, "root"}}, .subject = "s", .cc = {}, .bcc = {}};
  EXPECT_EQ(SendMessage(context_, header, "x"), kNoticeSent);
  // The message arrives on descriptor 0, so even the message file must not show up under a second
  // number.
  EXPECT_EQ(Captured("fds"), "0 1 2");
  close(leaked);
  close(high);
}

TEST_F(MailNoticeTest, WaitsWhileEndedChildrenAreIgnored) {
  const std::string capture = folder_.Path("capture");
  ScopedEnv env(
      {{"sendmail", mailer_.c_str()}, {"CAPTURE", capture.c_str()}, {"FAKE_STATUS", "3"}});
  // While SIGCHLD is ignored the system keeps no status of ended children, and waitpid then fails
  // with ECHILD. The other members are zero: no flags and no further blocked signals.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGCHLD, &ignore, &previous);
  MailHeader header{.to = {{kMailTo, "root"}}, .subject = "s", .cc = {}, .bcc = {}};
  // The failing status is only seen when the child was really waited for.
  EXPECT_EQ(SendMessage(context_, header, "x"), kNoticeDeadLetter);
  EXPECT_EQ(Captured("args"), "-i root") << "returned before the mailer ended";
  struct sigaction after {};
  // One call puts the old action back and reads the current one into `after`, which therefore
  // shows what SendMessage left behind.
  sigaction(SIGCHLD, &previous, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "the caller's setting is not restored";
}

// A mailer that never ends is killed at the end of the wait and reaped, and the notice is kept in
// the dead-letter file as for a mailer that failed, whatever the caller does with ended children.
TEST_F(MailNoticeTest, HungMailerIsKilledAndTheNoticeKept) {
  struct Case {
    const char* name;
    void (*child_handler)(int);
  };
  // Both settings must give the same outcome, because RunMailer sets its own SIGCHLD action for
  // the time of the wait.
  const Case cases[] = {
      {.name = "ended children waited for", .child_handler = SIG_DFL},
      {.name = "ended children ignored", .child_handler = SIG_IGN},
  };
  const std::string capture = folder_.Path("capture");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"args", "msg", "fds", "pid"}) unlink((capture + "/" + name).c_str());
    unlink(folder_.Path("dead.letter").c_str());
    // A sendwait of 1 keeps the test short; the default would be 60 seconds.
    ScopedEnv env({{"sendmail", mailer_.c_str()},
                   {"CAPTURE", capture.c_str()},
                   {"FAKE_STATUS", "hang"},
                   {"sendwait", "1"},
                   {"DEAD", nullptr}});
    struct sigaction handler {};
    handler.sa_handler = c.child_handler;
    struct sigaction previous {};
    sigaction(SIGCHLD, &handler, &previous);
    MailHeader header{.to = {{kMailTo, "root"}}, .subject = "s", .cc = {}, .bcc = {}};
    const auto started = std::chrono::steady_clock::now();
    const int got = SendMessage(context_, header, "x");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Restored ahead of the checks, since a failing ASSERT leaves the test at once and would carry
    // the changed action into later tests.
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(got, kNoticeDeadLetter);
    // The lower bound is the full sendwait second. The upper one leaves room for a slow machine
    // but stays well under the default wait.
    EXPECT_GE(seconds, 1.0) << "the mailer was not given its time";
    EXPECT_LT(seconds, 10.0) << "the wait was not bounded";
    // The captured message proves that the mailer started and read its input, and the absent args
    // file that it did not finish. Together they rule out a mailer that simply failed early.
    EXPECT_EQ(Captured("msg"), "To: root\nSubject: s\n\nx\n") << "the mailer did not start";
    EXPECT_FALSE(MailerRan()) << "the stand-in did not hang";
    const pid_t mailer = static_cast<pid_t>(std::atoi(Captured("pid").c_str()));
    // atoi gives 0 for an empty pid file, and kill with 0 addresses the test's own process group,
    // which would succeed and say nothing about the mailer.
    ASSERT_GT(mailer, 0);
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that was not
    // reaped still exists as a zombie, so -1 shows both that it ended and that it was waited for.
    EXPECT_EQ(kill(mailer, 0), -1) << "the mailer is still running or was not reaped";
    EXPECT_EQ(DeadLetter(), "To: root\nSubject: s\n\nx\n");
    struct stat st;
    ASSERT_EQ(stat(folder_.Path("dead.letter").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "dead letter mode";
  }
}

TEST_F(MailNoticeTest, RecordCopy) {
  const std::string capture = folder_.Path("capture");
  const std::string record = folder_.Path("sent");
  ScopedEnv env({{"sendmail", mailer_.c_str()},
                 {"CAPTURE", capture.c_str()},
                 {"FAKE_STATUS", "0"},
                 {"record", record.c_str()}});
  MailHeader header{.to = {{kMailTo, "root"}}, .subject = "s", .cc = {}, .bcc = {}};
  ASSERT_EQ(SendMessage(context_, header, "x"), kNoticeSent);
  // A second message with another text shows that the record file is appended to, not overwritten.
  ASSERT_EQ(SendMessage(context_, header, "y"), kNoticeSent);
  const std::string got = ReadWholeFile(record);
  // "From tester Thu Dec 17 15:50:00 2026\n" + message + "\n", twice.
  const std::string first = "To: root\nSubject: s\n\nx\n\n";
  const std::string second = "To: root\nSubject: s\n\ny\n\n";
  ASSERT_EQ(got.rfind("From tester ", 0), 0u) << got;
  const std::size_t line_end = got.find('\n');
  // A ctime date has 24 characters before its line end. The date itself is not compared, as it
  // depends on the clock.
  EXPECT_EQ(line_end, std::string("From tester ").size() + 24) << "ctime date: " << got;
  EXPECT_EQ(got.substr(line_end + 1, first.size()), first);
  // The first entry starts the file and has no line end before it, so this finds the second one.
  EXPECT_NE(got.find("\nFrom tester "), std::string::npos);
  EXPECT_EQ(got.substr(got.size() - second.size()), second);
  struct stat st;
  ASSERT_EQ(stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MailNoticeTest, NoMessageFile) {
  // The folder is not created, so mkostemp fails and SendMessage gives up before it starts the
  // mailer. The headers are composed by then, and the dead letter holds the whole message.
  context_.temp_folder = folder_.Path("missing") + "/";
  ScopedEnv env({{"sendmail", mailer_.c_str()}, {"DEAD", nullptr}});
  MailHeader header{.to = {{kMailTo, "root"}}, .subject = "s", .cc = {}, .bcc = {}};
  EXPECT_EQ(SendMessage(context_, header, "x"), kNoticeDeadLetter);
  EXPECT_FALSE(MailerRan());
  EXPECT_EQ(DeadLetter(), "To: root\nSubject: s\n\nx\n");
}

TEST_F(MailNoticeTest, DeadLetterNotThroughALink) {
  const std::string target = folder_.Write("target", "keep\n");
  // AppendPrivate opens with O_NOFOLLOW, so a link in the last part of the path makes the open
  // fail.
  ASSERT_EQ(symlink(target.c_str(), folder_.Path("dead.letter").c_str()), 0);
  ScopedEnv env({{"DEAD", nullptr}});
  // An empty recipient list leads to the dead letter without a mailer. As saving fails too, the
  // result is kNoticeLost in place of kNoticeNoRecipients.
  MailHeader header{.to = {}, .subject = "s", .cc = {}, .bcc = {}};
  EXPECT_EQ(SendMessage(context_, header, "x"), kNoticeLost);
  EXPECT_EQ(ReadWholeFile(target), "keep\n");
}

TEST_F(MailNoticeTest, DeadLetterAppends) {
  // A plain name in DEAD is looked for in the home folder of the context, not in the current
  // folder.
  ScopedEnv env({{"DEAD", "keep"}});
  EXPECT_EQ(SaveDeadLetter(context_, "one\n"), 0);
  // An empty message counts as success and returns before the file is opened.
  EXPECT_EQ(SaveDeadLetter(context_, ""), 0);
  EXPECT_EQ(SaveDeadLetter(context_, "two\n"), 0);
  EXPECT_EQ(ReadWholeFile(folder_.Path("keep")), "one\ntwo\n");
}

TEST(ComposeMessageTest, HeadersThenText) {
  MailHeader header{
      .to = {{kMailTo, "root"}}, .subject = "TEZ found suspicion object", .cc = {}, .bcc = {}};
  EXPECT_EQ(ComposeMessage(header, "/a/b suspicion: X"),
            "To: root\nSubject: TEZ found suspicion object\n\n/a/b suspicion: X\n");
}

// The quoted-printable text `text` decoded ("=" and a line end is a soft break).
std::string DecodeQuotedPrintable(const std::string& text) {
  // Written apart from QuotedPrintable, so that the round trip does not test the encoder against
  // itself.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      // Steps over the line end of a soft break; neither it nor the '=' belongs to the text.
      ++i;
    } else if (i + 2 < text.size()) {
      // The two characters after '=' are hexadecimal digits: "=3D" gives 0x3D, the '=' itself. The
      // loop's own step then moves past the second digit.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

// A text with a line longer than mail carries (a long path) or bytes beyond ASCII goes
// quoted-printable under MIME headers; decoded it is the text as it was.
TEST(ComposeMessageTest, LongOrEightBitTextEncoded) {
  const MailHeader header{
      .to = {{kMailTo, "root"}}, .subject = "TEZ found infected object", .cc = {}, .bcc = {}};
  // The first text has one line far over 998 characters. The second has two bytes beyond ASCII, an
  // '=' and a closing blank, which ends up before the added line end and is written "=20". The
  // third exceeds the limit by a single character and also has a line end inside.
  const std::string texts[] = {
      "/" + std::string(3700, 'd') + "/x infected: V",
      "/caf\xC3\xA9 infected: N=1 ",
      std::string(999, 'a') + "\n" + std::string(10, 'b'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const std::string message = ComposeMessage(header, text);
    const std::string head =
        "To: root\nSubject: TEZ found infected object\nMIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n";
    // Fatal on a mismatch, because substr throws when its start lies beyond the end of a shorter
    // message.
    ASSERT_EQ(message.substr(0, head.size()), head);
    const std::string body = message.substr(head.size());
    std::size_t longest = 0;
    for (std::size_t start = 0; start < body.size();) {
      std::size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      longest = std::max(longest, end - start);
      start = end + 1;
    }
    // The encoder breaks a line once column 73 is reached. From column 72 an escape still goes
    // out, ending at 75, and the soft break's '=' makes 76.
    EXPECT_LE(longest, 76u);
    EXPECT_TRUE(std::all_of(body.begin(), body.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // ComposeMessage adds the line end before it encodes, so the decoded body has one more than
    // the text.
    EXPECT_EQ(DecodeQuotedPrintable(body), text + "\n");
  }
}

}  // namespace
