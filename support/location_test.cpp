/*
 * Checks the group-list functions on records made by InitLocation, mostly through tables of cases
 * run in loops, with SCOPED_TRACE naming the failing row. Two small owners, one for a linked list
 * and one for a single group, free the records at the end of each scope, so a test that stops at a
 * failed ASSERT leaks nothing. Object lists are flattened into text, so that one string comparison
 * covers names, classes, flags and order together. Several tests build on the state left by their
 * earlier steps, so their statements can't be reordered freely.
 */
#include "support/location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "support/profile_keys.h"
#include "support/text_helpers.h"

namespace {

// A group list owned by the test.
struct Groups {
  // Null is the empty list: the first Add makes its record the head, later ones go behind it.
  ScanLocation* head = nullptr;
  ~Groups() { FreeLocationList(head); }
  ScanLocation* Add() {
    ScanLocation* g = InitLocation(nullptr);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so can't stand in a
    // function that returns one.
    EXPECT_NE(g, nullptr);
    AppendLocation(&head, g);
    return g;
  }
};

// Owns a single group. FreeLocation does not follow Next, so a record linked behind the group
// stays the business of whoever made it.
struct LocationHolder {
  ScanLocation* g = InitLocation(nullptr);
  ~LocationHolder() { FreeLocation(g); }
};

// Writes each object as name:class:flags and a blank, in list order. A hard disk "/a" with both
// flags gives "/a:80:3 "; an empty list gives an empty string. The trailing blank is part of the
// expected texts in the tables.
std::string ObjectList(const ScanLocation* g) {
  std::string out;
  for (const LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
    out += std::string(o->Name) + ":" + std::to_string(o->DeviceClass) + ":" +
           std::to_string(o->Flags) + " ";
  }
  return out;
}

TEST(LocationTest, InitLocationDefaults) {
  LocationHolder h;
  ASSERT_NE(h.g, nullptr);
  EXPECT_STREQ(h.g->ExcludeMask, "*.txt *.cmd");
  EXPECT_STREQ(h.g->UserMask, "");
  EXPECT_STREQ(h.g->ExcludeDir, "");
  EXPECT_EQ(h.g->IfDisinfImpossible, 1);
  EXPECT_EQ(h.g->LinkFlags, kLinkCrossFs);
  EXPECT_EQ(h.g->InfectedAction, 0);
  EXPECT_EQ(h.g->Names, nullptr);
  EXPECT_EQ(h.g->FirstObject, nullptr);
  // Re-initialising frees the objects and Names and keeps the next link.
  ScanLocation other{};
  h.g->Next = &other;
  // Names is owned by the group and freed with it, so it has to come from the C heap; a literal
  // here would break the free.
  h.g->Names = strdup("*/home");
  h.g->Memory = 1;
  ASSERT_EQ(AddObject(h.g, "/home", kObjectSelected), 1);
  ASSERT_EQ(InitLocation(h.g), h.g);
  EXPECT_EQ(h.g->Names, nullptr);
  EXPECT_EQ(h.g->FirstObject, nullptr);
  EXPECT_EQ(h.g->LastObject, nullptr);
  EXPECT_EQ(h.g->Memory, 0);
  EXPECT_EQ(h.g->Next, &other);
  // The linked record was declared after the holder and is destroyed first, so the link is cleared
  // while it still points at a live object.
  h.g->Next = nullptr;
}

// Every group default of the key table is what InitLocation sets.
TEST(LocationTest, KeyTableAgreesWithInitLocation) {
  LocationHolder fresh;
  LocationHolder table;
  ASSERT_NE(table.g, nullptr);
  // The spoiling loop below touches just switch, digit and text fields. The link flags are cleared
  // here instead, so kLinkCrossFs can be there at the end only if a key default set it.
  table.g->LinkFlags = 0;
  Profile profile{};
  profile.Groups = table.g;
  const ProfileKey* keys = ProfileKeys();
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    if (keys[i].target == KeyTarget::kProfile) continue;
    void* field = ProfileKeyField(keys[i], profile, table.g);
    ASSERT_NE(field, nullptr);
    // The kind of the key tells the real type behind the void pointer: one byte for switches and
    // digits, an owned text pointer for texts. The values written differ from the defaults, so a
    // default that is not applied shows up in the comparison.
    if (keys[i].kind == KeyKind::kSwitch || keys[i].kind == KeyKind::kDigit) {
      *static_cast<std::uint8_t*>(field) = 0xAA;
    } else if (keys[i].kind == KeyKind::kText) {
      auto* text = static_cast<char**>(field);
      *text = ReplaceString(*text, "garbage", false);
    }
  }
  // A second pass, run after all the spoiling: if two keys shared a field, a single pass could
  // spoil a default that had already been applied.
  for (std::size_t i = 0; i < ProfileKeyCount(); ++i) {
    if (keys[i].target == KeyTarget::kProfile) continue;
    ASSERT_EQ(ApplyProfileKeyDefault(keys[i], profile, table.g), 0) << keys[i].name;
  }
  // CompareLocation skips Names and accepts masks in another order, so Names and the exact texts
  // are checked separately below.
  EXPECT_EQ(CompareLocation(fresh.g, table.g), 1);
  EXPECT_EQ(table.g->Names, nullptr);
  EXPECT_STREQ(table.g->UserMask, fresh.g->UserMask);
  EXPECT_STREQ(table.g->ExcludeMask, fresh.g->ExcludeMask);
  EXPECT_STREQ(table.g->ExcludeDir, fresh.g->ExcludeDir);
  EXPECT_EQ(table.g->LinkFlags, fresh.g->LinkFlags);
}

