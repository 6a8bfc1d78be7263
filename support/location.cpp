/*
 * Manages scan groups: linked ScanLocation records, each with its switches, heap texts and a
 * linked list of objects. A group owns its texts and objects, so initialising, copying and freeing
 * it release what it held before. New objects are appended through the tail pointer LastObject,
 * which functions that remove objects have to keep correct. The remaining functions count or
 * reflag objects over one group or the whole list, and derive the upper bits of InfectedAction
 * from IfDisinfImpossible.
 */
#include "support/location.h"

#include <cstdlib>
#include <cstring>

#include "support/text_helpers.h"

namespace {

constexpr const char* kDefaultExcludeMask = "*.txt *.cmd";
constexpr const char* kMaskSeparators = ";: ,";
constexpr const char* kDirSeparators = ";: ,*";

// Copies every setting but the texts, the objects and the links.
void CopySwitches(ScanLocation* d, const ScanLocation* s) {
  // A new switch must be added here, in InitLocation and in CompareLocation, or copies lose it,
  // resets keep its old value and comparisons overlook it.
  d->Memory = s->Memory;
  d->Sectors = s->Sectors;
  d->Files = s->Files;
  d->Packed = s->Packed;
  d->Archives = s->Archives;
  d->SelfExtArchives = s->SelfExtArchives;
  d->MailBases = s->MailBases;
  d->MailPlain = s->MailPlain;
  d->Embedded = s->Embedded;
  d->FileMask = s->FileMask;
  d->ExcludeFiles = s->ExcludeFiles;
  d->InfectedAction = s->InfectedAction;
  d->BackupInfected = s->BackupInfected;
  d->IfDisinfImpossible = s->IfDisinfImpossible;
  d->Warnings = s->Warnings;
  d->CodeAnalyser = s->CodeAnalyser;
  d->RedundantScan = s->RedundantScan;
  d->SubDirectories = s->SubDirectories;
  d->LinkFlags = s->LinkFlags;
}

bool ListsEqual(const char* a, const char* b, const char* separators) {
  return CompareLists(a, b, separators) == 0;
}

// Selectors 1 and 2 each cover two device classes and 3 covers one. Any other selector matches
// nothing, so SetObjectFlagsByClass then changes no object.
bool ClassMatches(int selector, std::uint32_t device_class) {
  switch (selector) {
    case 1:
      return device_class == kDeviceFloppy || device_class == kDeviceFloppyAlt;
    case 2:
      return device_class == kDeviceHardDisk || device_class == kDeviceCd;
    case 3:
      return device_class == kDeviceNetwork;
    default:
      return false;
  }
}

}  // namespace

// Resets a group to its defaults, or allocates one when given null. A group passed in must be
// zeroed or already initialised, because its old pointers are freed. Next is not touched, so a
// group in a list stays linked.
ScanLocation* InitLocation(ScanLocation* location) {
  bool allocated = false;
  if (location == nullptr) {
    // Zeroed memory matters: the code below frees and replaces the group's pointers, which must
    // start out null.
    location = static_cast<ScanLocation*>(std::calloc(1, sizeof(ScanLocation)));
    if (location == nullptr) return nullptr;
    allocated = true;
  }
  FreeLocationObjects(location);
  std::free(location->Names);
  location->Names = nullptr;
  location->Memory = 0;
  location->Sectors = 0;
  location->Files = 1;
  location->Packed = 1;
  location->Archives = 1;
  location->SelfExtArchives = 1;
  location->MailBases = 1;
  location->MailPlain = 0;
  location->Embedded = 1;
  location->FileMask = 0;
  location->ExcludeFiles = 0;
  location->InfectedAction = 0;
  location->BackupInfected = 0;
  // The value 1 maps to code 0 in DisinfImpossibleCode, which agrees with the InfectedAction of 0
  // set above.
  location->IfDisinfImpossible = 1;
  location->Warnings = 1;
  location->CodeAnalyser = 1;
  location->RedundantScan = 0;
  location->SubDirectories = 1;
  location->LinkFlags = kLinkCrossFs;
  location->UserMask = ReplaceString(location->UserMask, "", false);
  location->ExcludeMask = ReplaceString(location->ExcludeMask, kDefaultExcludeMask, false);
  location->ExcludeDir = ReplaceString(location->ExcludeDir, "", false);
  if (location->UserMask == nullptr || location->ExcludeMask == nullptr ||
      location->ExcludeDir == nullptr) {
    // Only a group allocated here is freed on failure. One passed in remains the caller's, with
    // its objects already gone.
    if (allocated) FreeLocation(location);
    return nullptr;
  }
  return location;
}

