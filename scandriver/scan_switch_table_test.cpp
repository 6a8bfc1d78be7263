#include "scandriver/scan_switch_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_profile.h"

namespace {

constexpr SwitchReader kReaders[] = {kDaemonReader, kTunerReader, kLinuxReader};

// Every entry is reachable by its own name for every program that knows it: no earlier entry
// with a shorter name, or a letter in the other case, hides it.
TEST(ScanSwitchTableTest, EveryEntryFoundByItsName) {
  for (const ScanSwitch& entry : ScanSwitches()) {
    for (const SwitchReader& reader : kReaders) {
      if ((entry.readers & reader.bit) == 0) continue;
      SCOPED_TRACE(std::string(entry.name) + " for reader " + std::to_string(reader.bit));
      const ScanSwitch* got = FindScanSwitch(entry.name, reader);
      EXPECT_EQ(got, &entry) << "got " << (got != nullptr ? got->name : "nothing") << ", want "
                             << entry.name;
    }
  }
}

// An entry with neither a handler for each program that knows it nor a field to write would
// write through a null member pointer.
TEST(ScanSwitchTableTest, EveryEntryWritesSomething) {
  for (const ScanSwitch& entry : ScanSwitches()) {
    SCOPED_TRACE(entry.name);
    EXPECT_NE(entry.forms, nullptr);
    const bool field = entry.field == SwitchField::kShowBit ||
                       (entry.field == SwitchField::kProfileFlag ? entry.profile_field != nullptr
                                                                 : entry.location_field != nullptr);
    if ((entry.readers & kDaemonReads) != 0) {
      EXPECT_TRUE(entry.apply != nullptr || field);
    }
    if ((entry.readers & kTunerReads) != 0) {
      EXPECT_TRUE(entry.tuner_apply != nullptr || entry.apply != nullptr || field);
    }
    if ((entry.readers & kLinuxReads) != 0) {
      EXPECT_TRUE(entry.linux_apply != nullptr || entry.apply != nullptr || field);
    }
  }
}

TEST(ScanSwitchTableTest, LookupByReader) {
  struct Case {
    const char* name;
    const char* word;
    SwitchReader reader;
    const char* want;  // the entry's name, or null for none
  } const cases[] = {
      {"exact letter", "A-", kDaemonReader, "A"},
      {"the service takes no lower-case a", "a", kDaemonReader, nullptr},
      {"the editor takes it", "a", kTunerReader, "A"},
      {"so does the command line", "a", kLinuxReader, "A"},
      {"r is the service's verbose switch", "r", kDaemonReader, "r"},
      {"r is R in the editor", "r", kTunerReader, "R"},
      {"r is its own on the command line", "r", kLinuxReader, "r"},
      {"later letters in either case", "Md-", kDaemonReader, "MD"},
      {"VL is V for the service", "VL", kDaemonReader, "V"},
      {"VL is its own in the editor", "vl", kTunerReader, "VL"},
      {"-H is - for the service", "-H", kDaemonReader, "-"},
      {"-h is help on the command line", "-h", kLinuxReader, "-H"},
      {"? only on the command line", "?", kDaemonReader, nullptr},
      {"Z not in the editor", "Z", kTunerReader, nullptr},
      {"X alone is nothing", "X=a", kDaemonReader, nullptr},
      {"unknown letter", "Q", kLinuxReader, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanSwitch* got = FindScanSwitch(c.word, c.reader);
    const std::string got_name = got != nullptr ? got->name : "(none)";
    EXPECT_EQ(got_name, c.want != nullptr ? c.want : "(none)");
  }
}

// Who may pass which switch in a request to the service, entry by entry.
TEST(ScanSwitchTableTest, RootOnlyEntries) {
  struct Case {
    const char* name;
    bool root_only;
    const char* peer_word;  // null: none
  } const cases[] = {
      {"-", true, nullptr},  {"E", true, nullptr},  {"I", true, "I0"},     {"W", true, nullptr},
      {"F", true, nullptr},  {"T", true, nullptr},  {"@", true, nullptr},  {"XF", true, nullptr},
      {"XD", true, nullptr}, {"VL", true, nullptr}, {"P", true, "P"},      {"B", true, "B"},
      {"S", true, nullptr},  {"A", false, nullptr}, {"U", false, nullptr}, {"R", false, nullptr},
      {"O", false, nullptr}, {"*", false, nullptr}, {"Y", false, nullptr}, {"LL", false, nullptr},
      {"o", false, nullptr}, {"r", false, nullptr}, {"M", false, nullptr}, {"Z", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanSwitch* entry = nullptr;
    for (const ScanSwitch& e : ScanSwitches()) {
      if (std::strcmp(e.name, c.name) == 0) entry = &e;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->root_only, c.root_only)
        << "got " << entry->root_only << ", want " << c.root_only;
    EXPECT_STREQ(entry->peer_word, c.peer_word);
  }
}

// What a switch word asked of the program reading it, beyond the profile.
class RecordingHost : public SwitchHost {
 public:
  void SetRun(RunSwitch which, std::uint8_t value) override {
    if ((which == RunSwitch::kSkipBootSectors || which == RunSwitch::kSkipMasterBootRecords) &&
        value == 0) {
      files += "sectors read; ";
    }
  }
  void LoadProfile(Profile&, const std::string& name) override { files += "profile " + name; }
  void SetTempFolder(Profile&, const std::string& folder) override { files += "temp " + folder; }
  void ReadList(const std::string& path) override { files += "list " + path; }
  void ReportChanged() override { files += "report; "; }
  void ListNames(std::string_view file) override { files += "names " + std::string(file); }
  void ListFileNamed(bool) override { files += "list file; "; }
  std::string files;
};

// What `word` does to files when the service reads it: the files it names, reads or writes, the
// raw disks it reads, the actions it widens; empty when none.
std::string FileEffects(const std::string& word) {
  TestProfile t;
  t.Add("/sel", kObjectSelected);
  RecordingHost host;
  const ScanLocation before = *t.p.Groups;
  const std::uint8_t report = t.p.ReportFlags;
  const std::uint8_t user_report = t.p.UserReport;
  ApplySwitchWord(word, kDaemonReader, t.p, host);
  std::string effects = host.files;
  const ScanLocation& after = *t.p.Groups;
  if ((after.InfectedAction & 0x0F) != (before.InfectedAction & 0x0F) ||
      after.IfDisinfImpossible != before.IfDisinfImpossible) {
    effects += "actions; ";
  }
  if (after.Sectors != before.Sectors) effects += "sectors; ";
  if (t.p.ReportFlags != report || t.p.UserReport != user_report) effects += "report flags; ";
  return effects;
}

// Every word of a switch that writes, deletes, moves or names a file (or reads raw disks, or
// widens the actions) is refused to peers that are not root: the words are tried in every form
// the entries take, and what they did is seen, not looked up.
TEST(ScanSwitchTableTest, EverySwitchActingOnFilesIsRootOnly) {
  const char* const tails[] = {"",  "-", "0", "1",   "2",    "3",    "2D", "2S",  "+",
                               "A", "T", "U", "=/x", "A=/x", "U=/x", "L",  "L=/x"};
  int acting = 0;
  for (const ScanSwitch& entry : ScanSwitches()) {
    if ((entry.readers & kDaemonReads) == 0) continue;
    for (const char* tail : tails) {
      const std::string word = std::string(entry.name) + tail;
      SCOPED_TRACE(word);
      const std::string effects = FileEffects(word);
      if (effects.empty()) continue;
      ++acting;
      EXPECT_FALSE(SwitchWordOpenToPeers(word))
          << "-" << word << " (" << effects << ") is open to every peer";
    }
  }
  EXPECT_GT(acting, 10) << "the words tried act on almost nothing: the test sees nothing";
}

TEST(ScanSwitchTableTest, WordsOpenToPeers) {
  struct Case {
    const char* word;
    bool want;
  } const cases[] = {
      {"R", true},      {"O-", true},    {"*", true},     {"I0", true},    {"P", true},
      {"B", true},      {"LL", true},    {"o{/a}", true}, {"I0D", false},  {"I1", false},
      {"P-", false},    {"B-", false},   {"E", false},    {"-", false},    {"W+", false},
      {"WA=/x", false}, {"F=/p", false}, {"T=/t", false}, {"@=/l", false}, {"XD=/d", false},
      {"S", false},     {"Q", false},    {"k", false},    {"a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(SwitchWordOpenToPeers(c.word), c.want);
  }
}

TEST(ScanSwitchTableTest, WordsNamingTheServiceReport) {
  struct Case {
    const char* word;
    bool want;
  } const cases[] = {
      {"W=/r", true}, {"WA=/r", true}, {"WU=/r", true}, {"W+", false},
      {"WA", false},  {"w=/r", false}, {"F=/p", false}, {"T=/t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(SwitchWordNamesServiceReport(c.word), c.want);
  }
}

}  // namespace
