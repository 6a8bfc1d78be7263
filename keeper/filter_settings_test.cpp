/*
 * These tests write small ini texts to a temporary folder, load them with LoadConfig and compare
 * the resulting FilterSettings with what each text should give. LoadConfig fills the fields that
 * hold for every message; SelectGroup then changes the same object for one sender and recipient,
 * so tests that try several pairs start each from a fresh or copied object. LoadTemplate,
 * MailerCommandLine and NoteCutMailer work on settings already loaded. The last test reads the
 * sample ini through the same calls, so a change to the sample can fail here too.
 */
#include "keeper/filter_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keeper/filter_log.h"
#include "testkit/temp_folder.h"

namespace {

// A failed load is reported with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value; the caller then goes on with whatever was filled in. The file name is
// fixed, so a later call with the same folder writes to the same path.
FilterSettings Loaded(const testkit::TempFolder& folder, const std::string& text) {
  FilterSettings s;
  const std::string path = folder.Write("tezkeeper.ini", text);
  EXPECT_EQ(LoadConfig(path.c_str(), &s), 1);
  return s;
}

TEST(FilterSettingsTest, Defaults) {
  testkit::TempFolder folder;
  const FilterSettings s = Loaded(folder, "");
  EXPECT_EQ(s.tezdaemonname, "tezdaemon");
  EXPECT_EQ(s.connect, 'f');
  EXPECT_EQ(s.temp_path, "/tmp");
  EXPECT_EQ(s.socket_path, "/var/run/TezCtl");
  EXPECT_EQ(s.port, 1055);
  EXPECT_EQ(s.usesyslog, 1);
  EXPECT_EQ(s.logonlyinfected, 1);
  EXPECT_EQ(s.log_pattern, "./tezkeeper.log");
  EXPECT_EQ(s.group_name, "DEFAULT");
  // The struct leaves this field empty, so the value has to come from LoadConfig. The host name is
  // asked for at run time since it differs between machines.
  EXPECT_EQ(s.infectednotify, "postmaster@" + LocalHostName());
  EXPECT_EQ(s.max_depth, 64);
  EXPECT_EQ(s.max_parts, 2500);
}

TEST(FilterSettingsTest, ReadingLimits) {
  struct Case {
    const char* name;
    const char* text;
    int want_depth;
    int want_parts;
  };
  // Zero is the edge: 0 and -2 are both dropped, and the struct's own 64 and 2500 stay.
  const Case cases[] = {
      {.name = "set",
       .text = "[link]\nmaxdepth=5\nmaxparts=300\n",
       .want_depth = 5,
       .want_parts = 300},
      {.name = "zero or less keeps the defaults",
       .text = "[link]\nmaxdepth=0\nmaxparts=-2\n",
       .want_depth = 64,
       .want_parts = 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempFolder folder;
    const FilterSettings s = Loaded(folder, c.text);
    EXPECT_EQ(s.max_depth, c.want_depth);
    EXPECT_EQ(s.max_parts, c.want_parts);
  }
}

TEST(FilterSettingsTest, GroupSelection) {
  // The last three sections must never apply: one has no name after the colon, one starts with
  // "groups:", and one has a pattern that does not compile. The first two have no patterns, so
  // taken as groups they would match everyone. Each sets check=0, which would show up in the cases
  // that expect 1.
  const std::string ini =
      "[group:DEFAULT]\ninfectedaction=b\ndesinfect=0\n"
      "[group:admins]\nfrom=^admin\ninfectedaction=s\n"
      "[group:locals]\nto=@local\\.test$\nnotifyfrom=0\n"
      "[group:both]\nfrom=^carol\nto=^dave\ncheck=0\n"
      "[group:]\ncheck=0\n"
      "[groups:x]\ncheck=0\n"
      "[group:broken]\nfrom=[\ncheck=0\n";
  struct Case {
    const char* name;
    const char* sender;
    const char* recipient;
    const char* want_group;
    char want_action;
    int want_notifyfrom;
    int want_check;
  };
  // In "later group adds its keys" three groups apply in file order: DEFAULT sets action b, admins
  // changes it to s, and locals sets only notifyfrom=0. The result carries the name locals but
  // keeps the s from admins.
  const Case cases[] = {
      {.name = "no match",
       .sender = "x@y",
       .recipient = "z@w",
       .want_group = "DEFAULT",
       .want_action = 'b',
       .want_notifyfrom = 1,
       .want_check = 1},
      {.name = "from only, case ignored",
       .sender = "Admin@y",
       .recipient = "z@w",
       .want_group = "admins",
       .want_action = 's',
       .want_notifyfrom = 1,
       .want_check = 1},
      {.name = "anchor holds",
       .sender = "x.admin@y",
       .recipient = "z@w",
       .want_group = "DEFAULT",
       .want_action = 'b',
       .want_notifyfrom = 1,
       .want_check = 1},
      {.name = "later group adds its keys",
       .sender = "admin@y",
       .recipient = "z@local.test",
       .want_group = "locals",
       .want_action = 's',
       .want_notifyfrom = 0,
       .want_check = 1},
      {.name = "both patterns needed",
       .sender = "carol@y",
       .recipient = "erin@w",
       .want_group = "DEFAULT",
       .want_action = 'b',
       .want_notifyfrom = 1,
       .want_check = 1},
      {.name = "both patterns match",
       .sender = "carol@y",
       .recipient = "dave@w",
       .want_group = "both",
       .want_action = 'b',
       .want_notifyfrom = 1,
       .want_check = 0},
  };
  testkit::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each case, because SelectGroup writes into the settings and keys set by one
    // case's group would otherwise remain for the next.
    FilterSettings s = Loaded(folder, ini);
    SelectGroup(c.sender, c.recipient, &s);
    EXPECT_EQ(s.group_name, c.want_group);
    EXPECT_EQ(s.infectedaction, c.want_action);
    EXPECT_EQ(s.notifyfrom, c.want_notifyfrom);
    EXPECT_EQ(s.check, c.want_check);
    // The struct starts with desinfect at 1, so 0 shows that DEFAULT was read even when another
    // group gave its name.
    EXPECT_EQ(s.desinfect, 0) << "the DEFAULT group's key stays";
  }
}

TEST(FilterSettingsTest, ValuesLongerThanTheirFieldAreNamed) {
  // 99 is the longest value that fits and 100 the first that does not. Paths that must fit are a
  // slash plus 98 letters, so they too come to exactly 99.
  const std::string fits(99, 'a');
  const std::string over(100, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
    std::vector<FilterSettings::NoticeKey> want_notice = {};
  };
  // Two limits are at work: 99 characters for a field and 199 for a line. The fitting template
  // file has a line of 186 characters and passes though its value is over 99, since only the line
  // limit binds it. A group's cut from line is named even though the group is not chosen, while an
  // infectednotify counts only if it is the one in force at the end.
  const Case cases[] = {
      {.name = "every value fits",
       .text = "[tezdaemon]\ntezdaemonname=" + fits + "\nnoticekey=/" + fits.substr(1) +
               "\n[link]\ntemppath=/" + fits.substr(1) + "\nsocketfile=/" + fits.substr(1) +
               "\nserver=" + fits + "\n[log]\nlogfile=/" + fits.substr(1) +
               "\n[group:DEFAULT]\ninfectednotify=" + fits + "\n",
       .want = {}},
      {.name = "temppath",
       .text = "[link]\ntemppath=/" + over + "\n",
       .want = {"[link] temppath (at most 99 characters)"}},
      {.name = "logfile and socketfile",
       .text = "[link]\nsocketfile=/" + over + "\n[log]\nlogfile=/" + over + "\n",
       .want = {"[link] socketfile (at most 99 characters)",
                "[log] logfile (at most 99 characters)"}},
      {.name = "noticekey, needed by notices only",
       .text = "[tezdaemon]\nnoticekey=/" + over + "\n",
       .want = {},
       .want_notice = {{"[tezdaemon] noticekey (at most 99 characters)", ""}}},
      {.name = "tezdaemonname and server",
       .text = "[tezdaemon]\ntezdaemonname=" + over + "\n[link]\nserver=" + over + "\n",
       .want = {"[tezdaemon] tezdaemonname (at most 99 characters)",
                "[link] server (at most 99 characters)"}},
      {.name = "infectednotify of the group chosen, needed by the admin notice only",
       .text = "[group:DEFAULT]\ninfectednotify=" + over + "@x\n",
       .want = {},
       .want_notice = {{"[group:DEFAULT] infectednotify (at most 99 characters)",
                        "msg_admin_notify"}}},
      {.name = "infectednotify too long, replaced by the group chosen",
       .text = "[group:DEFAULT]\ninfectednotify=" + over + "@x\n[group:all]\ninfectednotify=a@x\n",
       .want = {}},
      {.name = "a group's from line longer than the reader's piece",
       .text = "[group:long]\nfrom=^(" + std::string(250, 'f') + ")$\ninfectedaction=b\n",
       .want = {"[group:long] from (a line of at most 199 characters)"}},
      {.name = "a group's to line that fits",
       .text = "[group:long]\nto=^(" + std::string(180, 't') + ")$\n",
       .want = {}},
      {.name = "infectednotify of a group not chosen",
       .text = "[group:other]\nfrom=^nobody$\ninfectednotify=" + over + "@x\n",
       .want = {}},
      {.name = "a line longer than the reader's piece",
       .text = "[log]\nlogfile=/" + std::string(400, 'b') + "\n",
       .want = {"[log] logfile (at most 99 characters)"}},
      {.name = "a template file whose line goes on, needed by its notice only",
       .text = "[msg_sender_notify]\nfile=/" + std::string(300, 'c') + "\n",
       .want = {},
       .want_notice = {{"[msg_sender_notify] file (a line of at most 199 characters)",
                        "msg_sender_notify"}}},
      {.name = "a template file that fits its line",
       .text = "[msg_sender_notify]\nfile=/" + std::string(180, 'c') + "\n",
       .want = {}},
      {.name = "the mailers used, whose lines go on",
       .text = "[mailer]\nlocal=/usr/bin/procmail " + std::string(300, 'x') +
               "\nsendmail=/usr/sbin/sendmail " + std::string(300, 'y') + "\nother=/bin/" +
               std::string(300, 'z') + "\n",
       .want = {"[mailer] local (a line of at most 199 characters)",
                "[mailer] sendmail (a line of at most 199 characters)"}},
      {.name = "letters read by their first one",
       .text = "[link]\nconnect=i" + over + "\n[group:DEFAULT]\ninfectedaction=b" + over + "\n",
       .want = {}},
  };
  testkit::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings s = Loaded(folder, c.text);
    SelectGroup("alice@example.org", "bob@example.org", &s);
    // Mailers are named only when asked for, so "other" stays out of the list although its line is
    // cut as well.
    NoteCutMailer("local", &s);
    NoteCutMailer(kNoticeMailerId, &s);
    // Vectors compare element by element, so the order of reading matters and a key named twice
    // would fail.
    EXPECT_EQ(s.overlong, c.want);
    EXPECT_EQ(s.overlong_notice, c.want_notice);
  }
}

