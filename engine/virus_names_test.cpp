/*
 * Tests three layers: expanding names-text lines into full dotted names, matching wildcards, and
 * choosing objects by user and exclude masks. The first two run without an engine, on text built
 * in memory and on plain strings. The mask tests start an engine for each test and point its work
 * area at a ScanObject of the fixture, so setting that object's name and mode steers the matching.
 * Most checks are tables whose rows are labelled by SCOPED_TRACE.
 */
#include "engine/virus_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// A names text as the loader leaves it: one '\n' in front, every line ended by a zero byte.
class NamesText {
 public:
  explicit NamesText(const std::vector<std::string>& lines) {
    text_.push_back('\n');
    for (const std::string& line : lines) {
      // Offsets are stored rather than pointers because later insertions may reallocate text_.
      starts_.push_back(text_.size());
      text_.insert(text_.end(), line.begin(), line.end());
      text_.push_back('\0');
    }
  }
  const char* Line(std::size_t index) const { return text_.data() + starts_[index]; }

 private:
  std::vector<char> text_;
  std::vector<std::size_t> starts_;
};

std::string FullName(const NamesText& names, std::size_t index) {
  char out[kFullVirusNameSize];
  // The nonzero fill keeps a missing terminator from passing unnoticed as leftover zero bytes.
  std::memset(out, 'z', sizeof out);
  MakeFullVirusName(nullptr, out, names.Line(index));
  return out;
}

TEST(VirusNamesTest, FullNames) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::size_t index;
    std::string want;
  };
  // For index 3 of the third case, "..B" needs two components. "..A" is too deep and is skipped,
  // ".Family" supplies the second and "Virus" the first, giving "Virus.Family.B". In the last case
  // only 16 dots count as inherited, so the text kept from the line is ".X".
  const Case cases[] = {
      {"complete line", {"Virus", "Other"}, 1, "Other"},
      {"one inherited component", {"Virus", ".Family"}, 1, "Virus.Family"},
      {"deeper line above is passed over", {"Virus", ".Family", "..A", "..B"}, 3, "Virus.Family.B"},
      {"two components from one line", {"Virus.Family", "..C"}, 1, "Virus.Family.C"},
      {"first line with dots", {".Family", "X"}, 0, "Family"},
      {"comment as the pointer", {"Virus", ".Family", "# note"}, 2, "Virus.Family"},
      {"comment between lines", {"Virus", "# note", ".Family"}, 2, "Virus.Family"},
      {"only a comment above", {"# note", ".A"}, 1, "A"},
      {"comment first line", {"# note", "X"}, 0, ""},
      {"line with a dotted text", {"Worm.Net", ".Mail"}, 1, "Worm.Mail"},
      // Components that the line above lacks are empty.
      {"missing components", {"Virus", "...X"}, 1, "Virus...X"},
      {"seventeenth dot is text",
       {"V", std::string(17, '.') + "X"},
       1,
       "V" + std::string(17, '.') + "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NamesText names(c.lines);
    EXPECT_EQ(FullName(names, c.index), c.want);
  }
}

TEST(VirusNamesTest, NullGivesEmptyText) {
  // The old content shows that a null name still clears the buffer.
  char out[kFullVirusNameSize] = "old";
  EXPECT_EQ(MakeFullVirusName(nullptr, out, nullptr), out);
  EXPECT_STREQ(out, "");
}

// The last line's own text takes 404 of the 502 characters of work space, leaving 98. The nearest
// component is cut to 95 letters plus its dot, and the first component no longer fits, so the
// result has 500 characters.
TEST(VirusNamesTest, LongLinesStayInsideTheBuffer) {
  std::string long_component(300, 'c');
  NamesText names({long_component + "." + long_component, "..tail" + std::string(400, 't')});
  std::string got = FullName(names, 1);
  EXPECT_LT(got.size(), kFullVirusNameSize);
  // The name is built from its end, so any cutting happens at the front and the tail survives.
  EXPECT_EQ(got.substr(got.size() - 10), std::string(10, 't'));
}

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* name;
    const char* pattern;
    int want;
  };
  // In "*b*d" against "abcbd", the first star takes "a", the second takes "cb", and 'd' ends both
  // strings. The \xF0 row needs unsigned comparison of bytes above 0x7F.
  const Case cases[] = {
      {"abc", "a*", 1},       {"abc", "*c", 1},
      {"abc", "a?c", 1},      {"abc", "a[b-c]c", 1},
      {"abc", "a[!b]c", 0},   {"abc", "a\\*c", 0},
      {"a*c", "a\\*c", 1},    {"a", "a*", 1},
      {"", "*", 1},           {"", "?", 0},
      {"abc", "a[]c", 0},     {"abc", "abc", 1},
      {"abc", "abd", 0},      {"abc", "ab", 0},
      {"ab", "abc", 0},       {"abcbd", "*b*d", 1},
      {"abcbe", "*b*d", 0},   {"axb", "a[!b]b", 1},
      {"a", "a[!b]", 0},      {"ab", "a[b", 0},
      {"ab", "a\\", 0},       {"a-", "a[x\\-]", 1},
      {"aq", "a[a-cp-r]", 1}, {"az", "a[a-cp-r]", 0},
      {"a.com", "*.com", 1},  {"a.com.exe", "*.com", 0},
      {"abc", "***c", 1},     {"x\xF0", "x[\xE0-\xFF]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.want);
  }
}

