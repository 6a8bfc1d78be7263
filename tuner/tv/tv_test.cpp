#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tuner/tv/controls.h"
#include "tuner/tv/curses_screen.h"
#include "tuner/tv/key_sequences.h"
#include "tuner/tv/notebook.h"
#include "tuner/tv/program.h"
#include "tuner/tv/screen.h"
#include "tuner/tv/text_cells.h"

namespace {

// A program on an in-memory screen with a plain palette (every index its own attribute).
struct TestProgram {
  MemoryScreen screen;
  std::unique_ptr<TProgram> program;
  explicit TestProgram(int width = 80, int height = 25) : screen(width, height) {
    TPalette palette;
    for (int i = 1; i <= 63; ++i) palette.push_back(static_cast<std::uint8_t>(i));
    SetProgramPalette(palette);
    program = std::make_unique<TProgram>(
        screen, std::vector<TMenu>{{"~F~ile", {{"E~x~it", cmQuit, kbAlt('x'), "Alt-X"}}}});
  }
};

TEST(ClusterTest, KeysChangeValues) {
  struct Case {
    const char* name;
    bool radio;
    std::vector<int> keys;
    int want_value;
    int want_changes;
  } const cases[] = {
      {.name = "space toggles", .radio = false, .keys = {' '}, .want_value = 1, .want_changes = 1},
      {.name = "space twice",
       .radio = false,
       .keys = {' ', ' '},
       .want_value = 0,
       .want_changes = 2},
      {.name = "down then space",
       .radio = false,
       .keys = {kbDown, ' '},
       .want_value = 2,
       .want_changes = 1},
      {.name = "hot letter", .radio = false, .keys = {'c'}, .want_value = 4, .want_changes = 1},
      {.name = "alt hot letter",
       .radio = false,
       .keys = {kbAlt('b')},
       .want_value = 2,
       .want_changes = 1},
      {.name = "up wraps", .radio = false, .keys = {kbUp, ' '}, .want_value = 4, .want_changes = 1},
      {.name = "radio down", .radio = true, .keys = {kbDown}, .want_value = 1, .want_changes = 1},
      {.name = "radio up wraps", .radio = true, .keys = {kbUp}, .want_value = 2, .want_changes = 1},
      {.name = "radio hot letter",
       .radio = true,
       .keys = {'c'},
       .want_value = 2,
       .want_changes = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t;
    auto dialog = std::make_unique<TDialog>(TRect{0, 0, 40, 12}, "T");
    std::unique_ptr<TCluster> cluster;
    if (c.radio) {
      cluster = std::make_unique<TRadioBattons>(TRect{1, 1, 30, 6}, 2);
    } else {
      cluster = std::make_unique<TCheckBox>(TRect{1, 1, 30, 6}, 2);
    }
    int changes = 0;
    cluster->on_change = [&changes]() { ++changes; };
    for (const char* item : {"~A~lpha", "~B~eta", "~C~harlie"}) cluster->AddItem(item);
    TCluster* raw = dialog->Insert(std::move(cluster));
    dialog->SetFocused(true);
    for (int key : c.keys) {
      TEvent e = KeyEvent(key);
      dialog->HandleEvent(e);
    }
    EXPECT_EQ(raw->value(), c.want_value);
    EXPECT_EQ(changes, c.want_changes);
  }
}

TEST(ClusterTest, DrawsMarksAndExtraRows) {
  TestProgram t;
  auto box = std::make_unique<TCheckBox>(TRect{0, 0, 30, 8}, 2);
  box->AddItem("~R~eport file", 2);
  box->AddItem("Use s~y~slog");
  box->SetValue(2);
  TCheckBox* raw = t.program->desktop()->Insert(std::move(box));
  raw->Draw(t.screen);
  EXPECT_EQ(t.screen.RowText(1).substr(0, 16), " [ ] Report file");
  // The second item starts four rows lower: two of its own step and two extra.
  EXPECT_EQ(t.screen.RowText(5).substr(0, 16), " [X] Use syslog ");
}

TEST(InputLineTest, Editing) {
  struct Case {
    const char* name;
    std::string start;
    std::vector<int> keys;
    std::size_t max;
    std::string want;
  } const cases[] = {
      {.name = "typing", .start = "", .keys = {'a', 'b'}, .max = 10, .want = "ab"},
      {.name = "limit", .start = "", .keys = {'a', 'b', 'c'}, .max = 2, .want = "ab"},
      {.name = "backspace", .start = "abc", .keys = {kbBackspace}, .max = 10, .want = "ab"},
      {.name = "home delete", .start = "abc", .keys = {kbHome, kbDel}, .max = 10, .want = "bc"},
      {.name = "insert in middle", .start = "ac", .keys = {kbLeft, 'b'}, .max = 10, .want = "abc"},
      {.name = "typing replaces a set text",
       .start = "*.prf",
       .keys = {'a'},
       .max = 10,
       .want = "a"},
      {.name = "end keeps a set text",
       .start = "ab",
       .keys = {kbEnd, 'c'},
       .max = 10,
       .want = "abc"},
      {.name = "long value kept", .start = "abcdef", .keys = {}, .max = 3, .want = "abcdef"},
      {.name = "character beyond ascii",
       .start = "",
       .keys = {'d', kbChar(U'\u00e9')},
       .max = 10,
       .want = "d\xC3\xA9"},
      {.name = "byte of another encoding",
       .start = "",
       .keys = {'d', kbByte(0xE9), 'e'},
       .max = 10,
       .want = "d\xE9"
               "e"},
      {.name = "character that does not fit",
       .start = "",
       .keys = {'a', kbChar(U'\u00e9')},
       .max = 2,
       .want = "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t;
    auto dialog = std::make_unique<TDialog>(TRect{0, 0, 40, 5}, "T");
    TInputLine* line = dialog->Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, c.max));
    line->SetText(c.start);
    dialog->SetFocused(true);
    for (int key : c.keys) {
      TEvent e = KeyEvent(key);
      dialog->HandleEvent(e);
    }
    EXPECT_EQ(line->text(), c.want);
    EXPECT_EQ(line->edited(), !c.keys.empty() && c.want != c.start);
  }
}

TEST(InputLineTest, HistoryNewestFirst) {
  AddToHistory(77, "first");
  AddToHistory(77, "second");
  AddToHistory(77, "first");
  EXPECT_EQ(InputHistory(77), (std::vector<std::string>{"first", "second"}));
}

TEST(NotebookTest, PagesAndTabs) {
  TestProgram t;
  auto book = std::make_unique<TNotebook>(TRect{1, 1, 74, 20});
  const char* keys[] = {"First~t~",  "second~O~", "Therd~R~",
                        "Fourth~W~", "Fifth~C~",  "Secondth~M~"};
  for (int i = 0; i < 6; ++i) {
    book->AddPage(std::make_unique<TPanel>(TRect{}, " Page ", i), keys[i]);
  }
  TNotebook* raw = t.program->desktop()->Insert(std::move(book));
  struct Case {
    const char* name;
    int key;
    int want_page;
    int want_first;
  } const cases[] = {
      {.name = "alt of page 5", .key = kbAlt('m'), .want_page = 5, .want_first = 2},
      {.name = "alt of page 0", .key = kbAlt('t'), .want_page = 0, .want_first = 0},
      {.name = "alt of current page", .key = kbAlt('t'), .want_page = 0, .want_first = 0},
      {.name = "alt of page 3", .key = kbAlt('w'), .want_page = 3, .want_first = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEvent e = KeyEvent(c.key);
    raw->HandleEvent(e);
    EXPECT_EQ(e.what, evNothing);
    EXPECT_EQ(raw->current_page(), c.want_page);
    EXPECT_EQ(raw->first_tab(), c.want_first);
  }
  // A click on a tab maps through the first visible tab.
  raw->SelectPage(5);
  ASSERT_EQ(raw->first_tab(), 2);
  TEvent click = MouseEvent(raw->AbsX() + 3, raw->AbsY() + 1);
  raw->HandleEvent(click);
  EXPECT_EQ(raw->current_page(), 2);
  raw->Draw(t.screen);
  // The tabs of pages 2 to 5 are shown, from the notebook's left edge.
  EXPECT_EQ(t.screen.At(raw->AbsX() + 1, raw->AbsY() + 1).ch, glyph::kDVLine);
  EXPECT_EQ(t.screen.At(raw->AbsX() + 16 + 2, raw->AbsY() + 1).ch, glyph::kVLine);
  raw->SelectPage(5);
  raw->NextPage();
  EXPECT_EQ(raw->current_page(), 0);
  raw->PreviousPage();
  EXPECT_EQ(raw->current_page(), 5);
  // An eleventh page is inserted but not recorded.
  for (int i = 6; i < 11; ++i) raw->AddPage(std::make_unique<TPanel>(TRect{}, " P ", i), "X");
  EXPECT_EQ(raw->page_count(), 10);
  EXPECT_EQ(raw->page_key(0), "First~t~");
}

TEST(MessageBoxTest, ButtonsEndTheBox) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    int want;
  } const cases[] = {
      {.name = "enter presses the default", .keys = {kbEnter}, .want = cmYes},
      {.name = "escape cancels", .keys = {kbEsc}, .want = cmCancel},
      {.name = "hot letter", .keys = {'n'}, .want = cmNo},
      {.name = "tab then enter presses the focused", .keys = {kbTab, kbEnter}, .want = cmNo},
      {.name = "input runs out", .keys = {}, .want = cmCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t;
    for (int key : c.keys) t.screen.FeedKey(key);
    int got = MessageBox("Quit program without saving?", mfWarning | mfYesNoCancel);
    EXPECT_EQ(got, c.want);
  }
}

TEST(MessageBoxTest, DrawsTextCentred) {
  TestProgram t;
  t.screen.FeedKey(kbEsc);
  (void)MessageBox("Cannot find profile\n", mfError | mfOKButton);
  EXPECT_NE(t.screen.Text().find("Cannot find profile"), std::string::npos) << t.screen.Text();
  EXPECT_NE(t.screen.RowText(8).find("Error"), std::string::npos) << t.screen.Text();
}

// A text of more lines than the box has rows makes the box taller: its last words are shown.
TEST(MessageBoxTest, LongTextIsShownWhole) {
  TestProgram t;
  t.screen.FeedKey(kbEsc);
  std::string text =
      "Cannot open or create file /a/very/long/folder/name/that/wraps/defUnix.prf in "
      "/another/long/working/folder/of/the/user (it is a named pipe (FIFO), not a "
      "profile) and the end";
  (void)MessageBox(text, mfError | mfOKButton);
  std::string shown = t.screen.Text();
  EXPECT_NE(shown.find("and the end"), std::string::npos) << shown;
  EXPECT_NE(shown.find("named pipe"), std::string::npos) << shown;
}

// A text longer than the screen makes the box as tall as the rows below the menu bar: its title,
// as many lines as fit and its button are seen.
TEST(MessageBoxTest, TallestBoxIsBelowTheMenuBar) {
  TestProgram t;
  t.screen.FeedKey(kbEsc);
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  (void)MessageBox(text, mfError | mfOKButton);
  const std::string shown = t.screen.Text();
  EXPECT_NE(t.screen.RowText(1).find("Error"), std::string::npos) << shown;
  // 24 rows: the frame's two, the button's two and a blank row leave 20 for the text.
  EXPECT_NE(shown.find("line 20 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("OK"), std::string::npos) << shown;
  EXPECT_EQ(t.screen.At(20, 24).ch, glyph::kDBottomLeft) << shown;
}

// A long word of wide characters is cut into pieces of whole characters, 36 cells at most.
TEST(MessageBoxTest, WrapsWideTextByCells) {
  TestProgram t;
  t.screen.FeedKey(kbEsc);
  std::string word = "a";
  for (int i = 0; i < 20; ++i) word += "\u540d";
  (void)MessageBox(word, mfError | mfOKButton);
  // The box is 40 by 9 at column 20, row 8; its text starts at column 22, row 9.
  std::string first = "a";
  for (int i = 0; i < 17; ++i) first += "\u540d";
  std::string row = t.screen.RowText(9);
  EXPECT_NE(row.find(first + " "), std::string::npos) << t.screen.Text();
  EXPECT_EQ(t.screen.Text().find("\uFFFD"), std::string::npos) << t.screen.Text();
  EXPECT_EQ(t.screen.At(59, 9).ch, glyph::kDVLine) << t.screen.Text();
}

TEST(PaletteTest, LookedUpThroughOwners) {
  TestProgram t;
  auto dialog = std::make_unique<TDialog>(TRect{0, 0, 40, 5}, "T");
  TButton* button = dialog->Insert(std::make_unique<TButton>(TRect{1, 1, 10, 2}, "O~K~", cmOK));
  TDialog* raw = t.program->desktop()->Insert(std::move(dialog));
  (void)raw;
  // Button index 1 is dialog entry 0x0A, which is program entry 0x29 (the identity palette).
  EXPECT_EQ(button->GetColor(1), 0x29);
  EXPECT_EQ(button->GetColor(9), 0xCF);
}

// Text drawn inside a framed dialog: what the row shows between the frame's sides, and where the
// right side is. Every byte that is not UTF-8 takes one cell, a wide character two; the frame
// never moves.
TEST(TextCellsTest, BytesAndWideCharactersKeepTheFrame) {
  struct Case {
    const char* name;
    std::string text;
    std::string want_shown;
    int want_cells;
  } const cases[] = {
      {.name = "invalid byte between letters",
       .text = "caf\xe9.txt ok",
       .want_shown = "caf\uFFFD.txt ok",
       .want_cells = 11},
      {.name = "report start byte keeps the blanks",
       .text = "\xfe   x",
       .want_shown = "\uFFFD   x",
       .want_cells = 5},
      {.name = "truncated sequence",
       .text = "a\xe4\xb8"
               "b",
       .want_shown = "a\uFFFD\uFFFDb",
       .want_cells = 4},
      {.name = "wide characters take two cells",
       .text = "\u540d\u524d/x",
       .want_shown = "\u540d\u524d/x",
       .want_cells = 6},
      {.name = "wide character cut by the edge",
       .text = "abcdefghijklm\u540d",
       .want_shown = "abcdefghijklm ",
       .want_cells = 14},
      {.name = "controls and combining marks",
       .text = "a\x1b\xcc\x81"
               "b",
       .want_shown = "a?\uFFFDb",
       .want_cells = 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t;
    auto dialog = std::make_unique<TDialog>(TRect{0, 0, 16, 4}, "T");
    dialog->Insert(std::make_unique<TStaticText>(TRect{1, 1, 14, 1}, c.text));
    TDialog* raw = t.program->desktop()->Insert(std::move(dialog));
    raw->Draw(t.screen);
    std::string want = "\u2551" + c.want_shown +
                       std::string(static_cast<std::size_t>(14 - c.want_cells), ' ') + "\u2551";
    EXPECT_EQ(t.screen.RowText(2).substr(0, want.size()), want);
    // The right side of the frame stands in its column.
    EXPECT_EQ(t.screen.At(15, 2).ch, glyph::kDVLine);
  }
}

TEST(TextCellsTest, WideTitleAndOverwrites) {
  TestProgram t;
  auto dialog =
      std::make_unique<TDialog>(TRect{0, 0, 12, 3}, "\u6587\u4ef6\u6587\u4ef6\u6587\u4ef6");
  TDialog* raw = t.program->desktop()->Insert(std::move(dialog));
  raw->Draw(t.screen);
  // The title is cut to whole characters within the frame's corners.
  std::string want = "\u2554\u2550 \u6587\u4ef6\u6587\u2550\u2550\u2557";
  EXPECT_EQ(t.screen.RowText(1).substr(0, want.size()), want);
  EXPECT_EQ(t.screen.At(11, 1).ch, glyph::kDTopRight);
  // A character put over half of a wide one leaves a blank in its other half.
  t.screen.Put(4, 1, Cell{U'x', 7});
  EXPECT_EQ(t.screen.At(3, 1).ch, U' ');
  t.screen.Put(5, 1, Cell{U'y', 7});
  EXPECT_EQ(t.screen.At(6, 1).ch, U' ');
}

// One editing rule for every visit: the whole text is selected when the line gets the focus, and
// typing replaces it; a movement key keeps the text and types at the cursor.
TEST(InputLineTest, SelectedOnEveryFocus) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::string want;
  } const cases[] = {
      {.name = "first visit", .keys = {'/', 's'}, .want = "/s"},
      {.name = "after tab out and in",
       .keys = {'/', 'a', kbTab, kbShiftTab, '/', 's'},
       .want = "/s"},
      {.name = "after tab out and in untouched",
       .keys = {kbTab, kbShiftTab, '/', 's'},
       .want = "/s"},
      {.name = "end then typing appends", .keys = {kbEnd, '/', 's'}, .want = "/tmp/s"},
      {.name = "backspace takes one character", .keys = {kbBackspace}, .want = "/tm"},
      {.name = "tab out and in, then left",
       .keys = {kbTab, kbShiftTab, kbLeft, 'x'},
       .want = "/tmxp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t;
    auto dialog = std::make_unique<TDialog>(TRect{0, 0, 40, 6}, "T");
    TInputLine* line = dialog->Insert(std::make_unique<TInputLine>(TRect{1, 1, 20, 1}, 40));
    TInputLine* other = dialog->Insert(std::make_unique<TInputLine>(TRect{1, 3, 20, 1}, 40));
    line->SetText("/tmp");
    other->SetText("/other");
    dialog->SetFocused(true);
    for (int key : c.keys) {
      TEvent e = KeyEvent(key);
      dialog->HandleEvent(e);
    }
    EXPECT_EQ(line->text(), c.want);
    EXPECT_EQ(other->text(), "/other");
  }
}

TEST(InputLineTest, MovesByWholeCharacters) {
  TestProgram t;
  auto dialog = std::make_unique<TDialog>(TRect{0, 0, 40, 5}, "T");
  TInputLine* line = dialog->Insert(std::make_unique<TInputLine>(TRect{1, 1, 8, 1}, 80));
  line->SetText("/\u540d\u524d\xe9z");
  TDialog* raw = t.program->desktop()->Insert(std::move(dialog));
  raw->SetFocused(true);
  for (int key : {kbLeft, kbLeft, kbBackspace}) {
    TEvent e = KeyEvent(key);
    raw->HandleEvent(e);
  }
  // The wide character before the invalid byte went whole.
  EXPECT_EQ(line->text(), "/\u540d\xe9z");
  raw->Draw(t.screen);
  EXPECT_EQ(t.screen.RowText(2).substr(0, 3 + 1 + 1 + 3 + 3 + 1), "\u2551 /\u540d\uFFFDz");
  // The cursor stands on the invalid byte's cell: frame, blank, "/", two cells.
  EXPECT_EQ(t.screen.CursorX(), 5);
}

TEST(KeySequencesTest, KnownKeysAndDroppedSequences) {
  struct Case {
    const char* name;
    std::string after_escape;  // the bytes that follow ESC in time
    int want;
  } const cases[] = {
      {.name = "escape alone", .after_escape = "", .want = kbEsc},
      {.name = "alt letter", .after_escape = "x", .want = kbAlt('x')},
      {.name = "alt bracket", .after_escape = "[", .want = kbAlt('[')},
      {.name = "end vt220", .after_escape = "[4~", .want = kbEnd},
      {.name = "end rxvt", .after_escape = "[8~", .want = kbEnd},
      {.name = "end xterm", .after_escape = "[F", .want = kbEnd},
      {.name = "end application mode", .after_escape = "OF", .want = kbEnd},
      {.name = "home vt220", .after_escape = "[1~", .want = kbHome},
      {.name = "home rxvt", .after_escape = "[7~", .want = kbHome},
      {.name = "home xterm", .after_escape = "[H", .want = kbHome},
      {.name = "home application mode", .after_escape = "OH", .want = kbHome},
      {.name = "delete", .after_escape = "[3~", .want = kbDel},
      {.name = "ctrl page up", .after_escape = "[5;5~", .want = kbCtrlPgUp},
      {.name = "shift end", .after_escape = "[1;2F", .want = kbEnd},
      {.name = "back tab", .after_escape = "[Z", .want = kbShiftTab},
      {.name = "f10", .after_escape = "[21~", .want = kbF10},
      {.name = "paste start", .after_escape = "[200~", .want = kbPasteStart},
      {.name = "paste end", .after_escape = "[201~", .want = kbPasteEnd},
      {.name = "unknown number", .after_escape = "[99~", .want = 0},
      {.name = "unknown letter", .after_escape = "[1;5Q", .want = 0},
      {.name = "private parameters", .after_escape = "[?25h", .want = 0},
      {.name = "unknown application key", .after_escape = "Oq", .want = 0},
      {.name = "linux console f1", .after_escape = "[[A", .want = 0},
      {.name = "mouse report", .after_escape = "[M !!", .want = 0},
      {.name = "parameters longer than any key's",
       .after_escape = "[" + std::string(40, '1') + ";5~",
       .want = 0},
      // ESC before a sequence is Alt on some terminals: the sequence is read whole.
      {.name = "alt up rxvt", .after_escape = "\x1b[A", .want = kbUp},
      {.name = "alt delete rxvt", .after_escape = "\x1b[3~", .want = kbDel},
      {.name = "escape twice", .after_escape = "\x1b", .want = 0},
      {.name = "escape before alt letter", .after_escape = "\x1bx", .want = 0},
      // An ESC inside a sequence ends it: the next key starts there.
      {.name = "sequence cut by an arrow", .after_escape = "[\x1b[C", .want = kbRight},
      {.name = "application key cut by an arrow", .after_escape = "O\x1b[B", .want = kbDown},
      {.name = "parameters cut by an arrow", .after_escape = "[1;5\x1b[A", .want = kbUp},
      {.name = "sequence cut by escape alone", .after_escape = "[\x1b", .want = kbEsc},
      // Terminal reports: strings up to BEL or ESC \, dropped whole.
      {.name = "colour report ended by bell",
       .after_escape = "]11;rgb:0000/0000/0000\x07",
       .want = 0},
      {.name = "colour report ended by string terminator",
       .after_escape = "]11;rgb:ffff/ffff/ffff\x1b\\",
       .want = 0},
      {.name = "device control report", .after_escape = "P1$r0;1m\x1b\\", .want = 0},
      {.name = "report cut by an arrow", .after_escape = "]11;rgb:0/0/0\x1b[D", .want = kbLeft},
      {.name = "alt closing bracket", .after_escape = "]", .want = kbAlt(']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t at = 0;
    auto next = [&]() { return at < c.after_escape.size() ? c.after_escape[at++] : -1; };
    EXPECT_EQ(KeyAfterEscape(next(), next), c.want);
    // The whole sequence is taken: nothing of it is left to be typed.
    EXPECT_EQ(at, c.after_escape.size());
  }
}

TEST(KeySequencesTest, TextBeyondAsciiAsItCame) {
  struct Case {
    const char* name;
    std::string bytes;  // the first byte and those that follow it in time
    std::vector<int> want;
    int want_unread = -1;
    std::size_t want_taken = 0;  // bytes read; 0: all
  } const cases[] = {
      {.name = "two-byte character", .bytes = "\xC3\xA9", .want = {kbChar(U'\u00e9')}},
      {.name = "three-byte character", .bytes = "\xE2\x82\xAC", .want = {kbChar(U'\u20ac')}},
      {.name = "four-byte character", .bytes = "\xF0\x9F\x98\x80", .want = {kbChar(U'\U0001F600')}},
      {.name = "latin-1 byte before a letter",
       .bytes = "\xE9s",
       .want = {kbByte(0xE9)},
       .want_unread = 's'},
      {.name = "latin-1 byte at the end", .bytes = "\xE9", .want = {kbByte(0xE9)}},
      {.name = "character cut short", .bytes = "\xE2\x82", .want = {kbByte(0xE2), kbByte(0x82)}},
      {.name = "lone continuation byte",
       .bytes = "\xA9\xA9",
       .want = {kbByte(0xA9)},
       .want_taken = 1},
      {.name = "overlong form",
       .bytes = "\xE0\x80\x80",
       .want = {kbByte(0xE0)},
       .want_unread = 0x80,
       .want_taken = 2},
      {.name = "byte never in utf-8", .bytes = "\xFF", .want = {kbByte(0xFF)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t at = 1;
    auto next = [&]() {
      return at < c.bytes.size() ? static_cast<unsigned char>(c.bytes[at++]) : -1;
    };
    int unread = -2;
    EXPECT_EQ(KeysOfTextBytes(static_cast<unsigned char>(c.bytes[0]), next, &unread), c.want);
    EXPECT_EQ(unread, c.want_unread);
    EXPECT_EQ(at, c.want_taken != 0 ? c.want_taken : c.bytes.size());
    std::string typed;
    for (int key : c.want) typed += TypedText(key);
    if (c.want_unread < 0 && c.want_taken == 0) {
      EXPECT_EQ(typed, c.bytes);
    }
  }
  EXPECT_EQ(TypedText(kbUp), "");
  EXPECT_EQ(TypedText(kbAlt('x')), "");
  EXPECT_EQ(TypedText('x'), "x");
}

// A window fitted to a smaller screen takes its own place and size again when the screen grows
// back: nothing drifts, nothing stays small.
TEST(ResizeTest, RoundTripRestoresWindows) {
  struct Case {
    const char* name;
    TRect made;
    std::vector<std::pair<int, int>> sizes;  // the screen's sizes in turn
    TRect want;
  } const cases[] = {
      {.name = "window near the corner",
       .made = TRect{1, 1, 74, 20},
       .sizes = {{50, 15}, {80, 25}},
       .want = TRect{1, 1, 74, 20}},
      {.name = "centred window",
       .made = TRect{20, 6, 40, 12},
       .sizes = {{30, 10}, {100, 30}},
       .want = TRect{30, 9, 40, 12}},
      {.name = "smaller on the way",
       .made = TRect{1, 1, 74, 20},
       .sizes = {{50, 15}},
       .want = TRect{0, 1, 50, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t;
    for (auto [w, h] : c.sizes) t.screen.FeedResize(w, h);
    t.screen.FeedKey(kbEsc);
    TRect got;
    auto dialog = std::make_unique<TDialog>(c.made, "T");
    struct Probe : TView {
      TDialog* dialog;
      TRect* got;
      Probe(TDialog* d, TRect* g) : TView(TRect{}), dialog(d), got(g) {}
      void Draw(Screen&) override { *got = dialog->bounds(); }
    };
    dialog->Insert(std::make_unique<Probe>(dialog.get(), &got));
    (void)t.program->ExecView(std::move(dialog));
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.w, c.want.w);
    EXPECT_EQ(got.h, c.want.h);
  }
}

// Every line, corner, block, shade, bullet and arrow the views draw has a line-drawing character
// of the terminal to stand for it where the locale cannot show it; text has none.
TEST(CursesScreenTest, DrawnShapesHaveLineDrawingCharacters) {
  struct Case {
    char32_t ch;
    char want;
  } const cases[] = {
      {glyph::kHLine, 'q'},      {glyph::kDHLine, 'q'},
      {glyph::kVLine, 'x'},      {glyph::kDVLine, 'x'},
      {glyph::kTopLeft, 'l'},    {glyph::kDTopLeft, 'l'},
      {glyph::kTopRight, 'k'},   {glyph::kDTopRight, 'k'},
      {U'\u2514', 'm'},          {glyph::kDBottomLeft, 'm'},
      {U'\u2518', 'j'},          {glyph::kDBottomRight, 'j'},
      {U'\u251C', 't'},          {U'\u2524', 'u'},
      {U'\u252C', 'w'},          {glyph::kLightShade, 'a'},
      {glyph::kFullBlock, '0'},  {glyph::kLowerHalf, '0'},
      {U'\u2580', '0'},          {U'\u25A0', '0'},
      {glyph::kBullet, '~'},     {glyph::kArrowLeft, ','},
      {glyph::kArrowRight, '+'}, {glyph::kArrowUp, '-'},
      {glyph::kArrowDown, '.'},  {U'a', 0},
      {glyph::kReplacement, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ch));
    EXPECT_EQ(AcsLetterOf(c.ch), c.want);
  }
}

// Windows opened at one size are moved into the new size when the terminal shrinks or grows:
// a centred one stays centred, others keep their place as far as they fit.
TEST(ResizeTest, WindowsAreRefitted) {
  struct Case {
    const char* name;
    int width;
    int height;
    TRect want;
  } const cases[] = {
      {.name = "shrinks", .width = 60, .height = 20, .want = TRect{10, 5, 40, 12}},
      {.name = "grows", .width = 132, .height = 43, .want = TRect{46, 5, 40, 12}},
      {.name = "smaller than the window", .width = 30, .height = 10, .want = TRect{0, 1, 30, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t;
    t.screen.FeedResize(c.width, c.height);
    t.screen.FeedKey(kbEsc);
    TDialog* seen = nullptr;
    auto dialog = std::make_unique<TDialog>(TRect{20, 5, 40, 12}, "T");
    seen = dialog.get();
    TRect got;
    seen->Insert(std::make_unique<TButton>(TRect{1, 1, 10, 2}, "O~K~", cmOK, true));
    // The window is looked at when the Esc comes, after the resize.
    struct Probe : TView {
      TDialog* dialog;
      TRect* got;
      Probe(TDialog* d, TRect* g) : TView(TRect{}), dialog(d), got(g) {}
      void Draw(Screen&) override { *got = dialog->bounds(); }
    };
    seen->Insert(std::make_unique<Probe>(seen, &got));
    (void)t.program->ExecView(std::move(dialog));
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(t.screen.Width(), c.width);
  }
}

// A dialog on a screen smaller than it was made for stays below the menu bar, its frame and
// title whole, its buttons in sight, and no control drawn over its frame; it comes back whole when
// the screen grows.
TEST(ResizeTest, DialogsAreKeptInView) {
  struct Case {
    const char* name;
    TRect made;
    int width;  // the screen's size once the dialog is open
    int height;
    int open_width = 0;  // the screen's size when it opens (0: the same)
    int open_height = 0;
    int button_x = 2;
  } const cases[] = {
      {.name = "shrunk after opening",
       .made = TRect{10, 5, 40, 19},
       .width = 40,
       .height = 12,
       .open_width = 80,
       .open_height = 25},
      {.name = "opened on a small screen", .made = TRect{9, 3, 62, 19}, .width = 40, .height = 12},
      {.name = "a very small screen", .made = TRect{20, 8, 40, 9}, .width = 20, .height = 6},
      {.name = "button beyond the right side",
       .made = TRect{9, 3, 62, 19},
       .width = 20,
       .height = 6,
       .button_x = 26},
      {.name = "under the menu bar", .made = TRect{0, 0, 40, 10}, .width = 80, .height = 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t(c.open_width != 0 ? c.open_width : c.width,
                  c.open_height != 0 ? c.open_height : c.height);
    if (c.open_width != 0) t.screen.FeedResize(c.width, c.height);
    t.screen.FeedKey(kbEsc);
    auto dialog = std::make_unique<TDialog>(c.made, "Showing");
    auto box = std::make_unique<TCheckBox>(TRect{1, 1, c.made.w - 2, c.made.h - 5}, 1);
    for (const char* item : {"one", "two", "three", "four", "five", "six", "seven", "eight"}) {
      box->AddItem(item);
    }
    dialog->Insert(std::move(box));
    dialog->Insert(
        std::make_unique<TButton>(TRect{c.button_x, c.made.h - 4, 10, 2}, "~A~ccept", cmOK, true));
    TRect got;
    struct Probe : TView {
      TDialog* dialog;
      TRect* got;
      Probe(TDialog* d, TRect* g) : TView(TRect{}), dialog(d), got(g) {}
      void Draw(Screen&) override { *got = dialog->bounds(); }
    };
    TDialog* raw = dialog.get();
    dialog->Insert(std::make_unique<Probe>(raw, &got));
    (void)t.program->ExecView(std::move(dialog));
    // The last screen drawn with the dialog on it.
    const std::string shown = t.screen.Text();
    std::vector<std::string> rows;
    for (int y = 0; y < t.screen.Height(); ++y) rows.push_back(t.screen.RowText(y));
    EXPECT_EQ(got.y, 1) << shown;
    EXPECT_LE(got.y + got.h, c.height) << shown;
    EXPECT_LE(got.x + got.w, c.width) << shown;
    EXPECT_NE(rows[1].find("Showing"), std::string::npos) << shown;
    // The bottom frame: corners and the double line between them, nothing drawn over it.
    const int bottom = got.y + got.h - 1;
    EXPECT_EQ(t.screen.At(got.x, bottom).ch, glyph::kDBottomLeft) << shown;
    for (int x = got.x + 1; x < got.x + got.w - 1; ++x) {
      EXPECT_EQ(t.screen.At(x, bottom).ch, glyph::kDHLine) << "column " << x << "\n" << shown;
    }
    EXPECT_NE(shown.find("Accept"), std::string::npos) << shown;
  }
}

// A message box on a screen narrower than the box is made as wide as the screen: its text is
// wrapped to fit and its button is seen.
TEST(MessageBoxTest, FitsANarrowScreen) {
  TestProgram t(20, 6);
  t.screen.FeedKey(kbEsc);
  (void)MessageBox("Cannot find profile\n", mfError | mfOKButton);
  std::string shown = t.screen.Text();
  EXPECT_NE(shown.find("Cannot find"), std::string::npos) << shown;
  EXPECT_NE(shown.find("OK"), std::string::npos) << shown;
  EXPECT_EQ(t.screen.At(0, 1).ch, glyph::kDTopLeft) << shown;
  EXPECT_EQ(t.screen.At(19, 5).ch, glyph::kDBottomRight) << shown;
}

// Keys already typed (a paste) are taken before the screen is drawn again: a long paste is
// drawn once it is in, not key by key.
TEST(ProgramTest, TypedAheadKeysAreTakenBeforeDrawing) {
  struct Case {
    const char* name;
    bool type_ahead;  // whether the screen tells that the keys are waiting
    int min_flushes;
    int max_flushes;
  } const cases[] = {
      {.name = "keys typed ahead", .type_ahead = true, .min_flushes = 0, .max_flushes = 2},
      {.name = "keys one by one", .type_ahead = false, .min_flushes = 2000, .max_flushes = 2010},
  };
  struct TypeAheadScreen : MemoryScreen {
    bool type_ahead;
    explicit TypeAheadScreen(bool ahead) : MemoryScreen(80, 25), type_ahead(ahead) {}
    bool InputWaiting() const override { return type_ahead && Unread() > 0; }
  };
  std::string text;
  for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeAheadScreen screen(c.type_ahead);
    TProgram program(screen, {});
    auto dialog = std::make_unique<TDialog>(TRect{10, 5, 60, 5}, "Paste");
    TInputLine* line = dialog->Insert(std::make_unique<TInputLine>(TRect{2, 2, 50, 1}, 20000));
    screen.FeedText(text);
    screen.FeedKey(kbEsc);
    TGroup* kept = nullptr;
    (void)program.ExecView(std::move(dialog), &kept);
    std::unique_ptr<TGroup> owner(kept);
    EXPECT_EQ(line->text(), text);
    EXPECT_GE(screen.Flushes(), c.min_flushes);
    EXPECT_LE(screen.Flushes(), c.max_flushes);
  }
}

// A paste is text for the focused line: its letters are no hot letters, its tab and line ends
// move nothing and press nothing.
TEST(ProgramTest, PastedKeysAreTextForTheFocusedLineOnly) {
  TestProgram t;
  auto dialog = std::make_unique<TDialog>(TRect{10, 5, 60, 9}, "Mail");
  TCheckBox* box = dialog->Insert(std::make_unique<TCheckBox>(TRect{2, 1, 30, 2}, 1));
  box->AddItem("Send ~m~ail");
  box->AddItem("Send at en~d~");
  TInputLine* line = dialog->Insert(std::make_unique<TInputLine>(TRect{2, 4, 50, 1}, 100));
  dialog->Insert(std::make_unique<TButton>(TRect{2, 6, 10, 2}, "~O~k", cmOK, true));
  dialog->SetCurrent(line);
  for (int key :
       std::initializer_list<int>{'o', 'p', 's', kbTab, 'm', 'd', kbEnter, kbAlt('o'), 'x'}) {
    TEvent event = KeyEvent(key);
    event.pasted = true;
    t.screen.Feed(event);
  }
  t.screen.FeedKey(kbEsc);
  TGroup* kept = nullptr;
  const int result = t.program->ExecView(std::move(dialog), &kept);
  std::unique_ptr<TGroup> owner(kept);
  EXPECT_EQ(result, cmCancel);
  EXPECT_EQ(line->text(), "opsmdx");
  EXPECT_EQ(box->value(), 0);
}

// Down to 40x12 every button of a dialog is whole and inside its frame, also where the buttons
// of one row no longer fit side by side.
TEST(ResizeTest, EveryButtonStaysWhole) {
  struct Case {
    const char* name;
    int width;
    int height;
  } const cases[] = {
      {.name = "80x24", .width = 80, .height = 24},
      {.name = "40x12", .width = 40, .height = 12},
      {.name = "30x10", .width = 30, .height = 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProgram t(c.width, c.height);
    t.screen.FeedKey(kbEsc);
    auto dialog = std::make_unique<TDialog>(TRect{1, 1, 78, 23}, "Property");
    dialog->Insert(std::make_unique<TStaticText>(TRect{2, 2, 70, 15}, "settings"));
    std::vector<TButton*> buttons;
    int x = 2;
    for (const char* title : {"~A~ccept", "Accept to a~l~l", "Save a~s~...", "Ca~n~cel"}) {
      buttons.push_back(
          dialog->Insert(std::make_unique<TButton>(TRect{x, 19, 17, 2}, title, cmOK)));
      x += 18;
    }
    std::vector<TRect> got(buttons.size());
    TRect frame;
    struct Probe : TView {
      std::function<void()> take;
      explicit Probe(std::function<void()> f) : TView(TRect{}), take(std::move(f)) {}
      void Draw(Screen&) override { take(); }
    };
    TDialog* raw = dialog.get();
    dialog->Insert(std::make_unique<Probe>([&]() {
      frame = raw->bounds();
      for (std::size_t i = 0; i < buttons.size(); ++i) got[i] = buttons[i]->bounds();
    }));
    (void)t.program->ExecView(std::move(dialog));
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].w, std::min(17, frame.w - 2)) << t.screen.Text();
      EXPECT_GE(got[i].x, 1);
      EXPECT_GE(got[i].y, 1);
      EXPECT_LE(got[i].x + got[i].w, frame.w - 1) << t.screen.Text();
      EXPECT_LE(got[i].y + got[i].h, frame.h - 1) << t.screen.Text();
      for (std::size_t j = 0; j < i; ++j) {
        const bool apart = got[i].x >= got[j].x + got[j].w || got[j].x >= got[i].x + got[i].w ||
                           got[i].y >= got[j].y + got[j].h || got[j].y >= got[i].y + got[i].h;
        EXPECT_TRUE(apart) << "buttons " << j << " and " << i << " overlap";
      }
    }
  }
}

}  // namespace