TEST(FilterSettingsTest, GroupWithoutPatternsMatchesAll) {
  testkit::TempFolder folder;
  FilterSettings s = Loaded(folder, "[group:all]\nremoveinfectedpart=1\n");
  // Even an empty sender and recipient are matched by a group that has neither a from nor a to
  // line.
  SelectGroup("", "", &s);
  EXPECT_EQ(s.group_name, "all");
  EXPECT_EQ(s.removeinfectedpart, 1);
}

TEST(FilterSettingsTest, Templates) {
  testkit::TempFolder folder;
  const std::string file = folder.Write("notice.txt", "from the file\n");
  struct Case {
    const char* name;
    std::string section_text;
    std::string want_text;
    std::string want_subject;
  };
  // The file is used even when a line entry comes before it, and its text gets no extra line feed.
  // A line entry gets one, also when the ini text ends without it: "line=end" gives "end" and a
  // single line feed.
  const Case cases[] = {
      {.name = "lines",
       .section_text = "line=one\nline=two\n",
       .want_text = "one\ntwo\n",
       .want_subject = "(no subject)"},
      {.name = "file wins",
       .section_text = "line=one\nfile=" + file + "\nsubject=S\n",
       .want_text = "from the file\n",
       .want_subject = "S"},
      {.name = "missing file",
       .section_text = "file=" + folder.Path("none") + "\n",
       .want_text = "",
       .want_subject = "(no subject)"},
      {.name = "nothing", .section_text = "", .want_text = "", .want_subject = "(no subject)"},
      {.name = "last line once",
       .section_text = "line=end",
       .want_text = "end\n",
       .want_subject = "(no subject)"},
  };
  // Set before the loop because the missing file is logged while LoadTemplate runs. With syslog
  // off and the pattern inside the folder, the message can be read back below.
  SetLogSettings({.use_syslog = false, .file_pattern = folder.Path("log")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterSettings s = Loaded(folder, "[msg_admin_notify]\n" + c.section_text);
    NoticeTemplate t;
    LoadTemplate(s, "msg_admin_notify", &t);
    EXPECT_EQ(std::string(t.text.View()), c.want_text);
    EXPECT_EQ(std::string(t.subject.Text()), c.want_subject);
    EXPECT_EQ(std::string(t.content_type.Text()), "text/plain");
  }
  // Only the "missing file" case can cause this entry, as the other file named does exist.
  EXPECT_NE(testkit::ReadWholeFile(folder.Path("log")).find("Cannot open file : "),
            std::string::npos);
}

}  // namespace

