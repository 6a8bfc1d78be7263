// Location groups of a profile (ScanLocation) and their object lists (LocationObject). Texts and
// nodes live on the C heap; a group owns its Names, UserMask, ExcludeMask and ExcludeDir texts and
// its object nodes with their names.
#pragma once

#include <cstddef>
#include <cstdint>

// LocationObject flags.
constexpr std::uint8_t kObjectSelected = 1;
constexpr std::uint8_t kObjectExcluded = 2;
constexpr std::uint8_t kObjectWriterMark = 0x80;  // transient mark of the profile writer

// LocationObject device classes.
constexpr std::uint32_t kDevicePlain = 0;
constexpr std::uint32_t kDeviceFloppy = 48;
constexpr std::uint32_t kDeviceFloppyAlt = 64;
constexpr std::uint32_t kDeviceHardDisk = 80;
constexpr std::uint32_t kDeviceCd = 96;
constexpr std::uint32_t kDeviceNetwork = 112;

// ScanLocation link flags.
constexpr std::uint8_t kLinkSymlinksMask = 3;  // bits 0-1: the Symlinks mode, 0 to 3
constexpr std::uint8_t kLinkCrossFs = 4;       // cross into other file systems

// Room of the mounted-device name that the scanner's device check fills.
constexpr std::size_t kMountedDeviceSize = 51;

struct LocationObject {
  char* Name;                       // owned
  char Device[kMountedDeviceSize];  // mounted-device name; empty in a new node
  std::uint32_t DeviceClass;
  std::uint8_t Flags;
  LocationObject* Next;
};

struct ScanLocation {
  char* Names;  // owned; the raw object list as read from a profile
  LocationObject* FirstObject;
  LocationObject* LastObject;
  std::uint8_t Memory;
  std::uint8_t Sectors;
  std::uint8_t Files;
  std::uint8_t Packed;
  std::uint8_t Archives;
  std::uint8_t SelfExtArchives;
  std::uint8_t MailBases;
  std::uint8_t MailPlain;
  std::uint8_t Embedded;
  std::uint8_t FileMask;  // 0 to 3
  char* UserMask;         // owned
  std::uint8_t ExcludeFiles;
  char* ExcludeMask;  // owned
  char* ExcludeDir;   // owned
  std::uint8_t
      InfectedAction;  // low nibble: the action; high nibble: derived from IfDisinfImpossible
  std::uint8_t BackupInfected;
  std::uint8_t IfDisinfImpossible;  // 0 to 3
  std::uint8_t Warnings;
  std::uint8_t CodeAnalyser;
  std::uint8_t RedundantScan;
  std::uint8_t SubDirectories;
  std::uint8_t LinkFlags;  // kLinkSymlinksMask, kLinkCrossFs
  ScanLocation* Next;
};

// Sets every setting of `location` to its default (freeing its Names and objects; the next link is
// kept). With null, allocates a zeroed record first. Returns the record, or null when memory runs
// out (an allocated record is then freed; a given one is left with null texts).
[[nodiscard]] ScanLocation* InitLocation(ScanLocation* location);

// Replaces `destination` (a record from InitLocation, CopyLocation or zero-filled) by the settings
// of `source`: no Names, no objects, next null, fresh copies of the mask texts, InfectedAction
// rebuilt from source's low nibble and IfDisinfImpossible. The destination's old texts and objects
// are freed. Returns 0; 1 when either record is null; 2 when memory runs out (texts left null).
[[nodiscard]] int CopyLocation(ScanLocation* destination, const ScanLocation* source);

// Links `location` at the end of the group list `*groups` (it becomes the head of an empty list)
// and clears its next link. Returns 0.
int AppendLocation(ScanLocation** groups, ScanLocation* location);

// Returns 1 when both records carry the same scan settings (objects and Names not compared), 0 when
// they differ or either is null.
[[nodiscard]] int CompareLocation(const ScanLocation* a, const ScanLocation* b);

// Adds an object to the group. An object of the same name and class already there takes the flags
// (result 1) unless one of them is already set (result 0, nothing changes); otherwise a new node is
// appended (result 1). Returns -1 when memory runs out or an argument is null.
int AddTypedObject(ScanLocation* location, const char* name, std::uint32_t device_class,
                   std::uint8_t flags);

// AddTypedObject with the plain device class.
int AddObject(ScanLocation* location, const char* name, std::uint8_t flags);

// In every group of the list, every selected object gets flags = value.
void SetSelectedObjectFlags(ScanLocation* groups, std::uint8_t value);

// Number of objects of the group whose flags share a bit with `mask`.
[[nodiscard]] int CountLocationObjects(const ScanLocation* location, std::uint8_t mask);

// Sum of CountLocationObjects over the group list.
[[nodiscard]] int CountProfileObjects(const ScanLocation* groups, std::uint8_t mask);

// In every group of the list, every object of the selected classes gets flags = value: selector 1
// floppies (48, 64), 2 hard disks and CDs (80, 96), 3 network (112); others match nothing.
void SetObjectFlagsByClass(ScanLocation* groups, int selector, std::uint8_t value);

// The high-nibble code of an IfDisinfImpossible value: 0 gives 0x10, 3 gives 0x20, 2 gives 0x40,
// anything else 0.
[[nodiscard]] std::uint8_t DisinfImpossibleCode(std::uint8_t if_disinf_impossible);

// Keeps the low nibble of InfectedAction and ORs in the code of IfDisinfImpossible.
void DeriveInfectedAction(ScanLocation* location);

// Frees the group's object nodes and their names.
void FreeLocationObjects(ScanLocation* location);

// Unlinks and frees every object of the group whose flags share a bit with `mask`; the others keep
// their order. Returns the number removed.
int RemoveLocationObjects(ScanLocation* location, std::uint8_t mask);

// Frees a group with its texts and objects (not the groups linked after it).
void FreeLocation(ScanLocation* location);

// Frees a whole group list.
void FreeLocationList(ScanLocation* groups);
