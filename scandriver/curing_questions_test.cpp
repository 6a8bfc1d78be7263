/*
 * Runs the curing and deletion decisions on a real file with a quarantine folder and a scripted
 * console or socket, then checks the reply, the exact prompts, the scan state, the report and the
 * copies made. The fixture records the identity of the file it writes, because a copy is refused
 * when the file on disk is a different one. Tables whose cases leave remembered answers reset the
 * scan state in each round; otherwise one case would decide the next without a question.
 */
#include "scandriver/curing_questions.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/scan_object.h"
#include "reporting/questions.h"
#include "scandriver/driver_test_support.h"
#include "scandriver/engine_callback.h"
#include "support/sys_test_prompt.h"

namespace {

using driver_test::SetText;

// Returns -1 for a folder that cannot be opened, so a missing folder is not mistaken for an empty
// one. The entries for the folder itself and its parent are not counted.
int CountEntries(const std::string& folder) {
  int count = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count;
}

// Builds the bytes a client receives for one question: a two-byte word, a four-byte length in host
// byte order, then the text. The length leaves out the six header bytes, so a text of 5 characters
// makes a message of 11 bytes.
std::string QuestionMessage(const std::string& text) {
  std::string message(6, '\0');
  std::uint16_t word = 0x13F;
  std::uint32_t length = static_cast<std::uint32_t>(text.size());
  std::memcpy(&message[0], &word, 2);
  std::memcpy(&message[2], &length, 4);
  return message + text;
}

// Each test starts with one infected file, an empty quarantine folder, an open report and copying
// switched off; tests turn on just the settings they need.
class CuringTest : public driver_test::DriverTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the folder helper used below belongs to it.
    DriverTest::SetUp();
    Profile& profile = CurrentProfile();
    profile.ReportFlags = kReportOn;
    OpenReport(kReportStart);
    // Taken right after opening, so that Reported can cut off exactly the text written before the
    // test began.
    header_ = ReportText();
    quarantine_ = folder_.Path("q");
    ASSERT_EQ(mkdir(quarantine_.c_str(), 0700), 0);
    ActionBlock& infected = profile.Actions[kActionInfected];
    SetText(infected.Folder, quarantine_.c_str());
    // With Copy at 0, a file in the quarantine can come only from the BackupInfected path, unless
    // a test sets Copy itself.
    infected.Copy = 0;
    infected.CopyWithPath = 0;
    file_ = folder_.Write("x.com", "infected bytes");
    object_ = ScanObject{};
    object_.object_type = kObjectFile;
    std::snprintf(object_.name, sizeof object_.name, "%s", file_.c_str());
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    ScanState& state = CurrentScanState();
    // Must describe the file just written: the copy step compares it with what lies at the name,
    // and FailedBackupLeavesTheObject relies on a mismatch.
    state.TopLevelIdentity.device = st.st_dev;
    state.TopLevelIdentity.inode = st.st_ino;
    state.TopLevelIdentity.known = true;
    state.TopLevelNameLength = file_.size();
  }
  std::string Reported() { return ReportText().substr(header_.size()); }

  std::string header_;
  std::string quarantine_;
  std::string file_;
  ScanObject object_{};
};