namespace {

TEST(FilterSettingsTest, TheSampleFileReads) {
  FilterSettings s;
  // ASSERT stops the test here, since every later check depends on the sample having loaded.
  ASSERT_EQ(LoadConfig(KEEPER_SAMPLE_INI, &s), 1);
  EXPECT_EQ(s.connect, 'f');
  // Both numbers equal the struct's defaults, so they alone would not show that the sample sets
  // them; the two entry lookups below do.
  EXPECT_EQ(s.max_depth, 64);
  EXPECT_EQ(s.max_parts, 2500);
  EXPECT_NE(FindIniEntry(s.ini, "link", "maxdepth"), nullptr) << "the sample names the key";
  EXPECT_NE(FindIniEntry(s.ini, "link", "maxparts"), nullptr) << "the sample names the key";
  // The %d is still in place: loading keeps the pattern as written.
  EXPECT_EQ(s.log_pattern, "/var/log/tezkeeper-%d.log");
  std::string line;
  ASSERT_TRUE(MailerCommandLine(s, "sendmail", &line));
  // The $f and $u marks come back unreplaced, so filling them in is left to whoever uses the line.
  EXPECT_EQ(line, "/usr/sbin/sendmail -i -f $f -- $u");
  ASSERT_TRUE(MailerCommandLine(s, "local", &line));
  struct Case {
    const char* name;
    const char* sender;
    const char* recipient;
    const char* want_group;
    int want_notifyfrom;
  };
  // The recipient is the same in both cases, so the sender alone decides between internal and
  // DEFAULT.
  const Case cases[] = {
      {.name = "inside",
       .sender = "a@example.org",
       .recipient = "b@example.org",
       .want_group = "internal",
       .want_notifyfrom = 0},
      {.name = "from outside",
       .sender = "a@example.net",
       .recipient = "b@example.org",
       .want_group = "DEFAULT",
       .want_notifyfrom = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy per case keeps s as loaded, without reading the sample again.
    FilterSettings g = s;
    SelectGroup(c.sender, c.recipient, &g);
    EXPECT_EQ(g.group_name, c.want_group);
    EXPECT_EQ(g.notifyfrom, c.want_notifyfrom);
    EXPECT_EQ(g.infectedaction, 'n');
  }
  NoticeTemplate t;
  LoadTemplate(s, "msg_admin_notify", &t);
  // The template also keeps its $ marks, and each line entry ends in a line feed.
  EXPECT_EQ(std::string(t.text.View()), "A mail from $f to $u on $h was infected:\n$TEZANSWER\n");
}

}  // namespace
