/*
 * Tests the decision steps of a filter run with no scanner or mailer behind them: the scan of a
 * split message, answer formatting, action choice, address rewriting, option checks and exit
 * codes. Scan cases go through RunScan, which parses one literal message, lets ScanParts judge it
 * with FakeCheck as the check, and rebuilds the message from what is left. Two file-level pointers
 * carry the verdict table in to FakeCheck and the texts it saw back out, so RunScan sets both
 * before it scans. The remaining tests call their functions directly, mostly from tables of inputs
 * and wanted results.
 */
#include "keeper/keeper_run.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "keeper/part_check.h"

namespace {

// A stand-in check: the class of a unit is looked up by its decoded text.
std::map<std::string, int>* verdicts = nullptr;
// Points, like verdicts, at an object owned by the running RunScan call, so FakeCheck may only be
// called while that call is active.
std::vector<std::string>* checked = nullptr;

// Records the text before looking for markers, so clean units are listed too. The answer line
// starts with a made-up temp path and a tab because ScanParts is expected to put the part's name
// in place of that path.
int FakeCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
              const FilterSettings&) {
  const std::string text(data.View());
  checked->push_back(text);
  // The map is walked in key order and the first marker found decides: a text holding two markers
  // gets one result and one answer line.
  for (const auto& [marker, result] : *verdicts) {
    if (text.find(marker) == std::string::npos) continue;
    (void)AppendView(answer, "/tmp/tezcheckAAAAAA\tinfected: " + marker + "\n");
    // Class 5 means cured, and it alone supplies replacement bytes. Whether they are used depends
    // on the desinfect setting: without it the same class counts as infected.
    if (result == 5) (void)AppendView(cured, "cured");
    return result;
  }
  return 0;
}

// What a scan leaves behind, copied into plain strings so that it outlives the buffers and the
// parsed message inside RunScan.
struct Scan {
  ScanOutcome outcome;
  std::string rebuilt;
  std::vector<std::string> units;
};

// The table is taken by value so that verdicts can point at a copy that lives for the whole scan.
Scan RunScan(const std::string& text, std::map<std::string, int> table, bool remove = false,
             bool desinfect = true) {
  verdicts = &table;
  std::vector<std::string> seen;
  checked = &seen;
  FilterSettings s;
  s.removeinfectedpart = remove ? 1 : 0;
  s.desinfect = desinfect ? 1 : 0;
  // Must be set before LimitsOf reads the settings. With a limit of 3, the case that nests the
  // four boundaries a, b, c and d goes one level too deep.
  s.max_depth = 3;
  TextBuffer received;
  (void)AppendView(&received, text);
  MimeMessage m;
  // The text is read twice. This split is what ScanParts acts on and RebuildMessage writes out;
  // ReadMimeLeaves below gives a second view, which can find a leaf inside a part that the split
  // keeps whole, such as message/global.
  ParseMessage(text, &m);
  MimeReading reading;
  (void)ReadMimeLeaves(text, LimitsOf(s), &reading);
  Scan scan;
  // No batch callback is passed here, unlike the file form in CheckMessage, so no unit is known
  // clean beforehand.
  scan.outcome = ScanParts(&m, received, reading, s, FakeCheck);
  TextBuffer out;
  // Has to follow ScanParts: cured bytes and removed parts show up only in a message that was
  // already scanned.
  RebuildMessage(m, &out);
  scan.rebuilt = std::string(out.View());
  scan.units = seen;
  return scan;
}

// The second part is base64 for VIRUS, so that marker matches only if the part was decoded before
// the check. The preamble is checked first and hello second, which is why a failure on pre stops
// after 1 unit and one on hello after 2.
const std::string kTwoParts =
    "Content-Type: multipart/mixed; boundary=b\n\npre\n--b\nContent-Type: text/plain\n\nhello\n"
    "--b\nContent-Type: application/x; name=\"v.com\"\nContent-Transfer-Encoding: base64\n\n"
    "VklSVVM=\n--b--\n";