// Checks that the offered action leads the prompt and the other two follow in ascending order.
// Offering 1, for example, lists Report only and then Delete.
TEST_F(CuringTest, PromptText) {
  struct Case {
    int offered;
    const char* want_actions;
  };
  const Case cases[] = {
      {0, "Actions - Report only (Ok/disInfect/Delete/Cancel/Stop) "},
      {1, "Actions - disInfect (Ok/Report only/Delete/Cancel/Stop) "},
      {2, "Actions - Delete (Ok/Report only/disInfect/Cancel/Stop) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    InfectedQuestion question;
    FillInfectedQuestion(question, object_, "EICAR-Test-File", c.offered);
    EXPECT_EQ(InfectedActionPrompt(question),
              "File    " + file_ + "  Infected by virus: EICAR-Test-File\n" + c.want_actions);
  }
  object_.object_type = kObjectBootSector;
  InfectedQuestion question;
  FillInfectedQuestion(question, object_, "V", 0);
  // Ten characters cover the six letters of "Sector" and the four blanks, leaving the object name
  // out of the comparison.
  EXPECT_EQ(std::string(question.text, 10), "Sector    ");
}

// Covers keys from each group of the switch, plus an unknown key and EOF, which both cancel.
TEST_F(CuringTest, ActionKeys) {
  struct Case {
    int key;
    int want;
    int action;  // -1: unchanged
  };
  const Case cases[] = {
      {'O', 1, -1},     {'o', 1, -1}, {'\n', 1, -1},   {0x99, 1, -1},   {0xE9, 1, -1},
      {'R', 1, 0},      {'n', 1, 0},  {0x92, 1, 0},    {0xE2, 1, 0},    {'I', 1, 1},
      {'k', 1, 1},      {0x8B, 1, 1}, {0xAB, 1, 1},    {'D', 1, 2},     {'e', 1, 2},
      {0x93, 1, 2},     {0xE3, 1, 2}, {'S', 1002, -1}, {'s', 1002, -1}, {0x9B, 1002, -1},
      {0xEB, 1002, -1}, {'x', 2, -1}, {EOF, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // No key sets 7, so finding it afterwards proves that the key left the action untouched.
    std::int32_t action = 7;
    EXPECT_EQ(InfectedActionOfKey(c.key, action), c.want);
    EXPECT_EQ(action, c.action < 0 ? 7 : c.action);
  }
}

// Configured actions are answered without a prompt. Location action 2 gives reply 1 and 3 gives 2,
// while an unknown 7 is treated as report only.
TEST_F(CuringTest, ReplyFromLocationAction) {
  struct Case {
    const char* name;
    std::uint8_t action;
    std::uint16_t type;
    std::int32_t want;
  };
  const Case cases[] = {
      {"report only", 0, kObjectFile, 0},
      {"disinfect", 2, kObjectFile, 1},
      {"delete", 3, kObjectFile, 2},
      {"unknown action", 7, kObjectFile, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    location_->InfectedAction = c.action;
    object_.object_type = c.type;
    // The empty input would end any question at once, and the prompt would show up in Printed.
    sys_test::PromptPipe console("");
    EXPECT_EQ(DecideCuringReply(object_, "V"), c.want);
    EXPECT_EQ(console.Printed(), "");
  }
  EXPECT_EQ(CountEntries(quarantine_), 0);
}

// The first object takes two answers, "d" for delete and "y" for all. The second must then get the
// same reply with no input to read.
TEST_F(CuringTest, AskWithApplyToAll) {
  location_->InfectedAction = 1;
  ScanState& state = CurrentScanState();
  {
    sys_test::PromptPipe console("d\ny\n");
    EXPECT_EQ(DecideCuringReply(object_, "V"), 2);
    EXPECT_EQ(console.Printed(),
              "File    " + file_ +
                  "  Infected by virus: V\nActions - Report only (Ok/disInfect/Delete/Cancel/Stop) "
                  "\nApply to all infected objects? - Yes/No \n");
  }
  EXPECT_EQ(state.ApplyToAll, 1);
  EXPECT_EQ(state.RememberedAction, 2);
  sys_test::PromptPipe console("");
  EXPECT_EQ(DecideCuringReply(object_, "V"), 2);
  EXPECT_EQ(console.Printed(), "") << "no prompt after apply to all";
  // `state` refers to the current scan state itself, so the reset is visible through it.
  ResetScanState();
  EXPECT_EQ(state.ApplyToAll, 0) << "a new scan asks again";
}

TEST_F(CuringTest, AskWithoutApplyToAllAsksAgain) {
  location_->InfectedAction = 1;
  // Three rounds share this input: "i" and "n" choose disinfect for one object, an empty line and
  // "n" accept the offer, and "c" cancels. Cancel asks nothing about all objects, so it uses up
  // one line only.
  sys_test::PromptPipe console("i\nn\n\nn\nc\n");
  EXPECT_EQ(DecideCuringReply(object_, "V"), 1);
  EXPECT_EQ(CurrentScanState().ApplyToAll, 0);
  EXPECT_EQ(DecideCuringReply(object_, "V"), 1) << "Enter takes the offered, remembered action";
  EXPECT_EQ(DecideCuringReply(object_, "V"), 0) << "cancel leaves the object";
  // Cancel skips a single object and, unlike Stop, lets the scan go on.
  EXPECT_EQ(CurrentScanState().GoOn, 1);
}

// Stop gives the same reply 0 as Cancel; the difference lies in the scan state, where GoOn and
// ForcedResult tell the scan to end.
TEST_F(CuringTest, StopEndsTheScan) {
  location_->InfectedAction = 1;
  sys_test::PromptPipe console("s\n");
  EXPECT_EQ(DecideCuringReply(object_, "V"), 0);
  ScanState& state = CurrentScanState();
  EXPECT_EQ(state.GoOn, 0);
  EXPECT_EQ(state.ForcedResult, 1);
}

TEST_F(CuringTest, NoQuestionsTakesTheRememberedActionEachTime) {
  location_->InfectedAction = 1;
  ScanState& state = CurrentScanState();
  state.NoQuestions = 1;
  // With questions off, the prompt step accepts the offered action, which is this remembered one.
  state.RememberedAction = 1;
  sys_test::PromptPipe console("");
  EXPECT_EQ(DecideCuringReply(object_, "V"), 1);
  EXPECT_EQ(state.ApplyToAll, 0) << "an automatic answer does not stand as the user's choice";
}

TEST_F(CuringTest, DaemonAsksTheClient) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ScanState& state = CurrentScanState();
  state.DaemonMode = 1;
  state.ClientSocket = fds[0];
  location_->InfectedAction = 1;
  // Both answers are sent before the call, which would otherwise wait for its client within this
  // single thread: "i" picks disinfect and "n" declines all.
  ASSERT_EQ(write(fds[1], "in", 2), 2);
  EXPECT_EQ(DecideCuringReply(object_, "V"), 1);
  char buffer[2048];
  // Does not wait, so a missing question fails the test instead of hanging it. Both messages
  // arrive in one read because a stream socket keeps no message borders.
  ssize_t n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  std::string got(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(got, QuestionMessage("File    " + file_ +
                                 "  Infected by virus: V\nActions - Report only "
                                 "(Ok/disInfect/Delete/Cancel/Stop) ") +
                     QuestionMessage("\nApply to all infected objects? - Yes/No "));
  EXPECT_EQ(state.ApplyToAll, 0);
  // With ApplyToAll still 0, the next object must be asked about, and the closed peer makes that
  // exchange fail.
  close(fds[1]);
  EXPECT_EQ(DecideCuringReply(object_, "V"), 0) << "a lost client cancels";
  close(fds[0]);
}

// A No to the warning stops the scan and lowers the configured disinfect to 0. The state is not
// reset before the second call, so the warning counts as asked and the reply is the plain 1.
TEST_F(CuringTest, SectorWarningOnceAndStops) {
  location_->InfectedAction = 2;
  object_.object_type = kObjectBootSector;
  {
    sys_test::PromptPipe console("n\n");
    EXPECT_EQ(DecideCuringReply(object_, "V"), 0);
    EXPECT_EQ(console.Printed(),
              "\nDisinfection of sectors is dangerous procedure.\r\nWe recommend to make backup of "
              "whole disk contents.\r\n\r\nTry to perform disinfection right now? - Yes/No \n");
  }
  EXPECT_EQ(CurrentScanState().GoOn, 0);
  EXPECT_EQ(CurrentScanState().ForcedResult, 1);
  sys_test::PromptPipe console("");
  EXPECT_EQ(DecideCuringReply(object_, "V"), 1);
  EXPECT_EQ(console.Printed(), "") << "the warning is shown once per scan";
}

// A copy is due exactly when the reply is 1 or 2, whether the action was configured or chosen at
// the prompt.
TEST_F(CuringTest, BackupBeforeEveryCureOrDeletion) {
  struct Case {
    const char* name;
    std::uint8_t action;
    const char* input;
    std::int32_t want;
    int copies;
  };
  const Case cases[] = {
      {"configured disinfect", 2, "", 1, 1},
      {"configured delete", 3, "", 2, 1},
      {"disinfect chosen at the prompt", 1, "i\nn\n", 1, 1},
      {"report only chosen at the prompt", 1, "r\nn\n", 0, 0},
      {"report only", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is copied in several cases, so the quarantine state starts afresh for each
    // one.
    ResetQuarantineState();
    ResetScanState();
    // A folder for each case lets the count start from zero without removing earlier copies.
    std::string folder = quarantine_ + "/" + c.name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    SetText(CurrentProfile().Actions[kActionInfected].Folder, folder.c_str());
    location_->InfectedAction = c.action;
    location_->BackupInfected = 1;
    sys_test::PromptPipe console(c.input);
    EXPECT_EQ(DecideCuringReply(object_, "V"), c.want);
    EXPECT_EQ(CountEntries(folder), c.copies);
    if (c.copies == 1) {
      EXPECT_EQ(testkit::ReadWholeFile(folder + "/x.com"), "infected bytes");
    }
  }
}

// BackupInfected and Copy each request a copy of the same file in one call, yet the folder must
// end up with a single entry.
TEST_F(CuringTest, BackupAndCopyMakeOneFile) {
  location_->InfectedAction = 2;
  location_->BackupInfected = 1;
  CurrentProfile().Actions[kActionInfected].Copy = 1;
  EXPECT_EQ(DecideCuringReply(object_, "V"), 1);
  EXPECT_EQ(CountEntries(quarantine_), 1);
}

TEST_F(CuringTest, FailedBackupLeavesTheObject) {
  location_->InfectedAction = 3;
  location_->BackupInfected = 1;
  // The file at the name is no longer the one scanned.
  ASSERT_EQ(rename(file_.c_str(), (file_ + ".old").c_str()), 0);
  // The old file was renamed, not removed, so it still holds its inode and the new file must get
  // another. After a removal the number could be reused and the identity might match by chance.
  folder_.Write("x.com", "other");
  sys_test::PromptPipe console("");
  EXPECT_EQ(DecideCuringReply(object_, "V"), 0);
  EXPECT_EQ(CountEntries(quarantine_), 0);
  std::string notice = "Backup copy of " + file_ + " was not made. The object was not changed.";
  // The notice goes to both places with different line ends: the report line has a blank before
  // its line break, the console line has none.
  EXPECT_NE(Reported().find(notice + " \n"), std::string::npos) << Reported();
  EXPECT_NE(console.Printed().find(notice + "\n"), std::string::npos) << console.Printed();
}

// Compares reply, remembered answer, console and report for each way to settle an object that
// cannot be disinfected. A remembered value of 0 means that nothing stands for later objects. At
// the end of input both questions count as not answered Yes, so the object is kept and nothing is
// remembered.
TEST_F(CuringTest, DeletionQuestion) {
  struct Case {
    const char* name;
    std::uint8_t action;
    int daemon;
    int no_questions;
    const char* input;
    std::int32_t want;
    std::int32_t remembered;
    const char* printed;
  };
  const Case cases[] = {
      {"rule keep", 2 | 0x10, 0, 0, "", 1, 1, ""},
      {"rule delete", 2 | 0x20, 0, 0, "", 2, 2, ""},
      {"delete this and all", 1, 0, 0, "y\ny\n", 2, 2,
       "\n Delete this object permanently? - Yes/No \n"
       "\n Delete all nondisinfectable objects? - Yes/No \n"},
      {"delete this only", 1, 0, 0, "y\nn\n", 2, 0,
       "\n Delete this object permanently? - Yes/No \n"
       "\n Delete all nondisinfectable objects? - Yes/No \n"},
      {"keep this and all", 2, 0, 0, "n\ny\n", 1, 1,
       "\n Delete this object permanently? - Yes/No \n"
       "\n Do not delete all nondisinfectable objects? - Yes/No \n"},
      {"end of input keeps", 2, 0, 0, "", 1, 0,
       "\n Delete this object permanently? - Yes/No \n"
       "\n Do not delete all nondisinfectable objects? - Yes/No \n"},
      {"no questions deletes, nothing stands", 2, 0, 1, "", 2, 0, "\n\n"},
      {"daemon never deletes by default", 2, 1, 0, "", 1, 0, ""},
      {"daemon, delete location", 3, 1, 0, "", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the case's own settings, so it cannot undo them.
    ResetScanState();
    ScanState& state = CurrentScanState();
    state.DaemonMode = c.daemon;
    state.NoQuestions = static_cast<std::uint8_t>(c.no_questions);
    location_->InfectedAction = c.action;
    // The report keeps growing over the cases, so only the text added after this point is
    // compared.
    std::string before = ReportText();
    sys_test::PromptPipe console(c.input);
    EXPECT_EQ(DecideDeletionReply(object_, "V"), c.want);
    EXPECT_EQ(state.RememberedDeleteAnswer, c.remembered);
    EXPECT_EQ(console.Printed(), c.printed);
    EXPECT_EQ(ReportText().substr(before.size()),
              "Disinfection of " + file_ + " infected by virus V is impossible. \n");
  }
}

// The sentence is a report line of its own: the object line that follows it starts a line, as the
// log analyser reads them.
TEST_F(CuringTest, DeletionSentenceEndsItsReportLine) {
  struct Case {
    const char* name;
    int use_cr;
    bool scanner;
    const char* want_end;
  };
  const Case cases[] = {
      {.name = "service", .use_cr = 0, .scanner = false, .want_end = " \n"},
      {.name = "service with UseCR", .use_cr = 1, .scanner = false, .want_end = "\r\n"},
      {.name = "scanner", .use_cr = 0, .scanner = true, .want_end = " \n"},
      {.name = "scanner with UseCR", .use_cr = 1, .scanner = true, .want_end = "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScanState();
    CurrentScanState().DaemonMode = 1;
    CurrentProfile().UseCR = static_cast<std::uint8_t>(c.use_cr);
    SetCallbackVariant(CallbackVariant{c.scanner, nullptr, nullptr});
    // Disinfect with the keep rule settles the answer without a question, leaving the sentence as
    // the only text before the object line.
    location_->InfectedAction = 2 | 0x10;
    const std::string before = ReportText();
    {
      // Catches the sentence that the scanner variant also prints to the console.
      sys_test::PromptPipe console("");
      (void)DecideDeletionReply(object_, "V");
      ReportObjectLine(&object_, "disinfection failed: V", 1);
    }
    // The variant is set apart from the scan state, so it is put back here for the code that runs
    // next.
    SetCallbackVariant(CallbackVariant{});
    const std::string got = ReportText().substr(before.size());
    // Both lines must end alike: blank and line feed by default, carriage return and line feed
    // with UseCR.
    const std::string want = "Disinfection of " + file_ + " infected by virus V is impossible." +
                             c.want_end + file_ + "\tdisinfection failed: V" + c.want_end;
    EXPECT_EQ(got, want);
  }
}

TEST_F(CuringTest, ScannerShowsTheDeletionSentenceAsALine) {
  SetCallbackVariant(CallbackVariant{true, nullptr, nullptr});
  // Without a rule bit next to the disinfect action, the decision falls to the user.
  location_->InfectedAction = 2;
  const std::string sentence = "Disinfection of " + file_ + " infected by virus V is impossible.";
  std::string before = ReportText();
  std::int32_t got;
  std::string printed;
  {
    sys_test::PromptPipe console("y\nn\n");
    got = DecideDeletionReply(object_, "V");
    printed = console.Printed();
  }
  SetCallbackVariant(CallbackVariant{});
  EXPECT_EQ(got, 2);
  // The sentence ends its own line and the question begins with a line break, which leaves an
  // empty line between them.
  EXPECT_EQ(printed, sentence + "\n" +
                         "\n Delete this object permanently? - Yes/No \n"
                         "\n Delete all nondisinfectable objects? - Yes/No \n");
  EXPECT_EQ(ReportText().substr(before.size()), sentence + " \n");
}

// The report must stay identical as a whole, because a standing answer skips the sentence as well
// as the questions.
TEST_F(CuringTest, StandingDeleteAnswerIsUsedWithoutQuestion) {
  location_->InfectedAction = 2;
  CurrentScanState().RememberedDeleteAnswer = 2;
  std::string before = ReportText();
  sys_test::PromptPipe console("");
  EXPECT_EQ(DecideDeletionReply(object_, "V"), 2);
  EXPECT_EQ(console.Printed(), "");
  EXPECT_EQ(ReportText(), before);
}

// The first call stores delete as the standing answer through the rule. The second takes that
// answer directly, which shows that the backup check applies to standing answers too.
TEST_F(CuringTest, DeletionWaitsForItsBackup) {
  location_->InfectedAction = 2 | 0x20;
  location_->BackupInfected = 1;
  EXPECT_EQ(DecideDeletionReply(object_, "V"), 2);
  EXPECT_EQ(CountEntries(quarantine_), 1);
  // Copies refused: the deletion does not happen.
  ResetQuarantineState();
  // Set after the reset, which could otherwise overwrite it.
  CurrentQuarantineState().QuarantineCopyEnabled = 0;
  EXPECT_EQ(DecideDeletionReply(object_, "V"), 1);
}

}  // namespace
