// What every switch word does on the command-line scanner's command line, recorded as the profile
// entries it changes and the run and scanner effects it has, on a profile of defaults and on one
// with every setting turned the other way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scandriver/switch_record_for_tests.h"
#include "scanner/command_line.h"
#include "testkit/temp_folder.h"

namespace {

using switch_record::Both;
using switch_record::Changes;
using switch_record::Entries;
using switch_record::kLongFolder;
using switch_record::kLongMask;
using switch_record::kLongTemp;
using switch_record::Prepare;
using switch_record::RecordingContext;

// The scanner's own flags that the words set.
std::string StateEffects(const ScannerState& state) {
  // The pieces are put together in one fixed order: help, list names, named objects, delete list.
  // Each ends in "; ", and the table compares the whole text, so a new flag, a new order or a
  // changed space breaks every row that shows these flags. A state with no flag set gives "", so a
  // word that touches none of them adds nothing here.
  std::string out;
  // AskHelp sets this flag. The rows "?", "-H" and "-h" expect it, while a plain "H" is a
  // different switch that sets CodeAnalyser=No.
  if (state.HelpAsked != 0) out += "help; ";
  // The name stands in quotes so that an empty one still shows. ListNames sets ListMode every time
  // but assigns ListFileName only from a name that is not empty, so "VL" and "VL=" both give "list
  // names to ''; ", and "VL=/names.txt" gives "list names to '/names.txt'; ".
  if (state.ListMode != 0) out += "list names to '" + state.ListFileName + "'; ";
  // In this test the flag can come only from ListFileNamed, because ApplyNamedObjects is not
  // called. It says that a list was asked for, not that it was read: "@=/nonexistent/list" and a
  // bare "@" expect it too.
  if (state.ObjectsNamed != 0) out += "objects named; ";
  // ReadList looks at this flag to choose between plain reading and reading with removal, so
  // ListFileNamed has to set it before the list is read. It records the request alone: "@!" and
  // "@!=/nonexistent/list" show "delete list; " with no "list removed; " after it.
  if (state.DeleteListFile != 0) out += "delete list; ";
  return out;
}

// "$list" in a word stands for a list file made for the run.
std::string LinuxRun(const std::string& word, bool flipped) {
  // Each call builds its own profile, context, folder and state, so nothing one word did can reach
  // the next word or the other half of the same row. Rows can therefore be added or moved freely.
  TestProfile t;
  // A word shows up in the result only where it changes a value, so a single starting profile
  // would hide every switch that asks for what is already set. "A-" changes nothing on one profile
  // and gives Archives=Yes for both groups on the other.
  Prepare(t, flipped);
  // The snapshot must come after Prepare and before the word is applied. Taken earlier, it would
  // report the settings made by Prepare as the work of the word. It holds strings of its own, so
  // later changes to t.p leave it as it was.
  const std::vector<std::string> before = Entries(t.p);
  // One object serves both ends of the run: its member c is the context handed to
  // ApplyScannerOptions, and its Effects call at the end turns what happened into text. It has to
  // live through both, so it is declared before the word is applied.
  RecordingContext context;
  // The folder is a local of the whole function, not of a smaller block, so it still exists when
  // the access check below looks for the list in it.
  const testkit::TempFolder folder;
  // The list is written for every word, also for those that name no list. This gives the access
  // check below a plain meaning: the file was there before the word was applied, so if it is
  // missing afterwards, the word removed it.
  const std::string list = folder.Write("list.txt", "/a\n/b\n");
  // The word is copied because the real path is put into it, while the caller's word stays as the
  // table has it. The path differs from run to run, so the table could not hold it.
  std::string text = word;
  // A word without the placeholder goes on unchanged, and only the first "$list" in a word is
  // replaced. The expected texts hold no path of the list, just "list text; " and "list removed;
  // ", so they are the same for any folder.
  if (const std::size_t at = text.find("$list"); at != std::string::npos) {
    // 5 is the length of "$list". In "@!=$list" the placeholder is found at 3, so "@!=" stays and
    // the path follows it; in "@=$list" it is found at 2. A placeholder of another length needs
    // another number here.
    text.replace(at, 5, list);
  }
  ScannerState state;
  // StateEffects reports each flag that is not 0, and ReadList acts on DeleteListFile, so the
  // state has to be cleared before the word is applied. Without this a flag left set could add
  // text that the word did not cause.
  ClearScannerState(state);
  // This is the form BuildCommandTexts gives OptionsText: the argument without its first "-", then
  // "|". Since the text is set directly, the checks made there, for the length against
  // kMaxOptionsText and for long "--" words, take no part in this test. Spaces and ";" stay inside
  // a word, as "XF={*.a *.b}" and "XF=*.log;*.tmp" show.
  state.OptionsText = text + "|";
  // All effects of the word happen inside this call, including the reading and removal of a list
  // file through ReadList. What follows only looks at the results, so nothing that changes t.p or
  // the state may be put between this call and the lines below.
  ApplyScannerOptions(state, t.p, context.c);
  // Profile changes come first, then the scanner's flags, then the list file and the run's
  // effects; the table is written in this order. Entries is called a second time so that the
  // profile after the word is compared with the snapshot. An object that is gone appears with a
  // leading "-", as "/old" does after "XD=".
  std::string out = Changes(before, Entries(t.p)) + StateEffects(state);
  // This asks the file system, not the state, so it tells a removal that was done from one that
  // was asked for. "@!=$list" expects "list removed; ", while "@!=/nonexistent/list" does not,
  // because the list written here was not the one it named.
  if (access(list.c_str(), F_OK) != 0) out += "list removed; ";
  // The effects are taken from state.Run, which the host fills during the run, for instance with
  // ListText. They come last: "Y" ends in "run P=0 B=0 Y=1 Z=0; " and a list that was read in
  // "list text; ". With no such effect nothing is added, as for "Y-".
  return out + context.Effects(state.Run);
}

// Each row holds one word and the joined result of its two runs, with "|| " between the halves.
// "A" has Archives=No only on the left, since the right profile has that value already. A bare "||
// " means that nothing changed on either profile, as for "Q", "I4" and the lower-case "r" and "o",
// although "R" and "O" do have effects. Rows naming "/nonexistent" paths need those paths to be
// absent on the machine: "T=/nonexistent-tez-temp" expects a question about creating the folder,
// and "T=/" expects none.
TEST(CommandLineSwitchesTest, EveryWord) {
  // One switch often changes two kinds of text, a named entry and a "raw" line, and a row needs
  // both. A raw line appears whole as soon as one of its numbers changes: "S" alters only sound,
  // yet report, ext and the rest are repeated. "W=/r.txt" has no raw line on the right, since only
  // the file name changed there. Most settings change in group 1 and group 2 alike, but folders
  // given to "XD=" appear as objects of group 1 alone.
  struct Case {
    // The word is written without the first dash of the command line. So "-" here is what "--"
    // leaves, the disinfect switch that gives InfectedAction=2, and "-H" is what "--H" leaves. A
    // trailing "-" belongs to the word and is not always the reverse of the plain one: "M" and
    // "M-" both expect Memory=No, and "B" sets a run effect while "B-" changes Sectors.
    std::string word;
    // Some raw numbers combine several entries. In action the last digit follows InfectedAction
    // and the first follows IfDisinfImpossible: "I2D" gives 2 and 3, shown as 0x22, and "I2S"
    // gives 2 and 0, shown as 0x12. In links, 0x4 goes with CrossFs=Yes and the rest with
    // Symlinks, so "L" turns 0x4 into 0x5 and "C" turns it into 0x0. In show, "O" adds 0x1 (0x7e
    // to 0x7f) and "K" takes away 0x2 (0x7e to 0x7c).
    const char* want;
  } const cases[] = {
      {"A", "group 1 Archives=No; group 2 Archives=No; || "},
      {"A-", "|| group 1 Archives=Yes; group 2 Archives=Yes; "},
      {"a", "group 1 Archives=No; group 2 Archives=No; || "},
      {"U", "group 1 Packed=No; group 2 Packed=No; || "},
      {"U-", "|| group 1 Packed=Yes; group 2 Packed=Yes; "},
      {"H", "group 1 CodeAnalyser=No; group 2 CodeAnalyser=No; || "},
      {"H-", "|| group 1 CodeAnalyser=Yes; group 2 CodeAnalyser=Yes; "},
      {"R", "group 1 SubDirectories=No; group 2 SubDirectories=No; || "},
      {"R-", "|| group 1 SubDirectories=Yes; group 2 SubDirectories=Yes; "},
      {"r", "|| "},
      {"r-", "|| "},
      {"V", "group 1 RedundantScan=Yes; group 2 RedundantScan=Yes; || "},
      {"V-", "|| group 1 RedundantScan=No; group 2 RedundantScan=No; "},
      {"VL", "list names to ''; || list names to ''; "},
      {"Vl", "list names to ''; || list names to ''; "},
      {"VL-", "list names to ''; || list names to ''; "},
      {"C",
       "group 1 CrossFs=No; group 2 CrossFs=No; raw 1 action=0x0 impossible=1 links=0x0 files=1 "
       "mask=0 exclude=0; raw 2 action=0x0 impossible=1 links=0x0 files=1 mask=0 exclude=0; || "},
      {"C-",
       "|| group 1 CrossFs=Yes; group 2 CrossFs=Yes; raw 1 action=0x41 impossible=2 links=0x7 "
       "files=0 mask=3 exclude=3; raw 2 action=0x41 impossible=2 links=0x7 files=0 mask=3 "
       "exclude=3; "},
      {"K",
       "[Report] ShowPack=No; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7c; || "},
      {"K-",
       "|| [Report] ShowPack=Yes; raw report=1 ext=0 append=1 user=1 sound=0 verbose=1 "
       "show=0x7f; "},
      {"O",
       "[Report] ShowOK=Yes; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7f; || "},
      {"O-",
       "|| [Report] ShowOK=No; raw report=1 ext=0 append=1 user=1 sound=0 verbose=1 show=0x7c; "},
      {"o", "|| "},
      {"o{/x}", "|| "},
      {"o:/y", "|| "},
      {"*",
       "group 1 FileMask=2; group 2 FileMask=2; raw 1 action=0x0 impossible=1 links=0x4 files=1 "
       "mask=2 exclude=0; raw 2 action=0x0 impossible=1 links=0x4 files=1 mask=2 exclude=0; || "
       "group 1 Files=Yes; group 1 FileMask=2; group 2 Files=Yes; group 2 FileMask=2; raw 1 "
       "action=0x41 impossible=2 links=0x3 files=1 mask=2 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x3 files=1 mask=2 exclude=3; "},
      {"*-",
       "group 1 Files=No; group 2 Files=No; raw 1 action=0x0 impossible=1 links=0x4 files=0 mask=0 "
       "exclude=0; raw 2 action=0x0 impossible=1 links=0x4 files=0 mask=0 exclude=0; || "},
      {"-",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"-H", "help; || help; "},
      {"-h", "help; || help; "},
      {"E",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"e",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"I0",
       "|| group 1 InfectedAction=0; group 2 InfectedAction=0; raw 1 action=0x40 impossible=2 "
       "links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x40 impossible=2 links=0x3 files=0 "
       "mask=3 exclude=3; "},
      {"I1",
       "group 1 InfectedAction=1; group 2 InfectedAction=1; raw 1 action=0x1 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x1 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || "},
      {"I2",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"I3",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"I2D",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=3 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x22 impossible=3 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=3 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x22 impossible=3 links=0x3 files=0 mask=3 exclude=3; "},
      {"I2S",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=0 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x12 impossible=0 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=0 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x12 impossible=0 links=0x3 files=0 mask=3 exclude=3; "},
      {"I2d",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=3 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x22 impossible=3 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=3 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x22 impossible=3 links=0x3 files=0 mask=3 exclude=3; "},
      {"I2s",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=0 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x12 impossible=0 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=0 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x12 impossible=0 links=0x3 files=0 mask=3 exclude=3; "},
      {"I3D",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"I4", "|| "},
      {"i2",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"M", "|| group 1 Memory=No; group 2 Memory=No; "},
      {"M-", "|| group 1 Memory=No; group 2 Memory=No; "},
      {"MD", "|| group 1 MailBases=Yes; group 2 MailBases=Yes; "},
      {"MD-", "group 1 MailBases=No; group 2 MailBases=No; || "},
      {"Md", "|| group 1 MailBases=Yes; group 2 MailBases=Yes; "},
      {"MP", "group 1 MailPlain=Yes; group 2 MailPlain=Yes; || "},
      {"MP-", "|| group 1 MailPlain=No; group 2 MailPlain=No; "},
      {"md", "|| group 1 MailBases=Yes; group 2 MailBases=Yes; "},
      {"MX", "|| group 1 Memory=No; group 2 Memory=No; "},
      {"L",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; "},
      {"LL",
       "[Options] Symlinks=2; raw 1 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; || [Options] Symlinks=2; "
       "raw 1 action=0x41 impossible=2 links=0x2 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x2 files=0 mask=3 exclude=3; "},
      {"Ll",
       "[Options] Symlinks=2; raw 1 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; || [Options] Symlinks=2; "
       "raw 1 action=0x41 impossible=2 links=0x2 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x2 files=0 mask=3 exclude=3; "},
      {"LP",
       "|| [Options] Symlinks=0; raw 1 action=0x41 impossible=2 links=0x0 files=0 mask=3 "
       "exclude=3; raw 2 action=0x41 impossible=2 links=0x0 files=0 mask=3 exclude=3; "},
      {"LH",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; "},
      {"l",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; "},
      {"B", "run P=0 B=1 Y=0 Z=0; || run P=0 B=1 Y=0 Z=0; "},
      {"B-", "group 1 Sectors=Yes; group 2 Sectors=Yes; || "},
      {"b-", "group 1 Sectors=Yes; group 2 Sectors=Yes; || "},
      {"P", "run P=1 B=0 Y=0 Z=0; || run P=1 B=0 Y=0 Z=0; "},
      {"P-", "group 1 Sectors=Yes; group 2 Sectors=Yes; || "},
      {"S",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || "},
      {"S-",
       "|| [Customize] Sound=Yes; raw report=1 ext=0 append=1 user=1 sound=1 verbose=1 "
       "show=0x7d; "},
      {"SS",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || "},
      {"s",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || "},
      {"Y", "run P=0 B=0 Y=1 Z=0; || run P=0 B=0 Y=1 Z=0; "},
      {"Y-", "|| "},
      {"y", "run P=0 B=0 Y=1 Z=0; || run P=0 B=0 Y=1 Z=0; "},
      {"Z", "run P=0 B=0 Y=0 Z=1; || run P=0 B=0 Y=0 Z=1; "},
      {"Z-", "|| "},
      {"F=", "|| "},
      {"F=/nonexistent/none.prf",
       "group 1  object /proc flags=2 class=0; || group 1  object /proc flags=2 class=0; "},
      {"F", "|| "},
      {"T", "|| "},
      {"T=", "[TempFiles] TempPath=; || [TempFiles] TempPath=; "},
      {"T=/", "[TempFiles] TempPath=/; || [TempFiles] TempPath=/; "},
      {"T=/nonexistent-tez-temp",
       "[TempFiles] TempPath=/nonexistent-tez-temp; asked=Directory /nonexistent-tez-temp doesn't "
       "exist. Create directory?; || [TempFiles] TempPath=/nonexistent-tez-temp; asked=Directory "
       "/nonexistent-tez-temp doesn't exist. Create directory?; "},
      {"@=", "objects named; || objects named; "},
      {"@=/nonexistent/list", "objects named; || objects named; "},
      {"W",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "},
      {"W+",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "
       "[Report] ExtReport=Yes; raw report=1 ext=1 append=1 user=1 sound=0 verbose=1 show=0x7d; "},
      {"W-",
       "[Report] Report=Yes; [Report] ExtReport=No; raw report=1 ext=0 append=0 user=0 sound=1 "
       "verbose=0 show=0x7e; || "},
      {"WA",
       "[Report] Report=Yes; [Report] Append=Yes; raw report=1 ext=1 append=1 user=0 sound=1 "
       "verbose=0 show=0x7e; || "},
      {"WT",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "
       "[Report] Append=No; raw report=1 ext=0 append=0 user=1 sound=0 verbose=1 show=0x7d; "},
      {"WU",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "},
      {"W=/r.txt",
       "[Report] Report=Yes; [Report] ReportFileName=/r.txt; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=/r.txt; "},
      {"WU=/u.txt",
       "[Report] Report=Yes; [Report] ReportFileName=/u.txt; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=/u.txt; "},
      {"Wa+=/var/log/r.txt",
       "[Report] Report=Yes; [Report] ReportFileName=/var/log/r.txt; [Report] Append=Yes; raw "
       "report=1 ext=1 append=1 user=0 sound=1 verbose=0 show=0x7e; || [Report] "
       "ReportFileName=/var/log/r.txt; [Report] ExtReport=Yes; raw report=1 ext=1 append=1 user=1 "
       "sound=0 verbose=1 show=0x7d; "},
      {"W=/a-b.txt",
       "[Report] Report=Yes; [Report] ReportFileName=/a-b.txt; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=/a-b.txt; "},
      {"W+=x-A",
       "[Report] Report=Yes; [Report] ReportFileName=x-A; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=x-A; [Report] ExtReport=Yes; raw "
       "report=1 ext=1 append=1 user=1 sound=0 verbose=1 show=0x7d; "},
      {"W=",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "},
      {"XF=",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=; group "
       "2 ExcludeMask=; "},
      {"XF={*.a *.b}",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.a *.b; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.a *.b; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw "
       "2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=*.a "
       "*.b; group 2 ExcludeMask=*.a *.b; "},
      {"XF=*.log;*.tmp",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.log;*.tmp; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.log;*.tmp; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; "
       "raw 2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 "
       "ExcludeMask=*.log;*.tmp; group 2 ExcludeMask=*.log;*.tmp; "},
      {"xF=*.bak",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.bak; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.bak; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=*.bak; "
       "group 2 ExcludeMask=*.bak; "},
      {"XF", "|| "},
      {"XD=",
       "group 1 ExcludeFiles=2; group 1  object /proc flags=2 class=0; group 2 ExcludeFiles=2; raw "
       "1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || "
       "group 1  object /proc flags=2 class=0; -group 1  object /old flags=2 class=0; "},
      {"XD={/x/ /y;/z}",
       "group 1 ExcludeFiles=2; group 1  object /x flags=2 class=0; group 1  object /y flags=2 "
       "class=0; group 1  object /z flags=2 class=0; group 1  object /proc flags=2 class=0; group "
       "2 ExcludeFiles=2; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 "
       "class=0; || group 1  object /x flags=2 class=0; group 1  object /y flags=2 class=0; group "
       "1  object /z flags=2 class=0; group 1  object /proc flags=2 class=0; -group 1  object /old "
       "flags=2 class=0; "},
      {"XD=/a:/b",
       "group 1 ExcludeFiles=2; group 1  object /a flags=2 class=0; group 1  object /b flags=2 "
       "class=0; group 1  object /proc flags=2 class=0; group 2 ExcludeFiles=2; raw 1 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 impossible=1 links=0x4 "
       "files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || group 1  object /a "
       "flags=2 class=0; group 1  object /b flags=2 class=0; group 1  object /proc flags=2 "
       "class=0; -group 1  object /old flags=2 class=0; "},
      {"xD=/q",
       "group 1 ExcludeFiles=2; group 1  object /q flags=2 class=0; group 1  object /proc flags=2 "
       "class=0; group 2 ExcludeFiles=2; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=2; raw 2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  "
       "object /old flags=2 class=0; || group 1  object /q flags=2 class=0; group 1  object /proc "
       "flags=2 class=0; -group 1  object /old flags=2 class=0; "},
      {"X", "|| "},
      {"XD", "|| "},
      {"Q", "|| "},
      {"AU", "group 1 Archives=No; group 2 Archives=No; || "},
      {"?", "help; || help; "},
      {"1", "|| "},
      {"D", "|| "},
      {"d", "|| "},
      {"@!=/nonexistent/list", "objects named; delete list; || objects named; delete list; "},
      {"@=$list", "objects named; list text; || objects named; list text; "},
      {"@!=$list",
       "objects named; delete list; list removed; list text; || objects named; delete list; list "
       "removed; list text; "},
      {"@!", "objects named; delete list; || objects named; delete list; "},
      {"@", "objects named; || objects named; "},
      {"VL=/names.txt", "list names to '/names.txt'; || list names to '/names.txt'; "},
      {"vl=/Names", "list names to '/Names'; || list names to '/Names'; "},
      {"VL=", "list names to ''; || list names to ''; "},
      {"VLX", "list names to ''; || list names to ''; "},
      {"v-", "|| group 1 RedundantScan=No; group 2 RedundantScan=No; "},
      {"wt",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "
       "[Report] Append=No; raw report=1 ext=0 append=0 user=1 sound=0 verbose=1 show=0x7d; "},
      {"Wu=/u.txt",
       "[Report] Report=Yes; [Report] ReportFileName=/u.txt; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=/u.txt; "},
      {"YS", "run P=0 B=0 Y=2 Z=0; || run P=0 B=0 Y=2 Z=0; "},
      {"ys", "run P=0 B=0 Y=2 Z=0; || run P=0 B=0 Y=2 Z=0; "},
      {"Y-S", "run P=0 B=0 Y=2 Z=0; || run P=0 B=0 Y=2 Z=0; "},
      {"YS-", "|| "},
      {"z-", "|| "},
      {"s-",
       "|| [Customize] Sound=Yes; raw report=1 ext=0 append=1 user=1 sound=1 verbose=1 "
       "show=0x7d; "},
      {"i2d",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=3 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x22 impossible=3 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=3 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x22 impossible=3 links=0x3 files=0 mask=3 exclude=3; "},
      {"md-", "group 1 MailBases=No; group 2 MailBases=No; || "},
      {"Mp", "group 1 MailPlain=Yes; group 2 MailPlain=Yes; || "},
      {"lp",
       "|| [Options] Symlinks=0; raw 1 action=0x41 impossible=2 links=0x0 files=0 mask=3 "
       "exclude=3; raw 2 action=0x41 impossible=2 links=0x0 files=0 mask=3 exclude=3; "},
      {"k",
       "[Report] ShowPack=No; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7c; || "},
      {"p-", "group 1 Sectors=Yes; group 2 Sectors=Yes; || "},
      {"F=/Nonexistent/none.prf",
       "group 1  object /proc flags=2 class=0; || group 1  object /proc flags=2 class=0; "},
      {"T=/Nonexistent-Tez-Temp",
       "[TempFiles] TempPath=/Nonexistent-Tez-Temp; asked=Directory /Nonexistent-Tez-Temp doesn't "
       "exist. Create directory?; || [TempFiles] TempPath=/Nonexistent-Tez-Temp; asked=Directory "
       "/Nonexistent-Tez-Temp doesn't exist. Create directory?; "},
      {"XF={*.A *.b}",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.A *.b; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.A *.b; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw "
       "2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=*.A "
       "*.b; group 2 ExcludeMask=*.A *.b; "},
      {"xf=",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=; group "
       "2 ExcludeMask=; "},
      {"XD=/A:/b",
       "group 1 ExcludeFiles=2; group 1  object /A flags=2 class=0; group 1  object /b flags=2 "
       "class=0; group 1  object /proc flags=2 class=0; group 2 ExcludeFiles=2; raw 1 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 impossible=1 links=0x4 "
       "files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || group 1  object /A "
       "flags=2 class=0; group 1  object /b flags=2 class=0; group 1  object /proc flags=2 "
       "class=0; -group 1  object /old flags=2 class=0; "},
      {"xd=",
       "group 1 ExcludeFiles=2; group 1  object /proc flags=2 class=0; group 2 ExcludeFiles=2; raw "
       "1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || "
       "group 1  object /proc flags=2 class=0; -group 1  object /old flags=2 class=0; "},
      {kLongMask, "|| "},
      {kLongFolder, "|| "},
      {kLongTemp, "|| "},
  };
  // Rows do not depend on each other or on their order, because LinuxRun starts afresh for each
  // run. The last rows take their words from shared constants and expect "|| ", so those words
  // must leave both profiles, the flags and the run as they were.
  for (const Case& c : cases) {
    // Many rows expect the same text, "|| " above all, so the two texts alone would not tell which
    // row failed. The trace adds the word to each failure reported inside this turn of the loop
    // and ends with it.
    SCOPED_TRACE(c.word);
    // The result is kept in a variable because it is used twice below and each call would run the
    // word again, with its work on files. Both halves of "@!=$list" can show "list removed; "
    // because each run writes a list of its own.
    const std::string got = Both(LinuxRun, c.word);
    // The comparison is exact, down to the space after the last "; " or "|| ", so a row must keep
    // that space. EXPECT_EQ lets the loop go on after a mismatch, so one run of the test reports
    // every row that a change to the switch table affects, where ASSERT_EQ would stop at the
    // first.
    EXPECT_EQ(got, c.want) << "got: " << got << "\nwant: " << c.want;
  }
}

}  // namespace