TEST(KeeperRunTest, ScanParts) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, int> table;
    bool remove = false;
    bool desinfect = true;
    int want_result;
    // A failed scan still carries kMessageOk in these cases, so result says nothing until failed
    // has been ruled out; CheckReceivedMail tests failed first for that reason.
    bool want_failed = false;
    // False once the infected part was removed or cured, though the result still reports what was
    // found. ActOnMail attaches the message to the recipient notice only when this is false.
    bool want_infected_left = false;
    int want_units;
    // One line per finding, with the part's name before the tab, or a single space for a part
    // without one, and no newline after the last line.
    std::string want_answer = "";
  };
  // Designated initializers must follow the order in which Case declares its fields; a field left
  // out takes its default.
  const Case cases[] = {
      {.name = "clean", .text = kTwoParts, .table = {}, .want_result = kMessageOk, .want_units = 4},
      {.name = "infected part",
       .text = kTwoParts,
       .table = {{"VIRUS", 4}},
       .want_result = kMessageInfected,
       .want_infected_left = true,
       .want_units = 4,
       .want_answer = "v.com\tinfected: VIRUS"},
      {.name = "infected part removed",
       .text = kTwoParts,
       .table = {{"VIRUS", 4}},
       .remove = true,
       .want_result = kMessageInfected,
       .want_units = 4,
       .want_answer = "v.com\tinfected: VIRUS"},
      {.name = "cured part",
       .text = kTwoParts,
       .table = {{"VIRUS", 5}},
       .want_result = kMessageDesinfected,
       .want_units = 4,
       .want_answer = "v.com\tinfected: VIRUS"},
      {.name = "cured without desinfect stays infected",
       .text = kTwoParts,
       .table = {{"VIRUS", 5}},
       .desinfect = false,
       .want_result = kMessageInfected,
       .want_infected_left = true,
       .want_units = 4,
       .want_answer = "v.com\tinfected: VIRUS"},
      {.name = "class 7 has no verdict",
       .text = kTwoParts,
       .table = {{"hello", 7}},
       .want_result = kMessageOk,
       .want_failed = true,
       .want_units = 2},
      {.name = "failed check",
       .text = kTwoParts,
       .table = {{"pre", kCheckFailed}},
       .want_result = kMessageOk,
       .want_failed = true,
       .want_units = 1},
      {.name = "closed early",
       .text = kTwoParts,
       .table = {{"pre", kCheckClosedEarly}},
       .want_result = kMessageOk,
       .want_failed = true,
       .want_units = 1},
      {.name = "epilogue is a unit",
       .text = kTwoParts + "EPI\n",
       .table = {{"EPI", 4}},
       .want_result = kMessageInfected,
       .want_infected_left = true,
       .want_units = 6,
       .want_answer = " \tinfected: EPI\n \tinfected: EPI"},
      {.name = "odd header line checks the whole text",
       .text = "Subject: s\nnot a header\n\nbody\n",
       .table = {},
       .want_result = kMessageOk,
       .want_units = 3},
      // ... and the part's raw bytes (the lenient reading decodes as the strict one here).
      {.name = "bad base64 byte checks the whole text",
       .text = "Content-Transfer-Encoding: base64\n\nYW*Jj\n",
       .table = {},
       .want_result = kMessageOk,
       .want_units = 3},
      {.name = "nested multipart: inner part decoded",
       .text = "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: "
               "multipart/alternative; boundary=i\n\n--i\nContent-Transfer-Encoding: "
               "base64\n\nVklSVVM=\n--i--\n--o--\n",
       .table = {{"VIRUS", 4}},
       .want_result = kMessageInfected,
       .want_infected_left = true,
       .want_units = 3,
       .want_answer = " \tinfected: VIRUS"},
      {.name = "a leaf inside a part condemns that part",
       .text = "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\n"
               "hi\n--o\nContent-Type: message/global\n\nSubject: s\n"
               "Content-Transfer-Encoding: base64\n\nVklSVVM=\n--o--\n",
       .table = {{"VIRUS", 4}},
       .remove = true,
       .want_result = kMessageInfected,
       .want_units = 5,
       .want_answer = " \tinfected: VIRUS"},
      {.name = "nested past the depth limit is not clean",
       .text = "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: multipart/mixed; "
               "boundary=b\n\n--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\n"
               "Content-Type: multipart/mixed; boundary=d\n\n--d\n\nx\n--d--\n--c--\n--b--\n"
               "--a--\n",
       .table = {},
       .want_result = kMessageInfected,
       .want_infected_left = true,
       .want_units = 2,
       .want_answer = " \tcould not be checked: nested too deep"},
      // Both readings see the fragment: it is said once.
      {.name = "a message fragment is not checked",
       .text = "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: message/partial; "
               "id=\"f@x\"; number=1; total=2\n\nSubject: s\n\nhalf\n--o--\n",
       .table = {},
       .want_result = kMessageInfected,
       .want_infected_left = true,
       .want_units = 4,
       .want_answer = " \tcould not be checked: message fragment"},
      {.name = "a part the service did not scan is not clean",
       .text = kTwoParts,
       .table = {{"VIRUS", kCheckNotScanned}},
       .want_result = kMessageInfected,
       .want_infected_left = true,
       .want_units = 4,
       .want_answer = "v.com\tcould not be checked: not scanned by the service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scan scan = RunScan(c.text, c.table, c.remove, c.desinfect);
    EXPECT_EQ(scan.outcome.result, c.want_result);
    EXPECT_EQ(scan.outcome.failed, c.want_failed);
    EXPECT_EQ(scan.outcome.infected_left, c.want_infected_left);
    EXPECT_EQ(scan.outcome.units, c.want_units);
    EXPECT_EQ(scan.outcome.answer, c.want_answer);
  }
}