// Forty "*a" pairs consume forty letters, then the last star tries the remaining 360 positions for
// 'b'. Retrying every earlier star as well would make the failing case explode combinatorially.
TEST(WildcardMatchTest, ManyStarsStayQuick) {
  std::string name(400, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_EQ(WildcardMatch(name.c_str(), pattern.c_str()), 0);
  name += "b";
  EXPECT_EQ(WildcardMatch(name.c_str(), pattern.c_str()), 1);
}

class MaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineInit(), 1);
    engine_ = g_scan_engine;
    // MatchMaskList and MatchObjectMasks read the current object through this pointer, so
    // SetObject takes effect without touching the engine again.
    engine_->work_area.scan_object = &object_;
  }
  void TearDown() override { EngineDone(); }
  void SetObject(const char* full_name, std::uint32_t mode) {
    // Clears what the previous table row left behind; the address stays the same, so the engine's
    // pointer remains valid.
    object_ = ScanObject{};
    std::snprintf(object_.name, sizeof object_.name, "%s", full_name);
    object_.mode = mode;
  }
  ScanEngine* engine_ = nullptr;
  ScanObject object_{};
};

TEST_F(MaskTest, UserMasksAreStoredFolded) {
  EXPECT_EQ(EngineSetUserMasks("*.COM"), 1);
  EXPECT_STREQ(static_cast<const char*>(engine_->user_masks->Get(0)), "*.com");
  // Folding sets bit 0x20 in each byte, not just in letters: '[' becomes '{', ']' becomes '}', '_'
  // becomes 0x7F and '\' becomes '|'. Stored masks therefore hold no sets or escapes, while '*'
  // and '.' already have the bit and stay as they are.
  EXPECT_EQ(EngineSetUserMasks("[AB]_x\\y"), 2);
  EXPECT_STREQ(static_cast<const char*>(engine_->user_masks->Get(1)), "{ab}\x7fx|y");
  EXPECT_EQ(EngineSetUserMasks(""), 0);
  EXPECT_EQ(engine_->user_masks->Count(), 0);
  EXPECT_EQ(EngineSetUserMasks("a"), 1);
  EXPECT_EQ(EngineSetUserMasks(nullptr), 0);
  EXPECT_EQ(EngineSetExcludeMasks("b"), 1);
  EXPECT_EQ(EngineSetExcludeMasks(nullptr), 0);
}

TEST_F(MaskTest, ObjectMasks) {
  ASSERT_EQ(EngineSetUserMasks("*.COM"), 1);
  ASSERT_EQ(EngineSetUserMasks("/home/"), 2);
  // Stored as "{ab}.txt", it matches an object literally named "[ab].txt", whose name folds the
  // same way, but not "a.txt".
  ASSERT_EQ(EngineSetUserMasks("[ab].txt"), 3);
  ASSERT_EQ(EngineSetExcludeMasks("*.BAK"), 1);
  struct Case {
    const char* label;
    const char* full_name;
    const char* name;
    std::uint32_t mode;
    int want;
  };
  // Mode 3 consults the user masks, 2 ignores them, and 0x10 turns on the exclude masks. In the
  // last row "/home/" would accept the object, but the exclude list is tested first and gives 0.
  const Case cases[] = {
      {"user mask, name folded", "/d/TEST.COM", "TEST.COM", 3, 1},
      {"user mask misses", "/d/test.exe", "test.exe", 3, 0},
      {"folder prefix", "/home/user/x.exe", "x.exe", 3, 1},
      {"folder prefix folded", "/HOME/user/x.exe", "x.exe", 3, 1},
      {"brackets are literal", "/d/a.txt", "a.txt", 3, 0},
      {"name with brackets", "/d/[ab].txt", "[ab].txt", 3, 1},
      {"not mask mode scans", "/d/test.exe", "test.exe", 2, 1},
      {"excluded", "/d/old.bak", "old.bak", 2 | 0x10, 0},
      {"exclusion off", "/d/old.bak", "old.bak", 2, 1},
      {"excluded before user masks", "/home/old.bak", "old.bak", 3 | 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetObject(c.full_name, c.mode);
    EXPECT_EQ(MatchObjectMasks(engine_, c.name), c.want);
  }
}

TEST_F(MaskTest, EmptyListMatchesNothing) {
  SetObject("/d/x", 3);
  EXPECT_EQ(MatchMaskList(engine_, "x", engine_->user_masks), 0);
  EXPECT_EQ(MatchMaskList(engine_, "x", nullptr), 0);
  // In mode 3 an empty user list rejects the object instead of letting everything through.
  EXPECT_EQ(MatchObjectMasks(engine_, "x"), 0);
  EXPECT_EQ(SetMaskList(engine_, "x", nullptr), 0);
}

TEST_F(MaskTest, FullNameThroughTheEntryPoint) {
  NamesText names({"Virus", ".Family", "..A", "..B"});
  char out[kFullVirusNameSize];
  EXPECT_EQ(EngineFullName(out, names.Line(3)), out);
  EXPECT_STREQ(out, "Virus.Family.B");
}

}  // namespace
