#include "scandriver/scan_switch_table.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