TEST(KeeperRunTest, CuredAndRemovedPartsInTheRebuiltMessage) {
  const Scan cured = RunScan(kTwoParts, {{"VIRUS", 5}});
  // This is the word cured from FakeCheck, encoded again because the part keeps its base64
  // transfer encoding.
  EXPECT_NE(cured.rebuilt.find("Y3VyZWQ=\n--b--\n"), std::string::npos) << cured.rebuilt;
  const Scan removed = RunScan(kTwoParts, {{"VIRUS", 4}}, true);
  EXPECT_EQ(removed.rebuilt.find("VklSVVM="), std::string::npos) << removed.rebuilt;
  // The closing delimiter directly after hello shows that the second part went together with its
  // own delimiter and headers.
  EXPECT_NE(removed.rebuilt.find("hello\n--b--\n"), std::string::npos) << removed.rebuilt;
  // A leaf only the reader sees inside the second part: that part goes, the first stays.
  const Scan inner = RunScan(
      "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nhi\n--o\n"
      "Content-Type: message/global\n\nSubject: s\nContent-Transfer-Encoding: base64\n\n"
      "VklSVVM=\n--o--\n",
      {{"VIRUS", 4}}, true);
  EXPECT_EQ(inner.rebuilt.find("message/global"), std::string::npos) << inner.rebuilt;
  EXPECT_NE(inner.rebuilt.find("hi\n--o--\n"), std::string::npos) << inner.rebuilt;
  const Scan single = RunScan("Subject: s\n\nVIRUS\n", {{"VIRUS", 4}}, true);
  // A message that is not multipart is its own only part, so removing it leaves nothing, not even
  // the Subject line.
  EXPECT_EQ(single.rebuilt, "");
}

TEST(KeeperRunTest, FormatAnswerLines) {
  struct Case {
    const char* name;
    std::string answer;
    std::string prefix;
    std::string want;
  };
  // The first line's text before the tab sets how many bytes each line loses to the prefix. In the
  // first case that is 14, so the later path keeps its /in and becomes a.zip/in. A line shorter
  // than that length is replaced whole, as is a first line without a tab.
  const Case cases[] = {
      {.name = "name replaced",
       .answer = "/tmp/tezcheckX\tinfected: A\n/tmp/tezcheckX/in\tok\n",
       .prefix = "a.zip",
       .want = "a.zip\tinfected: A\na.zip/in\tok\n"},
      {.name = "no tab", .answer = "plain line\n", .prefix = " ", .want = " \n"},
      {.name = "short later line", .answer = "abcdef\tx\nab\n", .prefix = "p", .want = "p\tx\np\n"},
      {.name = "empty", .answer = "", .prefix = "p", .want = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatAnswerLines(c.answer, c.prefix), c.want);
  }
}

TEST(KeeperRunTest, ChooseAction) {
  struct Case {
    int result;
    char letter;
    char want;
  };
  // X stands for a letter the configuration should not hold. Clean or unchecked mail is delivered
  // regardless of it; otherwise it passes through unchanged, and KeeperMain rejects it. P survives
  // only for desinfected mail, since infected mail must not be passed on.
  const Case cases[] = {
      {kMessageOk, 'B', 'S'},          {kMessageNotChecked, 'N', 'S'},
      {kMessageOk, 'X', 'S'},          {kMessageDesinfected, 'S', 'N'},
      {kMessageDesinfected, 'P', 'P'}, {kMessageDesinfected, 'N', 'N'},
      {kMessageDesinfected, 'B', 'B'}, {kMessageDesinfected, 'X', 'X'},
      {kMessageInfected, 'S', 'N'},    {kMessageInfected, 'P', 'N'},
      {kMessageInfected, 'N', 'N'},    {kMessageInfected, 'B', 'B'},
      {kMessageInfected, 'X', 'X'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.result) + c.letter);
    EXPECT_EQ(ChooseAction(c.result, c.letter), c.want);
  }
}