// Copies switches and texts, but not Names, the objects or the link to the next group, which are
// all empty in the destination afterwards. Fill a copy before linking it into a list, since its
// Next is cleared. Returns 1 for a null argument and 2 when memory runs out.
int CopyLocation(ScanLocation* destination, const ScanLocation* source) {
  if (destination == nullptr || source == nullptr) return 1;
  // Without this test, copying a group onto itself would free the very texts it is about to read.
  if (destination == source) return 0;
  // The destination's own texts and objects are released, not just forgotten.
  FreeLocationObjects(destination);
  std::free(destination->Names);
  std::free(destination->UserMask);
  std::free(destination->ExcludeMask);
  std::free(destination->ExcludeDir);
  std::memset(destination, 0, sizeof(*destination));
  CopySwitches(destination, source);
  // The lower four bits are copied and the upper ones derived anew: 0x05 with IfDisinfImpossible 3
  // becomes 0x25.
  destination->InfectedAction = static_cast<std::uint8_t>(
      (source->InfectedAction & 0x0F) | DisinfImpossibleCode(source->IfDisinfImpossible));
  destination->UserMask = ReplaceString(nullptr, source->UserMask, true);
  destination->ExcludeMask = ReplaceString(nullptr, source->ExcludeMask, true);
  destination->ExcludeDir = ReplaceString(nullptr, source->ExcludeDir, true);
  // A null text in the source is no failure; only a text that exists there and is missing from the
  // copy counts.
  if ((source->UserMask != nullptr && destination->UserMask == nullptr) ||
      (source->ExcludeMask != nullptr && destination->ExcludeMask == nullptr) ||
      (source->ExcludeDir != nullptr && destination->ExcludeDir == nullptr)) {
    return 2;
  }
  return 0;
}

// Links the group itself, not a copy, at the end. Its Next is cleared first, so just this one
// group is added, and it must not already be in the list: the walk would end at the group and link
// it to itself.
int AppendLocation(ScanLocation** groups, ScanLocation* location) {
  if (groups == nullptr || location == nullptr) return 0;
  location->Next = nullptr;
  ScanLocation** link = groups;
  while (*link != nullptr) link = &(*link)->Next;
  *link = location;
  return 0;
}

// Returns 1 for equal settings and 0 otherwise, unlike strcmp; a null argument also gives 0.
// Names, objects and links are ignored. InfectedAction is compared whole, so a source whose upper
// bits were not yet derived can differ from its own copy.
int CompareLocation(const ScanLocation* a, const ScanLocation* b) {
  if (a == nullptr || b == nullptr) return 0;
  bool same = a->Memory == b->Memory && a->Sectors == b->Sectors && a->Files == b->Files &&
              a->Packed == b->Packed && a->Archives == b->Archives &&
              a->SelfExtArchives == b->SelfExtArchives && a->MailBases == b->MailBases &&
              a->MailPlain == b->MailPlain && a->Embedded == b->Embedded &&
              a->FileMask == b->FileMask && a->ExcludeFiles == b->ExcludeFiles &&
              a->InfectedAction == b->InfectedAction && a->BackupInfected == b->BackupInfected &&
              a->IfDisinfImpossible == b->IfDisinfImpossible && a->Warnings == b->Warnings &&
              a->CodeAnalyser == b->CodeAnalyser && a->RedundantScan == b->RedundantScan &&
              a->SubDirectories == b->SubDirectories && a->LinkFlags == b->LinkFlags;
  return same && ListsEqual(a->UserMask, b->UserMask, kMaskSeparators) &&
                 ListsEqual(a->ExcludeMask, b->ExcludeMask, kMaskSeparators) &&
                 ListsEqual(a->ExcludeDir, b->ExcludeDir, kDirSeparators)
             ? 1
             : 0;
}

int AddTypedObject(ScanLocation* location, const char* name, std::uint32_t device_class,
                   std::uint8_t flags) {
  if (location == nullptr || name == nullptr) return -1;
  for (LocationObject* o = location->FirstObject; o != nullptr; o = o->Next) {
    // An object is identified by its class and its exact name, case included, so the same name may
    // occur once per class.
    if (o->DeviceClass == device_class && std::strcmp(o->Name, name) == 0) {
      if ((o->Flags & flags) != 0) return 0;
      o->Flags = static_cast<std::uint8_t>(o->Flags | flags);
      return 1;
    }
  }
  auto* node = static_cast<LocationObject*>(std::calloc(1, sizeof(LocationObject)));
  if (node == nullptr) return -1;
  // The node gets its own copy, so the caller may release or change the name afterwards.
  node->Name = strdup(name);
  if (node->Name == nullptr) {
    std::free(node);
    return -1;
  }
  node->DeviceClass = device_class;
  node->Flags = flags;
  // Also covers an empty list with a leftover tail pointer: the walk then finds no node and resets
  // the tail to null, and the new node becomes the first.
  if (location->LastObject == nullptr || location->FirstObject == nullptr) {
    // Find the real tail: a list built by hand may lack its tail pointer.
    LocationObject* tail = location->FirstObject;
    while (tail != nullptr && tail->Next != nullptr) tail = tail->Next;
    location->LastObject = tail;
  }
  if (location->LastObject == nullptr) {
    location->FirstObject = node;
  } else {
    location->LastObject->Next = node;
  }
  location->LastObject = node;
  return 1;
}

