/*
 * Checks what becomes of profile texts left empty: what an empty value reads back as, and how the
 * editor's pages and property window put the default back before a save. The first test asks
 * EmptyValueReadsAs by key and section. The other two type into input lines, call the restore
 * function, and compare the field's text and whether a message came back. The tests run as tables
 * of named cases.
 */
#include "tuner/empty_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_profile.h"
#include "tuner/disk_profile.h"
#include "tuner/pages.h"
#include "tuner/tv/program.h"

namespace {

// `screen` comes before `program` because members are built in declaration order and the program's
// initializer takes the screen.
struct TestScreen {
  MemoryScreen screen{80, 25};
  TProgram program{screen, {}};
};

// An empty `want` marks a key whose empty value stays empty, so there is no default to put back.
TEST(EmptyTextsTest, EmptyValueReadsAsTheDefault) {
  struct Case {
    const char* name;
    const char* key;
    ProfileSection section;
    const char* want;
  } const cases[] = {
      {.name = "exclude mask",
       .key = "ExcludeMask",
       .section = kSectionObject,
       .want = "*.txt *.cmd"},
      {.name = "user mask", .key = "UserMask", .section = kSectionObject, .want = ""},
      {.name = "report file",
       .key = "ReportFileName",
       .section = kSectionReport,
       .want = "report.txt"},
      {.name = "mail to", .key = "SendTo", .section = kSectionMail, .want = "root"},
      {.name = "mail copy", .key = "CC", .section = kSectionMail, .want = ""},
      {.name = "suspicious folder",
       .key = "SuspiciousFolder",
       .section = kSectionActionWithSuspicion,
       .want = "Suspicious"},
      {.name = "no text", .key = "Append", .section = kSectionReport, .want = ""},
      {.name = "names list", .key = "Names", .section = kSectionObject, .want = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = EmptyValueReadsAs(c.key, c.section, "");
    EXPECT_EQ(got, c.want) << "got \"" << got << "\", want \"" << c.want << "\"";
  }
}

TEST(EmptyTextsTest, PagesNeverStoreAnEmptyValueThatReadsBackAsADefault) {
  TestScreen s;
  TestProfile t;
  MainPages pages;
  // Has to run before the table below, whose cases copy the input-line pointers out of `pages`.
  s.program.desktop()->Insert(BuildMainNotebook(pages, &t.p, []() {}));
  ProfileToControls(pages, t.p);
  struct Case {
    const char* name;
    TInputLine* line;
    const char* typed;
    const char* want_field;  // the line afterwards
    bool want_told;
  } const cases[] = {
      {.name = "report file emptied",
       .line = pages.report_name,
       .typed = "",
       .want_field = "report.txt",
       .want_told = true},
      {.name = "report file of blanks",
       .line = pages.report_name,
       .typed = "  ",
       .want_field = "report.txt",
       .want_told = true},
      {.name = "mail to emptied",
       .line = pages.send_to,
       .typed = "",
       .want_field = "root",
       .want_told = true},
      {.name = "infected folder emptied",
       .line = pages.actions[0].folder,
       .typed = "",
       .want_field = "Infected",
       .want_told = true},
      {.name = "mail copy emptied",
       .line = pages.cc,
       .typed = "",
       .want_field = "",
       .want_told = false},
      {.name = "chown emptied",
       .line = pages.actions[1].chown,
       .typed = "",
       .want_field = "",
       .want_told = false},
      {.name = "report file named",
       .line = pages.report_name,
       .typed = "/r.log",
       .want_field = "/r.log",
       .want_told = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loads the profile's own texts again, so what one case typed, such as "/r.log", does not
    // reach the next.
    ProfileToControls(pages, t.p);
    c.line->SetText(c.typed);
    std::string told = RestoreEmptyPageTexts(pages, t.p, "");
    // A message is expected just when the field was changed back: an emptied `cc` gives none,
    // since empty is already its reading.
    EXPECT_EQ(!told.empty(), c.want_told) << told;
    EXPECT_EQ(c.line->text(), c.want_field);
  }
  // What a save stores after the message is what the field shows and what a read gives back.
  ProfileToControls(pages, t.p);
  // The stored name is made different from the default, so that "report.txt" at the end can only
  // have come through the field. The old C string is freed before its pointer is replaced.
  free(t.p.ReportFileName);
  t.p.ReportFileName = strdup("/var/log/old.log");
  pages.report_name->SetText("");
  EXPECT_FALSE(RestoreEmptyPageTexts(pages, t.p, "").empty());
  ControlsToProfile(pages, t.p);
  EXPECT_STREQ(t.p.ReportFileName, "report.txt");
}

TEST(EmptyTextsTest, PropertyWindowRestoresTheExcludeMask) {
  TestScreen s;
  TDialog dialog(TRect{0, 0, 70, 20}, "p");
  PropertyControls c;
  // The dialog owns the controls and `c` only points at them. They can share one rectangle because
  // the test works on their texts and never draws them.
  c.user_mask = dialog.Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, 80));
  c.exclude = dialog.Insert(std::make_unique<TCheckBox>(TRect{1, 1, 20, 1}, 2));
  c.exclude_mask = dialog.Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, 511));
  c.exclude_dir = dialog.Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, 511));
  struct Case {
    const char* name;
    const char* mask;
    const char* want_mask;
    bool want_told;
  } const cases[] = {
      {.name = "emptied", .mask = "", .want_mask = "*.txt *.cmd", .want_told = true},
      {.name = "blanks", .mask = " ", .want_mask = "*.txt *.cmd", .want_told = true},
      {.name = "own mask", .mask = "*.log", .want_mask = "*.log", .want_told = false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The user mask is emptied in every case to show that it stays empty while the exclude mask
    // beside it is restored.
    c.user_mask->SetText("");
    c.exclude_dir->SetText("");
    c.exclude_mask->SetText(k.mask);
    std::string told = RestoreEmptyPropertyTexts(c, "");
    EXPECT_EQ(!told.empty(), k.want_told) << told;
    EXPECT_EQ(c.exclude_mask->text(), k.want_mask);
    EXPECT_EQ(c.user_mask->text(), "");
  }
}

}  // namespace