TEST(KeeperRunTest, Addresses) {
  struct Case {
    const char* name;
    std::string recipient;
    const char* postfix;  // nullptr: no postfix operation
    std::string want_recipient;
    std::string want_sender_notice;
    std::string want_admin;
  };
  const Case cases[] = {
      {.name = "plain",
       .recipient = "bob@x",
       .postfix = nullptr,
       .want_recipient = "bob@x",
       .want_sender_notice = "a@b",
       .want_admin = "admin@x"},
      {.name = "postfix cut",
       .recipient = "bob@x.kept",
       .postfix = "kept",
       .want_recipient = "bob@x",
       .want_sender_notice = "a@b.kept",
       .want_admin = "admin@x.kept"},
      {.name = "no postfix at the end",
       .recipient = "bob@x.other",
       .postfix = "kept",
       .want_recipient = "bob@x.other",
       .want_sender_notice = "a@b.kept",
       .want_admin = "admin@x.kept"},
      {.name = "shorter than the postfix",
       .recipient = "b",
       .postfix = "kept",
       .want_recipient = "b",
       .want_sender_notice = "a@b.kept",
       .want_admin = "admin@x.kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperOptions o;
    o.sender = "a@b";
    o.recipient = c.recipient;
    o.has_postfix = c.postfix != nullptr;
    // Guarded because a std::string cannot be assigned from a null pointer.
    if (c.postfix) o.postfix = c.postfix;
    const RunAddresses a = ApplyAddresses(o, "admin@x");
    EXPECT_EQ(a.recipient, c.want_recipient);
    // Delivery uses the address exactly as given, postfix included, whatever was cut from the
    // logged recipient.
    EXPECT_EQ(a.delivery_recipient, c.recipient);
    EXPECT_EQ(a.sender_notice, c.want_sender_notice);
    EXPECT_EQ(a.admin_notice, c.want_admin);
  }
}

TEST(KeeperRunTest, OptionsAndNotices) {
  char prog[] = "tezkeeper", s[] = "-s", empty[] = "", r[] = "-r", bob[] = "bob", m[] = "-m",
       local[] = "local";
  // The count passed below is 7, leaving out the closing null pointer. The arrays are writable
  // because getopt takes non-const arguments.
  char* argv[] = {prog, s, empty, r, bob, m, local, nullptr};
  KeeperOptions o = ParseKeeperOptions(7, argv);
  ASSERT_TRUE(CheckKeeperOptions(&o));
  // An empty -s value still counts as given, so the check passes and fills in the quoted null
  // sender.
  EXPECT_EQ(o.sender, "\"<>\"");
  EXPECT_FALSE(o.host.empty());
  char* short_argv[] = {prog, r, bob, nullptr};
  // A second parse in the same process works because ParseKeeperOptions resets optind to 1. Here
  // both -s and -m are absent.
  KeeperOptions missing = ParseKeeperOptions(3, short_argv);
  EXPECT_FALSE(CheckKeeperOptions(&missing));

  // Covers the empty sender in its three spellings, then the daemon name, which is compared
  // without regard to case and only up to the @, or whole when there is none.
  for (const char* no : {"", "<>", "\"<>\"", "MAILER-DAEMON@x", "mailer-daemon"}) {
    EXPECT_FALSE(SenderMayGetNotice(no)) << no;
  }
  EXPECT_TRUE(SenderMayGetNotice("alice@x"));
}

TEST(KeeperRunTest, ExitForMailerStatus) {
  struct Case {
    int status;
    int want;
  };
  // 63 and 79 sit just outside the 64 to 78 range that is handed through, so they become 75. Of
  // the negative values only -3, the refused address, is permanent and gives 64.
  const Case cases[] = {{0, 0},   {64, 64}, {67, 67}, {75, 75}, {78, 78}, {1, 75},
                        {79, 75}, {-1, 75}, {-2, 75}, {-3, 64}, {63, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ExitForMailerStatus(c.status), c.want);
  }
}

}  // namespace