int AddObject(ScanLocation* location, const char* name, std::uint8_t flags) {
  return AddTypedObject(location, name, kDevicePlain, flags);
}

void SetSelectedObjectFlags(ScanLocation* groups, std::uint8_t value) {
  for (ScanLocation* g = groups; g != nullptr; g = g->Next) {
    for (LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
      // Replaces the whole flag byte, so the object stays selected only if the new value contains
      // that bit.
      if ((o->Flags & kObjectSelected) != 0) o->Flags = value;
    }
  }
}

int CountLocationObjects(const ScanLocation* location, std::uint8_t mask) {
  if (location == nullptr) return 0;
  int count = 0;
  for (const LocationObject* o = location->FirstObject; o != nullptr; o = o->Next) {
    // One common bit is enough to count an object; a mask of 0 counts none.
    if ((o->Flags & mask) != 0) ++count;
  }
  return count;
}

int CountProfileObjects(const ScanLocation* groups, std::uint8_t mask) {
  int count = 0;
  for (const ScanLocation* g = groups; g != nullptr; g = g->Next) {
    count += CountLocationObjects(g, mask);
  }
  return count;
}

void SetObjectFlagsByClass(ScanLocation* groups, int selector, std::uint8_t value) {
  for (ScanLocation* g = groups; g != nullptr; g = g->Next) {
    for (LocationObject* o = g->FirstObject; o != nullptr; o = o->Next) {
      if (ClassMatches(selector, o->DeviceClass)) o->Flags = value;
    }
  }
}

// The codes use only bits 4 to 6, so they can be joined with the lower four bits of
// InfectedAction. The value 1 and unknown values give 0.
std::uint8_t DisinfImpossibleCode(std::uint8_t if_disinf_impossible) {
  switch (if_disinf_impossible) {
    case 0:
      return 0x10;
    case 3:
      return 0x20;
    case 2:
      return 0x40;
    default:
      return 0;
  }
}

// Old upper bits are dropped before the new code goes in, so repeated calls give the same result:
// 0x12 with IfDisinfImpossible 2 becomes 0x42 and stays so.
void DeriveInfectedAction(ScanLocation* location) {
  if (location == nullptr) return;
  location->InfectedAction = static_cast<std::uint8_t>(
      (location->InfectedAction & 0x0F) | DisinfImpossibleCode(location->IfDisinfImpossible));
}

void FreeLocationObjects(ScanLocation* location) {
  if (location == nullptr) return;
  LocationObject* o = location->FirstObject;
  while (o != nullptr) {
    // Read before the node is freed, as it cannot be read afterwards.
    LocationObject* next = o->Next;
    std::free(o->Name);
    std::free(o);
    o = next;
  }
  // With both ends null, the group can take new objects or be freed again without touching the old
  // nodes.
  location->FirstObject = nullptr;
  location->LastObject = nullptr;
}

int RemoveLocationObjects(ScanLocation* location, std::uint8_t mask) {
  if (location == nullptr) return 0;
  int removed = 0;
  // Points at the link that leads to the current node, so removing the first object needs no
  // special case. After a removal it stays put, because it already leads to the next node.
  LocationObject** link = &location->FirstObject;
  LocationObject* last = nullptr;
  while (*link != nullptr) {
    LocationObject* o = *link;
    if ((o->Flags & mask) != 0) {
      *link = o->Next;
      std::free(o->Name);
      std::free(o);
      ++removed;
    } else {
      last = o;
      link = &o->Next;
    }
  }
  // The last kept node becomes the tail, or null if none is left; AddTypedObject would otherwise
  // append to a freed node.
  location->LastObject = last;
  return removed;
}

// Frees one group and does not follow or repair links, so a group in a list must be unlinked
// first. The record itself must come from the heap.
void FreeLocation(ScanLocation* location) {
  if (location == nullptr) return;
  FreeLocationObjects(location);
  std::free(location->Names);
  std::free(location->UserMask);
  std::free(location->ExcludeMask);
  std::free(location->ExcludeDir);
  std::free(location);
}

// The caller's head pointer is passed by value and must not be used afterwards.
void FreeLocationList(ScanLocation* groups) {
  while (groups != nullptr) {
    ScanLocation* next = groups->Next;
    FreeLocation(groups);
    groups = next;
  }
}
