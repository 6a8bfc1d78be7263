/*
 * Links prebuilt object modules into the test process and runs their code, then repeats the link
 * with damaged images. A Table supplies the host services under underscored names and keeps the
 * linked modules alive until the test ends. Where messages matter, a MessageRecorder is created
 * before the Table so that it sees those of the links. The g_ variables are shared by all tests,
 * so a test sets the ones it depends on before calling module code.
 */
#include "engine/module_linker.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/base_format.h"
#include "engine/base_test_support.h"
#include "engine/symbol_table.h"

namespace {

// Holds the text of the latest TestPrintf call only; each call overwrites it.
std::string g_printed;

// Module code may call with the stack aligned to just 4 bytes, so the function realigns it before
// code compiled for 16 bytes runs.
extern "C" __attribute__((force_align_arg_pointer)) int TestPrintf(const char* format, ...) {
  char text[512];
  va_list values;
  va_start(values, format);
  // The length is that of the full text, even when the buffer cuts it to 511 characters.
  int length = std::vsnprintf(text, sizeof(text), format, values);
  va_end(values);
  g_printed = text;
  return length;
}

// Published by address, so module code reads and writes these variables directly.
int g_test_answer = 0;
int g_test_calls = 0;

// A symbol table holding the services the test modules call, destroyed with its entries.
class Table {
 public:
  Table() {
    // The services have no owning module, so unlinking a test module leaves them in place.
    AddSymbol(&table_, "_Printf", reinterpret_cast<void*>(&TestPrintf), nullptr, 0);
    AddSymbol(&table_, "_TestAnswer", &g_test_answer, nullptr, 0);
    AddSymbol(&table_, "_TestCalls", &g_test_calls, nullptr, 0);
  }
  ~Table() {
    // Modules go first, because destroying one still removes its names from table_.
    for (ObjectModule* module : modules_) DestroyObjectModule(module);
    ClearSymbols(&table_);
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Links a module; the table keeps it until the end of the test.
  ObjectModule* Link(const Bytes& image, int* result) {
    ObjectModule* module = NewObjectModule(&table_);
    // Kept even when the link fails, so the caller can inspect the module and the destructor frees
    // it.
    modules_.push_back(module);
    *result = LinkModule(module, image.data(), image.size());
    return module;
  }
  ObjectModule* Link(const char* name) {
    int result = 0;
    ObjectModule* module = Link(TestModule(name), &result);
    // EXPECT is used because the ASSERT macros cannot stand in a function that returns a value.
    EXPECT_EQ(result, 1) << "linking " << name;
    return module;
  }
  void* Find(const char* name) { return FindSymbol(&table_, name, false); }
  PointerArray* get() { return &table_; }

 private:
  PointerArray table_;
  std::vector<ObjectModule*> modules_;
};

// The address must be that of a function without arguments in a module that is still linked.
std::int32_t CallPublic(void* address) { return reinterpret_cast<std::int32_t (*)()>(address)(); }

// The permissions ("r-xp", ...) of the mapping that holds `address`, from /proc/self/maps.
std::string MappingPermissions(const void* address) {
  auto target = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // Each line starts with the address range in hexadecimal and the permissions, as in
    // "08048000-08049000 r-xp"; the end address is exclusive.
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    std::uintptr_t begin = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
    std::uintptr_t end = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
    if (target >= begin && target < end) return permissions;
  }
  return "none";
}

// Offsets of the relocation table and count of the first section that has relocations.
bool FirstRelocation(const Bytes& image, std::size_t* entry) {
  // Follows the same layout as the linker: a 20-byte file header, the optional header, then
  // 40-byte section headers. The offset found is that of the first entry, where the damage
  // functions overwrite the address at +0, the symbol index at +4 or the type at +8.
  std::uint16_t sections = BaseGet16(image.data() + 2);
  std::size_t headers = 20 + BaseGet16(image.data() + 16);
  for (std::uint16_t i = 0; i < sections; ++i) {
    const std::uint8_t* header = image.data() + headers + i * 40;
    if (BaseGet16(header + 32) > 0) {
      *entry = BaseGet32(header + 24);
      return true;
    }
  }
  return false;
}

TEST(ModuleLinkerTest, TestModulesWereBuilt) {
  for (const char* name : {"printf_call", "static_data", "common_a", "common_b", "twice_a",
                           "twice_b", "unknown_call", "jmp_only", "shared_def", "answer"}) {
    // A file header alone takes 20 bytes, so an empty or header-only module is named here before
    // other tests trip over it.
    EXPECT_GT(TestModule(name).size(), 20u) << name;
  }
}

TEST(ModuleLinkerTest, CallsAnExportedService) {
  MessageRecorder recorder;
  Table table;
  ObjectModule* module = table.Link("printf_call");
  g_printed.clear();
  // 12 is the length of "printf 42 ok", the value TestPrintf handed back to the module.
  EXPECT_EQ(CallModuleEntry(module, kModuleDetect), 12);
  EXPECT_EQ(g_printed, "printf 42 ok");
  EXPECT_EQ(recorder.TextOf(kMsgSourceFile), "printf_call.c");
}

TEST(ModuleLinkerTest, StaticDataBssAndOwnSections) {
  Table table;
  ObjectModule* module = table.Link("static_data");
  // 10+20+30+40 through a function pointer in .data, a .bss counter, a text of .rdata.
  EXPECT_EQ(CallModuleEntry(module, kModuleDetect), 100 + 1000 + 500000);
  // Only the counter's share moves, from 1000 to 2000, which shows that .bss data lasts between
  // calls.
  EXPECT_EQ(CallModuleEntry(module, kModuleDetect), 100 + 2000 + 500000);
  EXPECT_EQ(CallModuleEntry(module, kModuleCure), 3);
  void* data_length = table.Find("_DataLength");
  ASSERT_NE(data_length, nullptr);
  EXPECT_EQ(CallPublic(data_length), 5);
  // Statics stay private to their module.
  EXPECT_EQ(table.Find("_table"), nullptr);
  EXPECT_EQ(table.Find("_Add"), nullptr);
}

TEST(ModuleLinkerTest, CodeIsReadExecuteAndDataReadWrite) {
  Table table;
  ObjectModule* module = table.Link("static_data");
  EXPECT_EQ(MappingPermissions(reinterpret_cast<void*>(module->detect_entry)), "r-xp");
  bool found_writable = false;
  for (std::int32_t i = 0; i < module->sections.Count(); ++i) {
    void* copy = module->sections.Get(i);
    // A dropped section has a null entry and no mapping to look at.
    if (copy == nullptr) continue;
    std::string permissions = MappingPermissions(copy);
    EXPECT_FALSE(permissions[1] == 'w' && permissions[2] == 'x') << "section " << i;
    // One writable copy is enough; without this check the test would pass even if all data were
    // read-only.
    found_writable = found_writable || permissions.compare(0, 2, "rw") == 0;
  }
  EXPECT_TRUE(found_writable);
}

TEST(ModuleLinkerTest, CommonBlocksAreShared) {
  Table table;
  table.Link("common_a");
  // common_b is linked second and must find the block common_a made: the 5 written through
  // _BumpShared is what its own entry reads back.
  ObjectModule* reader = table.Link("common_b");
  void* bump = table.Find("_BumpShared");
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(CallPublic(bump), 5);
  EXPECT_EQ(CallModuleEntry(reader, kModuleDetect), 5);
  EngineSymbol* entry = FindSymbolEntry(table.get(), "_SharedCounter");
  ASSERT_NE(entry, nullptr);
  // The size recorded for the shared block, against which later requests are compared.
  EXPECT_EQ(entry->common_size, 32u);
}

TEST(ModuleLinkerTest, ReplacedCommonStaysAliveForEarlierCode) {
  MessageRecorder recorder;
  Table table;
  ObjectModule* owner = table.Link("common_a");
  void* bump = table.Find("_BumpShared");
  ASSERT_NE(bump, nullptr);
  // Taken before the second link, to show afterwards that the name leads to another address.
  void* old_block = table.Find("_SharedCounter");
  table.Link("shared_def");
  EXPECT_EQ(recorder.Count(kMsgSymbolRedefined), 1);
  EXPECT_EQ(recorder.TextOf(kMsgSymbolRedefined), "_SharedCounter");
  EXPECT_NE(table.Find("_SharedCounter"), old_block);
  // The earlier code still writes its own block, which must not have been freed.
  EXPECT_EQ(CallPublic(bump), 5);
  // Going from 5 to 10 shows that the old block still holds the first result.
  EXPECT_EQ(CallPublic(bump), 10);
  UnlinkModule(owner);
  // The name now belongs to shared_def, so unlinking the module that made the old block must not
  // remove it.
  EXPECT_NE(table.Find("_SharedCounter"), nullptr);
}

TEST(ModuleLinkerTest, PublicDefinedTwiceIsReplaced) {
  MessageRecorder recorder;
  Table table;
  table.Link("twice_a");
  ObjectModule* second = table.Link("twice_b");
  EXPECT_EQ(recorder.Count(kMsgSymbolRedefined), 1);
  EXPECT_EQ(recorder.TextOf(kMsgSymbolRedefined), "_Twice");
  void* twice = table.Find("_Twice");
  ASSERT_NE(twice, nullptr);
  // The later definition wins.
  EXPECT_EQ(CallPublic(twice), 2);
  UnlinkModule(second);
  // Unlinking the second module removes the name altogether; the first definition does not come
  // back.
  EXPECT_EQ(table.Find("_Twice"), nullptr);
}

TEST(ModuleLinkerTest, OnlyEntryAddsNoPublic) {
  Table table;
  std::int32_t before = table.get()->Count();
  ObjectModule* module = table.Link("jmp_only");
  // _jmp is stored as an entry and not published, so the table does not grow.
  EXPECT_EQ(table.get()->Count(), before);
  EXPECT_EQ(CallModuleEntry(module, kModuleDetect), 7);
  EXPECT_EQ(CallModuleEntry(module, kModuleCure), kModuleNoCureEntry);
  // 5 is neither selector, so the answer is the same as for an unlinked module although this one
  // is linked.
  EXPECT_EQ(CallModuleEntry(module, 5), kModuleNotLinked);
}

TEST(ModuleLinkerTest, ModuleReadsExportedVariables) {
  Table table;
  ObjectModule* module = table.Link("answer");
  // Set after linking on purpose: the module holds the variable's address, so it sees the value at
  // the time of the call.
  g_test_answer = 2;
  g_test_calls = 0;
  EXPECT_EQ(CallModuleEntry(module, kModuleDetect), 2);
  EXPECT_EQ(CallModuleEntry(module, kModuleCure), 102);
  EXPECT_EQ(g_test_calls, 1);
}

// One way to break a link. `damage` edits a fresh copy of the module's image, and an empty
// want_text leaves the message text unchecked.
struct FailureCase {
  const char* name;
  const char* module;
  void (*damage)(Bytes& image);
  std::int32_t want_message;  // 0: none of 1031/1032 expected
  const char* want_text;
};

void WrongMachine(Bytes& image) { Put16(image, 0, 0x8664); }
void Truncated(Bytes& image) { image.resize(30); }
void NoChange(Bytes&) {}
// A table that starts at the end of the image has no room for even one symbol, so ReadView refuses
// it.
void SymbolTablePastEnd(Bytes& image) { Put32(image, 8, static_cast<std::uint32_t>(image.size())); }
// Refused in ReadView, before the linker allocates tables sized by this count.
void HugeSymbolCount(Bytes& image) { Put32(image, 12, 0x10000000); }
// Overwrites the raw size of the first section; the value is above kMaxModuleImage, so the size
// cap already rejects it.
void SectionPastEnd(Bytes& image) { Put32(image, 20 + 16, 0x7FFFFFF0); }
void UnsupportedRelocation(Bytes& image) {
  std::size_t entry = 0;
  // If no section had relocations the image would stay intact and link, and the expected failure
  // would then show the problem.
  if (FirstRelocation(image, &entry)) Put16(image, entry + 8, 9);
}
void RelocationOutsideSection(Bytes& image) {
  std::size_t entry = 0;
  // The address plus 4 lies far beyond the section's copy, so the link stops before a word is
  // written there.
  if (FirstRelocation(image, &entry)) Put32(image, entry, 0xFFFFFFF0);
}
void RelocationSymbolOutOfRange(Bytes& image) {
  std::size_t entry = 0;
  // The index is checked against the symbol count before it is used to read values_.
  if (FirstRelocation(image, &entry)) Put32(image, entry + 4, 0x7FFFFFFF);
}
void LongNameOutOfRange(Bytes& image) {
  // The first external symbol gets a long name far outside the string table.
  std::size_t symbols = BaseGet32(image.data() + 8);
  std::uint32_t count = BaseGet32(image.data() + 12);
  // Byte 17 of a symbol counts its auxiliary records; stepping over them keeps their bytes from
  // being taken for symbols.
  for (std::uint32_t i = 0; i < count; i += 1 + image[symbols + i * 18 + 17]) {
    std::size_t symbol = symbols + i * 18;
    if (image[symbol + 16] == 2) {
      // Four zero bytes switch the name to the string-table form, whose offset is written next.
      Put32(image, symbol, 0);
      Put32(image, symbol + 4, 0x7FFFFFFF);
      return;
    }
  }
}

TEST(ModuleLinkerTest, FailedLinks) {
  const FailureCase cases[] = {
      {"unknown function", "unknown_call", NoChange, kMsgSymbolUnresolved, "_NoSuchService"},
      {"wrong machine", "static_data", WrongMachine, 0, ""},
      {"truncated header", "static_data", Truncated, 0, ""},
      {"symbol table past the end", "static_data", SymbolTablePastEnd, 0, ""},
      {"symbol count overflows", "static_data", HugeSymbolCount, 0, ""},
      {"section data past the end", "static_data", SectionPastEnd, 0, ""},
      {"unsupported relocation", "static_data", UnsupportedRelocation, kMsgBadRelocation, ""},
      {"relocation outside its section", "static_data", RelocationOutsideSection, 0, ""},
      {"relocation symbol out of range", "static_data", RelocationSymbolOutOfRange, 0, ""},
      {"long name out of range", "static_data", LongNameOutOfRange, 0, ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder and table for each case keep message counts and leftover symbols from
    // carrying over.
    MessageRecorder recorder;
    Table table;
    // Counts the host services alone, the state the table must return to.
    std::int32_t before = table.get()->Count();
    Bytes image = TestModule(c.module);
    ASSERT_FALSE(image.empty());
    c.damage(image);
    int result = -1;
    ObjectModule* module = table.Link(image, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(module->linked, 0u);
    // Holds also for the relocation cases, which fail after the sections were mapped.
    EXPECT_EQ(module->mapping, nullptr);
    EXPECT_EQ(CallModuleEntry(module, kModuleDetect), kModuleNotLinked);
    EXPECT_EQ(table.get()->Count(), before) << "the failed module's publics are removed";
    if (c.want_message != 0) {
      EXPECT_EQ(recorder.Count(c.want_message), 1);
      if (c.want_text[0] != '\0') {
        EXPECT_EQ(recorder.TextOf(c.want_message), c.want_text);
      }
    } else {
      // These failures are silent about symbols and relocations; the result 0 is the only sign
      // checked here.
      EXPECT_EQ(recorder.Count(kMsgSymbolUnresolved) + recorder.Count(kMsgBadRelocation), 0);
    }
  }
}

TEST(ModuleLinkerTest, UnlinkRemovesPublicsAndEntries) {
  Table table;
  ObjectModule* module = table.Link("common_a");
  ASSERT_NE(table.Find("_BumpShared"), nullptr);
  // The Table destructor unlinks this module a second time, so the test also relies on a repeated
  // unlink doing no harm.
  UnlinkModule(module);
  EXPECT_EQ(table.Find("_BumpShared"), nullptr);
  // The common block was created on behalf of common_a, so its name goes together with the
  // publics.
  EXPECT_EQ(table.Find("_SharedCounter"), nullptr);
  EXPECT_EQ(module->linked, 0u);
  EXPECT_EQ(CallModuleEntry(module, kModuleDetect), kModuleNotLinked);
}

TEST(SymbolTableTest, AddFindRemove) {
  MessageRecorder recorder;
  PointerArray table;
  int a = 0;
  int b = 0;
  EXPECT_EQ(AddSymbol(&table, "_A", &a, nullptr, 0), &a);
  EXPECT_EQ(AddSymbol(&table, "_B", &b, nullptr, 0), &b);
  EXPECT_EQ(FindSymbol(&table, "_A", false), &a);
  // Names are matched with regard to case.
  EXPECT_EQ(FindSymbol(&table, "_a", false), nullptr);
  EXPECT_EQ(AddSymbol(&table, "_A", &b, nullptr, 0), &b);
  EXPECT_EQ(recorder.Count(kMsgSymbolRedefined), 1);
  // Redefining _A replaced its entry and did not add a third.
  EXPECT_EQ(table.Count(), 2);
  // Passing true returns the value and takes the entry out, so the next lookup finds nothing.
  EXPECT_EQ(FindSymbol(&table, "_A", true), &b);
  EXPECT_EQ(FindSymbol(&table, "_A", false), nullptr);
  void* common = AddSymbol(&table, "_C", nullptr, nullptr, 64);
  ASSERT_NE(common, nullptr);
  // A null value with a size asks for a new common block; its last byte is checked to be zero.
  EXPECT_EQ(static_cast<unsigned char*>(common)[63], 0);
  // This test uses a bare PointerArray without the Table helper, so it must clear the entries
  // itself.
  ClearSymbols(&table);
  EXPECT_EQ(table.Count(), 0);
}

}  // namespace
