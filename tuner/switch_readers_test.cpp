// What every scanner switch does in each program that reads it: the scanner and the service
// (ParseScanOptions) and the profile editor (ApplyScanSwitches), recorded word by word as the
// profile entries it changes and the run effects it has, on a profile of defaults and on one
// with every setting turned the other way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scandriver/scan_options.h"
#include "scandriver/switch_record_for_tests.h"
#include "tuner/scan_switches.h"

namespace {

using switch_record::Both;
using switch_record::Changes;
using switch_record::Entries;
using switch_record::kLongFolder;
using switch_record::kLongMask;
using switch_record::kLongTemp;
using switch_record::Prepare;
using switch_record::RecordingContext;
using switch_record::told;

// Runs one word through the scanner's reader and returns what it did as text: changed profile
// entries first, then the objects it named, then its run effects. A piece closes with a semicolon
// and a blank, and a word without effect gives an empty string. With flipped false "A" returns
// "group 1 Archives=No; group 2 Archives=No; "; with flipped true it returns nothing, as Archives
// is already No there.
std::string ScannerRun(const std::string& word, bool flipped) {
  // The profile is new for each run because a word leaves its changes behind. If one profile
  // served for "A" and later for "AU", Archives would already be No at the second word, and that
  // row would record no change although the reader had handled it.
  TestProfile t;
  // Prepare has to finish before the snapshot, or its own settings would show up as the word's
  // work. The two starting states expose words that merely confirm a setting: "M" finds Memory at
  // No in the default profile and leaves no trace, but on the flipped one it records Memory=No for
  // both groups.
  Prepare(t, flipped);
  // The snapshot is taken before the reader changes the same profile in place. It holds two views
  // of a setting: a named entry such as InfectedAction=2, and a raw line with several fields. A
  // raw line is compared as a whole, so one changed field brings its neighbours into the expected
  // text. On the defaults "E" changes only action, from 0x0 to 0x3, yet the row repeats
  // impossible, links, files, mask and exclude as well.
  const std::vector<std::string> before = Entries(t.p);
  RecordingContext context;
  // The run options start from the same values in both halves, whatever flipped says. That is why
  // "B" gives "run P=0 B=1 Y=0 Z=0; " twice, while the editor's yes flag shows a change in one
  // half only.
  RunOptions run;
  std::string list;
  // The word goes in bare, without the closing bar that the editor's text carries. A result of 0
  // is expected for every row, including words the scanner passes over, such as "Q" and "I4": an
  // unknown word is no error here. The check is an EXPECT because this function returns a string;
  // an ASSERT would return without a value and not compile.
  EXPECT_EQ(ParseScanOptions(run, t.p, word.c_str(), "", list, context.c), 0);
  // New and changed entries come first, with the new value alone, and lost entries follow with a
  // leading dash. "XD=/a:/b" on the defaults thus lists ExcludeFiles=2, the objects /a, /b and
  // /proc and the raw lines, and ends with the lost /old, which was in group 1 from the start. A
  // changed setting is not listed as lost: "A" gives Archives=No and no line for the former value.
  std::string out = Changes(before, Entries(t.p));
  // Objects named inside a switch go to this list and not into the profile: "o{/x}" and "o:/y"
  // give "objects=/x; " and "objects=/y; " with no entry changed in either half. The editor has no
  // such list and handles both words as it handles "o", by turning ShowOK on.
  if (!list.empty()) out += "objects=" + list + "; ";
  // Effects add text only when there is something to tell. One of P, B, Y or Z prints all four
  // flags, so "Z" gives "run P=0 B=0 Y=0 Z=1; ", whereas "Z-" prints nothing. Restarts belong to
  // the result too: "W-" on the defaults changes no entry and still expects "restarts=1; ", so
  // without this part the row would look like an ignored word.
  return out + context.Effects(run);
}

// Does for the editor's reader what ScannerRun does for the scanner's, with the same preparation
// and comparison, so that the two columns of a row can be set against each other. Only the effects
// differ: here they are a yes flag and a request to load a profile. ApplyScanSwitches returns
// nothing, so a word that was passed over is known solely by an empty result, as with "Z" or "VL".
std::string TunerRun(const std::string& word, bool flipped) {
  TestProfile t;
  Prepare(t, flipped);
  // Some raw fields pack two settings. In links, 0x4 is CrossFs and the low two bits are Symlinks:
  // "L" makes 0x5 of 0x4 and 0x1 of 0x3, so the old low bits are replaced, not merged. In action,
  // "I2" keeps the upper digit and makes 0x42 of 0x41, while "I2D" overwrites both digits and
  // gives 0x22 from either start. In show, "O" sets 0x1 (0x7e to 0x7f) and "K" clears 0x2 (0x7e to
  // 0x7c).
  const std::vector<std::string> before = Entries(t.p);
  // The flag starts at a different value in each half, so that both directions can be seen. "Y"
  // turns false into true and shows only on the left, "Y-" turns true into false and shows only on
  // the right. Had it always started at false, "Y-" would look the same as a word the editor does
  // not know.
  bool yes = flipped;
  // The string is shared by all runs and the loader appends to it, so it must be emptied first.
  // Otherwise the right half of the "F=/nonexistent/none.prf" row would hold the path twice, and
  // every later row would report a load it never asked for.
  told.clear();
  // The loader is a plain function pointer, and only a lambda without captures converts to one. It
  // therefore cannot reach a local variable and records into the shared string instead. The yes
  // flag can be local, since the context carries a pointer to it and both outlive the call below.
  ScanSwitchContext context{.load_profile =
                                [](const char* name, Profile&) {
                                  // Appending rather than assigning keeps a second call visible:
                                  // two loads in one run would show both names joined. A call with
                                  // an empty name would add nothing and could not be told from no
                                  // call.
                                  told += name;
                                  // The loader reports failure and leaves the profile alone, so
                                  // the row for F= shows just the request and no changed entries.
                                  // The host discards this result, which means the word counts as
                                  // handled either way.
                                  return false;
                                },
                            .assume_yes = &yes};
  // The bar closes the word in the form the editor's text uses. For "A|" the splitter finds the
  // bar at 1, applies "A", moves on to 2, which is the length, and stops, so no empty word
  // follows. A row whose word contained a bar would be applied as two words here but passed whole
  // to the scanner.
  ApplyScanSwitches(word + "|", t.p, context);
  // The raw lines tell more than the named entries here. "I2D" on the defaults writes
  // IfDisinfImpossible=3 and action=0x22 in both readers, but the editor leaves impossible at 1
  // where the scanner stores 3. Comparing named entries alone would make the two look equal.
  std::string out = Changes(before, Entries(t.p));
  // The flag is reported only when it moved away from its starting value. "y" on the left gives
  // "yes=1; ", and on the right, where it was true already, nothing.
  if (yes != flipped) out += std::string("yes=") + (yes ? "1" : "0") + "; ";
  // The load request comes last, after entries and flag, and expected texts must keep that order.
  // The F= row with a path gives the same text in both halves, as the request does not depend on
  // the profile's settings.
  if (!told.empty()) out += "load=" + told + "; ";
  return out;
}

// Each row runs its word four times, on two profiles for each of two readers, and compares the
// whole recorded text. An unexpected side effect therefore fails a row just as a missing one does:
// if "U" began to touch Archives, the extra entry would break the match. A change meant for one
// reader that also alters the other shows up in the second column.
TEST(SwitchReadersTest, EveryWordInEveryReader) {
  // Read an expected text as two halves around "||", the default profile on the left and the
  // flipped one on the right. "|| " alone means that nothing was recorded, while "LP", empty only
  // on the left, shows that Symlinks was 0 already. The raw group lines start from action=0x0
  // impossible=1 links=0x4 files=1 mask=0 exclude=0 by default, and from 0x41, 2, 0x3, 0, 3 and 3
  // when flipped.
  struct Case {
    std::string word;
    // The scanner is strict about the first letter: "e", "i2" and "l" do nothing. A second letter
    // may be in either case in "Vl", "Md" and "Ll", but the small d of "I2d" has no effect.
    // Surplus letters are passed over, so "VL-" acts as "V" and not as "V-". Its XD= rows drop the
    // old excluded folder and add /proc after the given ones, even when the value is empty, and a
    // colon parts folders, so /a:/b becomes two objects.
    const char* scanner;  // what ParseScanOptions does
    // The editor takes the first letter in either case, so "a", "e" and "i2" act as "A", "E" and
    // "I2". It ignores "VL", "SS" and "-H", and also an empty value in "T=", "XF=" and "XD=".
    // Folders are parted by blanks and semicolons but not by colons, so /a:/b stays one object,
    // and /proc is not added. In W a dash ends the file name and the rest is read as options:
    // "W+=x-A" stores the name x, turns Append on and ExtReport off.
    const char* tuner;    // what ApplyScanSwitches does
  } const cases[] = {
      {"A", "group 1 Archives=No; group 2 Archives=No; || ",
       "group 1 Archives=No; group 2 Archives=No; || "},
      {"A-", "|| group 1 Archives=Yes; group 2 Archives=Yes; ",
       "|| group 1 Archives=Yes; group 2 Archives=Yes; "},
      {"a", "|| ", "group 1 Archives=No; group 2 Archives=No; || "},
      {"U", "group 1 Packed=No; group 2 Packed=No; || ",
       "group 1 Packed=No; group 2 Packed=No; || "},
      {"U-", "|| group 1 Packed=Yes; group 2 Packed=Yes; ",
       "|| group 1 Packed=Yes; group 2 Packed=Yes; "},
      {"H", "group 1 CodeAnalyser=No; group 2 CodeAnalyser=No; || ",
       "group 1 CodeAnalyser=No; group 2 CodeAnalyser=No; || "},
      {"H-", "|| group 1 CodeAnalyser=Yes; group 2 CodeAnalyser=Yes; ",
       "|| group 1 CodeAnalyser=Yes; group 2 CodeAnalyser=Yes; "},
      {"R", "group 1 SubDirectories=No; group 2 SubDirectories=No; || ",
       "group 1 SubDirectories=No; group 2 SubDirectories=No; || "},
      {"R-", "|| group 1 SubDirectories=Yes; group 2 SubDirectories=Yes; ",
       "|| group 1 SubDirectories=Yes; group 2 SubDirectories=Yes; "},
      {"r",
       "[Customize] Verbose=Yes; raw report=0 ext=1 append=0 user=0 sound=1 verbose=1 show=0x7e; "
       "|| ",
       "group 1 SubDirectories=No; group 2 SubDirectories=No; || "},
      {"r-",
       "|| [Customize] Verbose=No; raw report=1 ext=0 append=1 user=1 sound=0 verbose=0 "
       "show=0x7d; ",
       "|| group 1 SubDirectories=Yes; group 2 SubDirectories=Yes; "},
      {"V", "group 1 RedundantScan=Yes; group 2 RedundantScan=Yes; || ",
       "group 1 RedundantScan=Yes; group 2 RedundantScan=Yes; || "},
      {"V-", "|| group 1 RedundantScan=No; group 2 RedundantScan=No; ",
       "|| group 1 RedundantScan=No; group 2 RedundantScan=No; "},
      {"VL", "group 1 RedundantScan=Yes; group 2 RedundantScan=Yes; || ", "|| "},
      {"Vl", "group 1 RedundantScan=Yes; group 2 RedundantScan=Yes; || ", "|| "},
      {"VL-", "group 1 RedundantScan=Yes; group 2 RedundantScan=Yes; || ", "|| "},
      {"C",
       "group 1 CrossFs=No; group 2 CrossFs=No; raw 1 action=0x0 impossible=1 links=0x0 files=1 "
       "mask=0 exclude=0; raw 2 action=0x0 impossible=1 links=0x0 files=1 mask=0 exclude=0; || ",
       "group 1 CrossFs=No; group 2 CrossFs=No; raw 1 action=0x0 impossible=1 links=0x0 files=1 "
       "mask=0 exclude=0; raw 2 action=0x0 impossible=1 links=0x0 files=1 mask=0 exclude=0; || "},
      {"C-",
       "|| group 1 CrossFs=Yes; group 2 CrossFs=Yes; raw 1 action=0x41 impossible=2 links=0x7 "
       "files=0 mask=3 exclude=3; raw 2 action=0x41 impossible=2 links=0x7 files=0 mask=3 "
       "exclude=3; ",
       "|| group 1 CrossFs=Yes; group 2 CrossFs=Yes; raw 1 action=0x41 impossible=2 links=0x7 "
       "files=0 mask=3 exclude=3; raw 2 action=0x41 impossible=2 links=0x7 files=0 mask=3 "
       "exclude=3; "},
      {"K",
       "[Report] ShowPack=No; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7c; || ",
       "[Report] ShowPack=No; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7c; || "},
      {"K-",
       "|| [Report] ShowPack=Yes; raw report=1 ext=0 append=1 user=1 sound=0 verbose=1 show=0x7f; ",
       "|| [Report] ShowPack=Yes; raw report=1 ext=0 append=1 user=1 sound=0 verbose=1 "
       "show=0x7f; "},
      {"O",
       "[Report] ShowOK=Yes; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7f; || ",
       "[Report] ShowOK=Yes; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7f; || "},
      {"O-",
       "|| [Report] ShowOK=No; raw report=1 ext=0 append=1 user=1 sound=0 verbose=1 show=0x7c; ",
       "|| [Report] ShowOK=No; raw report=1 ext=0 append=1 user=1 sound=0 verbose=1 show=0x7c; "},
      {"o", "|| ",
       "[Report] ShowOK=Yes; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7f; || "},
      {"o{/x}", "objects=/x; || objects=/x; ",
       "[Report] ShowOK=Yes; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7f; || "},
      {"o:/y", "objects=/y; || objects=/y; ",
       "[Report] ShowOK=Yes; raw report=0 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7f; || "},
      {"*",
       "group 1 FileMask=2; group 2 FileMask=2; raw 1 action=0x0 impossible=1 links=0x4 files=1 "
       "mask=2 exclude=0; raw 2 action=0x0 impossible=1 links=0x4 files=1 mask=2 exclude=0; || "
       "group 1 Files=Yes; group 1 FileMask=2; group 2 Files=Yes; group 2 FileMask=2; raw 1 "
       "action=0x41 impossible=2 links=0x3 files=1 mask=2 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x3 files=1 mask=2 exclude=3; ",
       "group 1 FileMask=2; group 2 FileMask=2; raw 1 action=0x0 impossible=1 links=0x4 files=1 "
       "mask=2 exclude=0; raw 2 action=0x0 impossible=1 links=0x4 files=1 mask=2 exclude=0; || "
       "group 1 Files=Yes; group 1 FileMask=2; group 2 Files=Yes; group 2 FileMask=2; raw 1 "
       "action=0x41 impossible=2 links=0x3 files=1 mask=2 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x3 files=1 mask=2 exclude=3; "},
      {"*-",
       "group 1 Files=No; group 2 Files=No; raw 1 action=0x0 impossible=1 links=0x4 files=0 mask=0 "
       "exclude=0; raw 2 action=0x0 impossible=1 links=0x4 files=0 mask=0 exclude=0; || ",
       "group 1 Files=No; group 2 Files=No; raw 1 action=0x0 impossible=1 links=0x4 files=0 mask=0 "
       "exclude=0; raw 2 action=0x0 impossible=1 links=0x4 files=0 mask=0 exclude=0; || "},
      {"-",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"-H",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
       "|| "},
      {"-h",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
       "|| "},
      {"E",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"e", "|| ",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"I0",
       "|| group 1 InfectedAction=0; group 2 InfectedAction=0; raw 1 action=0x40 impossible=2 "
       "links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x40 impossible=2 links=0x3 files=0 "
       "mask=3 exclude=3; ",
       "|| group 1 InfectedAction=0; group 2 InfectedAction=0; raw 1 action=0x40 impossible=2 "
       "links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x40 impossible=2 links=0x3 files=0 "
       "mask=3 exclude=3; "},
      {"I1",
       "group 1 InfectedAction=1; group 2 InfectedAction=1; raw 1 action=0x1 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x1 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || ",
       "group 1 InfectedAction=1; group 2 InfectedAction=1; raw 1 action=0x1 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x1 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || "},
      {"I2",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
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
       "files=0 mask=3 exclude=3; ",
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
       "raw 2 action=0x22 impossible=3 links=0x3 files=0 mask=3 exclude=3; ",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=1 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x22 impossible=1 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=2 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x22 impossible=2 links=0x3 files=0 mask=3 exclude=3; "},
      {"I2S",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=0 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x12 impossible=0 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=0 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x12 impossible=0 links=0x3 files=0 mask=3 exclude=3; ",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=1 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x12 impossible=1 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=2 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x12 impossible=2 links=0x3 files=0 mask=3 exclude=3; "},
      {"I2d",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=1 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x22 impossible=1 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=3; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=3; raw 1 action=0x22 impossible=2 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x22 impossible=2 links=0x3 files=0 mask=3 exclude=3; "},
      {"I2s",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
       "group 1 InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=1 links=0x4 files=1 mask=0 exclude=0; "
       "raw 2 action=0x12 impossible=1 links=0x4 files=1 mask=0 exclude=0; || group 1 "
       "InfectedAction=2; group 1 IfDisinfImpossible=0; group 2 InfectedAction=2; group 2 "
       "IfDisinfImpossible=0; raw 1 action=0x12 impossible=2 links=0x3 files=0 mask=3 exclude=3; "
       "raw 2 action=0x12 impossible=2 links=0x3 files=0 mask=3 exclude=3; "},
      {"I3D",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; ",
       "group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x3 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x3 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=3; group 2 InfectedAction=3; raw 1 action=0x43 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x43 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"I4", "|| ", "|| "},
      {"i2", "|| ",
       "group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x2 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=0; raw 2 action=0x2 impossible=1 links=0x4 files=1 mask=0 "
       "exclude=0; || group 1 InfectedAction=2; group 2 InfectedAction=2; raw 1 action=0x42 "
       "impossible=2 links=0x3 files=0 mask=3 exclude=3; raw 2 action=0x42 impossible=2 links=0x3 "
       "files=0 mask=3 exclude=3; "},
      {"M", "|| group 1 Memory=No; group 2 Memory=No; ",
       "|| group 1 Memory=No; group 2 Memory=No; "},
      {"M-", "|| group 1 Memory=No; group 2 Memory=No; ",
       "|| group 1 Memory=No; group 2 Memory=No; "},
      {"MD", "|| group 1 MailBases=Yes; group 2 MailBases=Yes; ",
       "|| group 1 MailBases=Yes; group 2 MailBases=Yes; "},
      {"MD-", "group 1 MailBases=No; group 2 MailBases=No; || ",
       "group 1 MailBases=No; group 2 MailBases=No; || "},
      {"Md", "|| group 1 MailBases=Yes; group 2 MailBases=Yes; ",
       "|| group 1 MailBases=Yes; group 2 MailBases=Yes; "},
      {"MP", "group 1 MailPlain=Yes; group 2 MailPlain=Yes; || ",
       "group 1 MailPlain=Yes; group 2 MailPlain=Yes; || "},
      {"MP-", "|| group 1 MailPlain=No; group 2 MailPlain=No; ",
       "|| group 1 MailPlain=No; group 2 MailPlain=No; "},
      {"md", "|| ", "|| group 1 MailBases=Yes; group 2 MailBases=Yes; "},
      {"MX", "|| group 1 Memory=No; group 2 Memory=No; ",
       "|| group 1 Memory=No; group 2 Memory=No; "},
      {"L",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; ",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; "},
      {"LL",
       "[Options] Symlinks=2; raw 1 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; || [Options] Symlinks=2; "
       "raw 1 action=0x41 impossible=2 links=0x2 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x2 files=0 mask=3 exclude=3; ",
       "[Options] Symlinks=2; raw 1 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; || [Options] Symlinks=2; "
       "raw 1 action=0x41 impossible=2 links=0x2 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x2 files=0 mask=3 exclude=3; "},
      {"Ll",
       "[Options] Symlinks=2; raw 1 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; || [Options] Symlinks=2; "
       "raw 1 action=0x41 impossible=2 links=0x2 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x2 files=0 mask=3 exclude=3; ",
       "[Options] Symlinks=2; raw 1 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x6 files=1 mask=0 exclude=0; || [Options] Symlinks=2; "
       "raw 1 action=0x41 impossible=2 links=0x2 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x2 files=0 mask=3 exclude=3; "},
      {"LP",
       "|| [Options] Symlinks=0; raw 1 action=0x41 impossible=2 links=0x0 files=0 mask=3 "
       "exclude=3; raw 2 action=0x41 impossible=2 links=0x0 files=0 mask=3 exclude=3; ",
       "|| [Options] Symlinks=0; raw 1 action=0x41 impossible=2 links=0x0 files=0 mask=3 "
       "exclude=3; raw 2 action=0x41 impossible=2 links=0x0 files=0 mask=3 exclude=3; "},
      {"LH",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; ",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; "},
      {"l", "|| ",
       "[Options] Symlinks=1; raw 1 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; "
       "raw 2 action=0x0 impossible=1 links=0x5 files=1 mask=0 exclude=0; || [Options] Symlinks=1; "
       "raw 1 action=0x41 impossible=2 links=0x1 files=0 mask=3 exclude=3; raw 2 action=0x41 "
       "impossible=2 links=0x1 files=0 mask=3 exclude=3; "},
      {"B", "run P=0 B=1 Y=0 Z=0; || run P=0 B=1 Y=0 Z=0; ", "|| "},
      {"B-", "group 1 Sectors=Yes; group 2 Sectors=Yes; || ",
       "group 1 Sectors=Yes; group 2 Sectors=Yes; || "},
      {"b-", "|| ", "group 1 Sectors=Yes; group 2 Sectors=Yes; || "},
      {"P", "run P=1 B=0 Y=0 Z=0; || run P=1 B=0 Y=0 Z=0; ", "|| "},
      {"P-", "group 1 Sectors=Yes; group 2 Sectors=Yes; || ",
       "group 1 Sectors=Yes; group 2 Sectors=Yes; || "},
      {"S",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || ",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || "},
      {"S-",
       "|| [Customize] Sound=Yes; raw report=1 ext=0 append=1 user=1 sound=1 verbose=1 show=0x7d; ",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || "},
      {"SS",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || ",
       "|| "},
      {"s", "|| ",
       "[Customize] Sound=No; raw report=0 ext=1 append=0 user=0 sound=0 verbose=0 show=0x7e; || "},
      {"Y", "run P=0 B=0 Y=1 Z=0; || run P=0 B=0 Y=1 Z=0; ", "yes=1; || "},
      {"Y-", "|| ", "|| yes=0; "},
      {"y", "|| ", "yes=1; || "},
      {"Z", "run P=0 B=0 Y=0 Z=1; || run P=0 B=0 Y=0 Z=1; ", "|| "},
      {"Z-", "|| ", "|| "},
      {"F=", "|| ", "|| "},
      {"F=/nonexistent/none.prf",
       "group 1  object /proc flags=2 class=0; || group 1  object /proc flags=2 class=0; ",
       "load=/nonexistent/none.prf; || load=/nonexistent/none.prf; "},
      {"F", "|| ", "|| "},
      {"T", "|| ", "|| "},
      {"T=", "[TempFiles] TempPath=; || [TempFiles] TempPath=; ", "|| "},
      {"T=/", "[TempFiles] TempPath=/; || [TempFiles] TempPath=/; ",
       "[TempFiles] TempPath=/; || [TempFiles] TempPath=/; "},
      {"T=/nonexistent-tez-temp",
       "[TempFiles] TempPath=/nonexistent-tez-temp; asked=Directory /nonexistent-tez-temp doesn't "
       "exist. Create directory?; || [TempFiles] TempPath=/nonexistent-tez-temp; asked=Directory "
       "/nonexistent-tez-temp doesn't exist. Create directory?; ",
       "[TempFiles] TempPath=/nonexistent-tez-temp; || [TempFiles] "
       "TempPath=/nonexistent-tez-temp; "},
      {"@=", "|| ", "|| "},
      {"@=/nonexistent/list", "|| ", "|| "},
      {"W", "|| ",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "},
      {"W+",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; "
       "restarts=1; || [Report] ExtReport=Yes; raw report=1 ext=1 append=1 user=1 sound=0 "
       "verbose=1 show=0x7d; restarts=1; ",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "
       "[Report] ExtReport=Yes; raw report=1 ext=1 append=1 user=1 sound=0 verbose=1 show=0x7d; "},
      {"W-",
       "restarts=1; || [Report] Report=No; raw report=0 ext=0 append=1 user=1 sound=0 verbose=1 "
       "show=0x7d; restarts=1; ",
       "[Report] Report=Yes; [Report] ExtReport=No; raw report=1 ext=0 append=0 user=0 sound=1 "
       "verbose=0 show=0x7e; || "},
      {"WA",
       "[Report] Report=Yes; [Report] Append=Yes; raw report=1 ext=1 append=1 user=0 sound=1 "
       "verbose=0 show=0x7e; restarts=1; || restarts=1; ",
       "[Report] Report=Yes; [Report] Append=Yes; raw report=1 ext=1 append=1 user=0 sound=1 "
       "verbose=0 show=0x7e; || "},
      {"WT",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; "
       "restarts=1; || [Report] Append=No; raw report=1 ext=0 append=0 user=1 sound=0 verbose=1 "
       "show=0x7d; restarts=1; ",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "
       "[Report] Append=No; raw report=1 ext=0 append=0 user=1 sound=0 verbose=1 show=0x7d; "},
      {"WU",
       "[Report] UserReport=Yes; raw report=0 ext=1 append=0 user=1 sound=1 verbose=0 show=0x7e; "
       "|| ",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "},
      {"W=/r.txt",
       "[Report] ReportFileName=/r.txt; restarts=1; || [Report] ReportFileName=/r.txt; "
       "restarts=1; ",
       "[Report] Report=Yes; [Report] ReportFileName=/r.txt; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=/r.txt; "},
      {"WU=/u.txt",
       "[Report] UserReport=Yes; [Report] UserReportName=/u.txt; raw report=0 ext=1 append=0 "
       "user=1 sound=1 verbose=0 show=0x7e; || [Report] UserReportName=/u.txt; ",
       "[Report] Report=Yes; [Report] ReportFileName=/u.txt; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=/u.txt; "},
      {"Wa+=/var/log/r.txt",
       "[Report] Report=Yes; [Report] ReportFileName=/var/log/r.txt; [Report] Append=Yes; raw "
       "report=1 ext=1 append=1 user=0 sound=1 verbose=0 show=0x7e; restarts=1; || [Report] "
       "ReportFileName=/var/log/r.txt; [Report] ExtReport=Yes; raw report=1 ext=1 append=1 user=1 "
       "sound=0 verbose=1 show=0x7d; restarts=1; ",
       "[Report] Report=Yes; [Report] ReportFileName=/var/log/r.txt; [Report] Append=Yes; raw "
       "report=1 ext=1 append=1 user=0 sound=1 verbose=0 show=0x7e; || [Report] "
       "ReportFileName=/var/log/r.txt; [Report] ExtReport=Yes; raw report=1 ext=1 append=1 user=1 "
       "sound=0 verbose=1 show=0x7d; "},
      {"W=/a-b.txt",
       "[Report] ReportFileName=/a-b.txt; restarts=1; || [Report] ReportFileName=/a-b.txt; "
       "restarts=1; ",
       "[Report] Report=Yes; [Report] ReportFileName=/a; [Report] ExtReport=No; raw report=1 ext=0 "
       "append=0 user=0 sound=1 verbose=0 show=0x7e; || [Report] ReportFileName=/a; [Report] "
       "Append=No; raw report=1 ext=0 append=0 user=1 sound=0 verbose=1 show=0x7d; "},
      {"W+=x-A",
       "[Report] Report=Yes; [Report] ReportFileName=x-A; raw report=1 ext=1 append=0 user=0 "
       "sound=1 verbose=0 show=0x7e; restarts=1; || [Report] ReportFileName=x-A; [Report] "
       "ExtReport=Yes; raw report=1 ext=1 append=1 user=1 sound=0 verbose=1 show=0x7d; "
       "restarts=1; ",
       "[Report] Report=Yes; [Report] ReportFileName=x; [Report] Append=Yes; [Report] "
       "ExtReport=No; raw report=1 ext=0 append=1 user=0 sound=1 verbose=0 show=0x7e; || [Report] "
       "ReportFileName=x; "},
      {"W=", "|| ",
       "[Report] Report=Yes; raw report=1 ext=1 append=0 user=0 sound=1 verbose=0 show=0x7e; || "},
      {"XF=",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=; group "
       "2 ExcludeMask=; ",
       "|| "},
      {"XF={*.a *.b}",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.a *.b; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.a *.b; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw "
       "2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=*.a "
       "*.b; group 2 ExcludeMask=*.a *.b; ",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.a *.b; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.a *.b; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw "
       "2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=*.a "
       "*.b; group 2 ExcludeMask=*.a *.b; "},
      {"XF=*.log;*.tmp",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.log;*.tmp; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.log;*.tmp; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; "
       "raw 2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 "
       "ExcludeMask=*.log;*.tmp; group 2 ExcludeMask=*.log;*.tmp; ",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.log;*.tmp; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.log;*.tmp; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; "
       "raw 2 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 "
       "ExcludeMask=*.log;*.tmp; group 2 ExcludeMask=*.log;*.tmp; "},
      {"xF=*.bak", "|| ",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=*.bak; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=*.bak; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=*.bak; "
       "group 2 ExcludeMask=*.bak; "},
      {"XF", "|| ", "|| "},
      {"XD=",
       "group 1 ExcludeFiles=2; group 1  object /proc flags=2 class=0; group 2 ExcludeFiles=2; raw "
       "1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || "
       "group 1  object /proc flags=2 class=0; -group 1  object /old flags=2 class=0; ",
       "|| "},
      {"XD={/x/ /y;/z}",
       "group 1 ExcludeFiles=2; group 1  object /x flags=2 class=0; group 1  object /y flags=2 "
       "class=0; group 1  object /z flags=2 class=0; group 1  object /proc flags=2 class=0; group "
       "2 ExcludeFiles=2; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 "
       "class=0; || group 1  object /x flags=2 class=0; group 1  object /y flags=2 class=0; group "
       "1  object /z flags=2 class=0; group 1  object /proc flags=2 class=0; -group 1  object /old "
       "flags=2 class=0; ",
       "group 1 ExcludeFiles=2; group 1  object /x flags=2 class=0; group 1  object /y flags=2 "
       "class=0; group 1  object /z flags=2 class=0; group 2 ExcludeFiles=2; raw 1 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 impossible=1 links=0x4 "
       "files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || group 1  object /x "
       "flags=2 class=0; group 1  object /y flags=2 class=0; group 1  object /z flags=2 class=0; "
       "-group 1  object /old flags=2 class=0; "},
      {"XD=/a:/b",
       "group 1 ExcludeFiles=2; group 1  object /a flags=2 class=0; group 1  object /b flags=2 "
       "class=0; group 1  object /proc flags=2 class=0; group 2 ExcludeFiles=2; raw 1 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 impossible=1 links=0x4 "
       "files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || group 1  object /a "
       "flags=2 class=0; group 1  object /b flags=2 class=0; group 1  object /proc flags=2 "
       "class=0; -group 1  object /old flags=2 class=0; ",
       "group 1 ExcludeFiles=2; group 1  object /a:/b flags=2 class=0; group 2 ExcludeFiles=2; raw "
       "1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || "
       "group 1  object /a:/b flags=2 class=0; -group 1  object /old flags=2 class=0; "},
      {"xD=/q", "|| ",
       "group 1 ExcludeFiles=2; group 1  object /q flags=2 class=0; group 2 ExcludeFiles=2; raw 1 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 impossible=1 "
       "links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || group 1  "
       "object /q flags=2 class=0; -group 1  object /old flags=2 class=0; "},
      {"X", "|| ", "|| "},
      {"XD", "|| ", "|| "},
      {"Q", "|| ", "|| "},
      {"AU", "group 1 Archives=No; group 2 Archives=No; || ",
       "group 1 Archives=No; group 2 Archives=No; || "},
      {kLongMask, "|| ",
       "group 1 ExcludeFiles=1; group 1 ExcludeMask=m*512; group 2 ExcludeFiles=1; group 2 "
       "ExcludeMask=m*512; raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; raw 2 "
       "action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=1; || group 1 ExcludeMask=m*512; "
       "group 2 ExcludeMask=m*512; "},
      {kLongFolder, "|| ",
       "group 1 ExcludeFiles=2; group 1  object /d*511 flags=2 class=0; group 2 ExcludeFiles=2; "
       "raw 1 action=0x0 impossible=1 links=0x4 files=1 mask=0 exclude=2; raw 2 action=0x0 "
       "impossible=1 links=0x4 files=1 mask=0 exclude=2; -group 1  object /old flags=2 class=0; || "
       "group 1  object /d*511 flags=2 class=0; -group 1  object /old flags=2 class=0; "},
      {kLongTemp, "|| ", "[TempFiles] TempPath=/t*511; || [TempFiles] TempPath=/t*511; "},
  };
  // Rows do not build on each other, so they can be added or moved freely. Some depend on the
  // machine: "T=/nonexistent-tez-temp" expects the scanner to ask whether to create the folder,
  // which holds only while that folder is absent, whereas "T=/" names one that exists and brings
  // no question.
  for (const Case& c : cases) {
    // The trace adds the word to every failure until the end of this pass. The check of the
    // parser's return value inside ScannerRun needs it most, since its own message does not tell
    // which word or row was running.
    SCOPED_TRACE(c.word);
    // The function itself is handed over, and the helper calls it for the default and the flipped
    // profile. ScannerRun and TunerRun must therefore keep the same parameters and return type.
    // The result is kept in a variable because the comparison and the message both use it.
    const std::string scanner = Both(ScannerRun, c.word);
    // The last three rows, with their named long values, are where this column matters: the editor
    // stores the mask, the folder and the temporary path, while the scanner leaves the profile as
    // it was and still returns 0.
    const std::string tuner = Both(TunerRun, c.word);
    // The match is exact, down to the blank after the last semicolon, so a new row must end its
    // text the same way. The message prints both texts in full, and the "got" line can be compared
    // with the row piece by piece.
    EXPECT_EQ(scanner, c.scanner) << "scanner got: " << scanner << "\nwant: " << c.scanner;
    // This check runs even if the scanner's has failed, and the loop goes on to the next row
    // afterwards. One run thus shows all the words a change has affected, in both readers, and not
    // just the first.
    EXPECT_EQ(tuner, c.tuner) << "tuner got: " << tuner << "\nwant: " << c.tuner;
  }
}

}  // namespace