TEST(LocationTest, AddTypedObject) {
  struct Step {
    const char* name;
    std::uint32_t device_class;
    std::uint8_t flags;
    int want;
  };
  // The steps of a case run on one group. In "selected then excluded" flag 2 shares no bit with
  // flag 1, so the existing node becomes 1 | 2 = 3 and no second node appears. A repeated flag
  // gives 0, while another class or another letter case makes a new node.
  struct Case {
    const char* name;
    Step steps[3];
    const char* want_objects;
  } const cases[] = {
      {"selected twice",
       {{"/home", 0, 1, 1}, {"/home", 0, 1, 0}, {nullptr, 0, 0, 0}},
       "/home:0:1 "},
      {"selected then excluded",
       {{"/home", 0, 1, 1}, {"/home", 0, 2, 1}, {nullptr, 0, 0, 0}},
       "/home:0:3 "},
      {"other class",
       {{"/home", 0, 1, 1}, {"/home", 80, 1, 1}, {nullptr, 0, 0, 0}},
       "/home:0:1 /home:80:1 "},
      {"case sensitive",
       {{"/Home", 0, 1, 1}, {"/home", 0, 1, 1}, {"/a", 0, 2, 1}},
       "/Home:0:1 /home:0:1 /a:0:2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocationHolder h;
    for (const Step& s : c.steps) {
      // A null name ends a case that has fewer than three steps.
      if (s.name == nullptr) break;
      EXPECT_EQ(AddTypedObject(h.g, s.name, s.device_class, s.flags), s.want) << s.name;
    }
    EXPECT_EQ(ObjectList(h.g), c.want_objects);
    for (const LocationObject* o = h.g->FirstObject; o != nullptr; o = o->Next) {
      EXPECT_STREQ(o->Device, "") << "a new node starts without a mounted device";
    }
  }
  EXPECT_EQ(AddObject(nullptr, "/x", 1), -1);
}

TEST(LocationTest, CopyLocation) {
  // The wanted action joins the low nibble of the source with the code of IfDisinfImpossible. For
  // "delete", 0x12 keeps 2 and the value 3 gives 0x20, so the result is 0x22; the old high nibble
  // is dropped. The value 7 has no code, so 0x03 stays 0x03.
  struct Case {
    const char* name;
    std::uint8_t if_disinf_impossible;
    std::uint8_t infected_action;
    std::uint8_t want_action;
  } const cases[] = {
      {"delete", 3, 0x12, 0x22}, {"cure", 1, 0x12, 0x02},         {"keep", 0, 0x01, 0x11},
      {"ask", 2, 0x02, 0x42},    {"out of range", 7, 0x03, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocationHolder source;
    LocationHolder destination;
    source.g->IfDisinfImpossible = c.if_disinf_impossible;
    source.g->InfectedAction = c.infected_action;
    source.g->Memory = 1;
    source.g->UserMask = ReplaceString(source.g->UserMask, "*.exe", false);
    ASSERT_EQ(AddObject(source.g, "/home", 1), 1);
    // The destination starts with an object and Names of its own, so the null checks below prove
    // that the copy dropped them.
    ASSERT_EQ(AddObject(destination.g, "/old", 1), 1);
    destination.g->Names = strdup("x");
    // The destination's own texts are freed (the sanitizer run shows a leak otherwise).
    ASSERT_EQ(CopyLocation(destination.g, source.g), 0);
    EXPECT_EQ(destination.g->InfectedAction, c.want_action);
    EXPECT_EQ(destination.g->Memory, 1);
    EXPECT_STREQ(destination.g->UserMask, "*.exe");
    // The pointers must differ: both holders free their texts, and a shared one would be freed
    // twice.
    EXPECT_NE(destination.g->UserMask, source.g->UserMask);
    EXPECT_STREQ(destination.g->ExcludeMask, "*.txt *.cmd");
    EXPECT_EQ(destination.g->FirstObject, nullptr);
    EXPECT_EQ(destination.g->Names, nullptr);
    EXPECT_EQ(destination.g->Next, nullptr);
  }
  LocationHolder h;
  EXPECT_EQ(CopyLocation(nullptr, h.g), 1);
}

TEST(LocationTest, CompareLocation) {
  // These fields describe the second group; the first keeps the default masks. "mask repeated" has
  // as many entries as the default but lacks *.cmd, so equal counts are not enough for a match.
  struct Case {
    const char* name;
    const char* exclude_mask_b;
    const char* exclude_dir_b;
    std::uint8_t memory_b;
    bool objects_b;
    int want;
  } const cases[] = {
      {"same", "*.txt *.cmd", "", 0, false, 1},
      {"mask in other order", "*.cmd;*.txt", "", 0, false, 1},
      {"mask shorter", "*.txt", "", 0, false, 0},
      {"mask repeated", "*.txt *.txt", "", 0, false, 0},
      {"switch differs", "*.txt *.cmd", "", 1, false, 0},
      {"only objects differ", "*.txt *.cmd", "", 0, true, 1},
      {"dir star separator", "*.txt *.cmd", "/tmp*/var", 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocationHolder a;
    LocationHolder b;
    a.g->ExcludeDir = ReplaceString(a.g->ExcludeDir, "/var;/tmp", false);
    if (std::strcmp(c.exclude_dir_b, "") == 0) {
      a.g->ExcludeDir = ReplaceString(a.g->ExcludeDir, "", false);
    }
    b.g->ExcludeMask = ReplaceString(b.g->ExcludeMask, c.exclude_mask_b, false);
    b.g->ExcludeDir = ReplaceString(b.g->ExcludeDir, c.exclude_dir_b, false);
    b.g->Memory = c.memory_b;
    if (c.objects_b) {
      ASSERT_EQ(AddObject(b.g, "/home", 1), 1);
    }
    EXPECT_EQ(CompareLocation(a.g, b.g), c.want);
  }
  LocationHolder h;
  EXPECT_EQ(CompareLocation(h.g, nullptr), 0);
}

TEST(LocationTest, ProfileWideOperations) {
  Groups groups;
  ScanLocation* g1 = groups.Add();
  ScanLocation* g2 = groups.Add();
  ASSERT_EQ(groups.head, g1);
  ASSERT_EQ(g1->Next, g2);
  ASSERT_EQ(AddTypedObject(g1, "/dev/fd0", kDeviceFloppy, 1), 1);
  ASSERT_EQ(AddTypedObject(g1, "/dev/hda1", kDeviceHardDisk, 2), 1);
  ASSERT_EQ(AddTypedObject(g2, "/mnt/cd", kDeviceCd, 1), 1);
  ASSERT_EQ(AddTypedObject(g2, "/net", kDeviceNetwork, 0), 1);
  EXPECT_EQ(CountLocationObjects(g1, 1), 1);
  EXPECT_EQ(CountLocationObjects(g1, 3), 2);
  EXPECT_EQ(CountProfileObjects(groups.head, 1), 2);
  // Even the full mask counts three of the four objects, because /net has no flag set and so
  // shares no bit with it.
  EXPECT_EQ(CountProfileObjects(groups.head, 0xFF), 3);

  // The cases run in turn on the same two groups, so each wanted text includes the changes of the
  // rows before it. Moving or removing a row changes what the later ones must expect.
  struct Case {
    const char* name;
    int selector;
    std::uint8_t value;
    const char* want_g1;
    const char* want_g2;
  } const cases[] = {
      {"selector 4 changes nothing", 4, 9, "/dev/fd0:48:1 /dev/hda1:80:2 ",
       "/mnt/cd:96:1 /net:112:0 "},
      {"floppies", 1, 5, "/dev/fd0:48:5 /dev/hda1:80:2 ", "/mnt/cd:96:1 /net:112:0 "},
      {"disks and CDs", 2, 6, "/dev/fd0:48:5 /dev/hda1:80:6 ", "/mnt/cd:96:6 /net:112:0 "},
      {"network", 3, 1, "/dev/fd0:48:5 /dev/hda1:80:6 ", "/mnt/cd:96:6 /net:112:1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetObjectFlagsByClass(groups.head, c.selector, c.value);
    EXPECT_EQ(ObjectList(g1), c.want_g1);
    EXPECT_EQ(ObjectList(g2), c.want_g2);
  }
  // Only objects with bit 0 set are touched, and their flags are replaced, not joined: 5 and 1
  // become 64, while both sixes stay.
  SetSelectedObjectFlags(groups.head, 0x40);
  EXPECT_EQ(ObjectList(g1), "/dev/fd0:48:64 /dev/hda1:80:6 ");
  EXPECT_EQ(ObjectList(g2), "/mnt/cd:96:6 /net:112:64 ");
}

TEST(LocationTest, RemoveLocationObjects) {
  // The rows cover removal at the head (/a), at the tail (/f) and of neighbours (/b and /c). /c
  // has flags 3 and so goes under either single mask; /d has none and survives even 0xFF.
  struct Case {
    const char* name;
    std::uint8_t mask;
    int want_removed;
    const char* want;
  } const cases[] = {
      {"excluded ones", kObjectExcluded, 3, "/a:0:1 /d:0:0 /e:0:1 "},
      {"no match", 0x40, 0, "/a:0:1 /b:0:2 /c:0:3 /d:0:0 /e:0:1 /f:0:2 "},
      {"selected ones", kObjectSelected, 3, "/b:0:2 /d:0:0 /f:0:2 "},
      {"all flagged", 0xFF, 5, "/d:0:0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocationHolder h;
    ASSERT_NE(h.g, nullptr);
    const std::pair<const char*, std::uint8_t> objects[] = {{"/a", 1}, {"/b", 2}, {"/c", 3},
                                                            {"/d", 0}, {"/e", 1}, {"/f", 2}};
    for (const auto& [name, flags] : objects) ASSERT_EQ(AddObject(h.g, name, flags), 1);
    EXPECT_EQ(RemoveLocationObjects(h.g, c.mask), c.want_removed);
    EXPECT_EQ(ObjectList(h.g), c.want);
    // The tail stays right: a new object goes after the last one kept.
    ASSERT_EQ(AddObject(h.g, "/z", 1), 1);
    EXPECT_EQ(ObjectList(h.g), std::string(c.want) + "/z:0:1 ");
  }
  EXPECT_EQ(RemoveLocationObjects(nullptr, 0xFF), 0);
}

TEST(LocationTest, AppendLocationToEmptyList) {
  Groups groups;
  ScanLocation* g = InitLocation(nullptr);
  ASSERT_NE(g, nullptr);
  ScanLocation stray{};
  // The link to a stack record must be cleared by the append; otherwise the list's destructor
  // would go on to free it.
  g->Next = &stray;
  EXPECT_EQ(AppendLocation(&groups.head, g), 0);
  EXPECT_EQ(groups.head, g);
  EXPECT_EQ(g->Next, nullptr);
}

}  // namespace
