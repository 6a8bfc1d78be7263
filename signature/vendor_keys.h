// The vendor key list: public keys besides the built-in one, read from the signed tree file
// TEZ.VND (root id 0x1080004; its child 0x6a080009 holds as its own value an array of blocks,
// one key record per block) and handed to every signature check of base files.
#pragma once

#include "signature/key_record.h"

constexpr uint32_t kVendorRootId = 0x1080004;
constexpr uint32_t kVendorKeysId = 0x6a080009;

// Heap copies of the key blocks. An empty list has no table and the count 0; a loaded list
// always holds at least one key.
struct VendorKeyList {
  KeyBlock* keys = nullptr;
  int count = 0;
};

// How a load treats the list it replaces.
enum class VendorLoadOrder {
  kReplace,       // free the old list first; any failure leaves an empty list
  kKeepPrevious,  // without a path or a valid signature the old list stays
};

// The program's list.
VendorKeyList& ProgramVendorKeys();

// Replaces the program's list with the keys of the file `path` (kReplace order). Without a path
// only the data-tree allocators are set. Returns 0 whatever happens; what was loaded is in the
// list. The file must verify with the built-in key alone.
int LoadVendorKeys(const char* path);
// The same with the kKeepPrevious order (the installer and the updater).
int LoadVendorKeysKeepPrevious(const char* path);
// Frees the program's list and leaves it empty.
void FreeVendorKeys();

// The same operations on a given list.
int LoadVendorKeyList(VendorKeyList* list, const char* path, VendorLoadOrder order);
void FreeVendorKeyList(VendorKeyList* list);
