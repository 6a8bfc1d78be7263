#include "signature/vendor_keys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "signature/file_calls.h"
#include "signature/signed_file.h"
#include "signature/tree_file.h"

namespace {

bool SetHeapAllocators() {
  return SetTreeAllocators(std::malloc, std::free) == 1 &&
         SetTreeNodeAllocators(std::malloc, std::free) == 1;
}

// Copies the key blocks of a loaded tree into `list` (which is empty).
void CopyKeys(TreeNode* root, VendorKeyList* list) {
  if (TreeNodeId(root, nullptr) != kVendorRootId) return;
  const uint32_t path[] = {kVendorKeysId, 0};
  TreeProperty* array = FindTreeProperty(root, path, 0);
  if (array == nullptr || (array->id & kTreeArrayBit) == 0 ||
      TreeIdType(array->id) != kTreeTypeBlock) {
    return;
  }
  size_t n = TreeArrayLength(array);
  // No keys means no table: a table with the count 0 would make every check fail.
  if (n == 0) return;
  auto* keys = static_cast<KeyBlock*>(std::calloc(n, sizeof(KeyBlock)));
  if (keys == nullptr) return;
  int stored = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t size = GetTreeArrayElement(array, i, nullptr, 0);
    if (size == 0) continue;
    void* copy = std::malloc(size);
    if (copy == nullptr) break;
    if (GetTreeArrayElement(array, i, copy, size) != size) {
      std::free(copy);
      continue;
    }
    keys[stored].data = copy;
    keys[stored].size = static_cast<uint32_t>(size);
    ++stored;
  }
  if (stored == 0) {
    std::free(keys);
    return;
  }
  list->keys = keys;
  list->count = stored;
}

// Largest key list file taken (65535 records of at most 396 bytes fit well below it).
constexpr uint32_t kMaxVendorFileSize = 32u << 20;

// The file's bytes, read once through FileCalls so that the bytes checked are the bytes loaded.
// Returns a malloc'ed buffer (null on failure) and its size in *size.
uint8_t* ReadWholeFile(const char* path, uint32_t* size) {
  FileHandle handle = FileOpen(path, kFileAccessRead, 1, nullptr, kFileOpenExisting, 0, kNoFile);
  if (handle == kNoFile) return nullptr;
  uint32_t high = 0;
  uint32_t length = FileSize(handle, &high);
  uint8_t* data = nullptr;
  if (high == 0 && length > 0 && length <= kMaxVendorFileSize) {
    data = static_cast<uint8_t*>(std::malloc(length));
    uint32_t done = 0;
    if (data != nullptr &&
        (FileRead(handle, data, length, &done, nullptr) == 0 || done != length)) {
      std::free(data);
      data = nullptr;
    }
  }
  (void)FileClose(handle);
  *size = length;
  return data;
}

// Reads the file and checks its signature with the built-in key alone. Returns the bytes (to be
// freed) and the length of the signed data, or null.
uint8_t* ReadSignedFile(const char* path, uint64_t* signed_length) {
  uint32_t size = 0;
  uint8_t* data = ReadWholeFile(path, &size);
  if (data == nullptr) return nullptr;
  if (size > static_cast<uint32_t>(INT32_MAX) ||
      CheckSignatureStream(nullptr, 0, data, static_cast<int>(size), signed_length, 1, nullptr, 0,
                           0) != 0) {
    std::free(data);
    return nullptr;
  }
  return data;
}

}  // namespace

VendorKeyList& ProgramVendorKeys() {
  static VendorKeyList list;
  return list;
}

void FreeVendorKeyList(VendorKeyList* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->count; ++i) std::free(const_cast<void*>(list->keys[i].data));
  std::free(list->keys);
  list->keys = nullptr;
  list->count = 0;
}

int LoadVendorKeyList(VendorKeyList* list, const char* path, VendorLoadOrder order) {
  if (list == nullptr) return 0;
  uint8_t* data = nullptr;
  uint64_t signed_length = 0;
  if (order == VendorLoadOrder::kKeepPrevious) {
    if (!SetHeapAllocators() || path == nullptr) return 0;
    data = ReadSignedFile(path, &signed_length);
    if (data == nullptr) return 0;
    FreeVendorKeyList(list);
  } else {
    FreeVendorKeyList(list);
    if (path == nullptr) {
      (void)SetHeapAllocators();
      return 0;
    }
    data = ReadSignedFile(path, &signed_length);
    if (data == nullptr) return 0;
    if (!SetHeapAllocators()) {
      std::free(data);
      return 0;
    }
  }
  // Only the signed data is loaded, never the signature lines after it.
  TreeNode* root = nullptr;
  if (LoadTreeBuffer(data, static_cast<size_t>(signed_length), &root) == 1 && root != nullptr) {
    CopyKeys(root, list);
    (void)FreeTreeNode(root, nullptr);
  }
  std::free(data);
  return 0;
}

int LoadVendorKeys(const char* path) {
  return LoadVendorKeyList(&ProgramVendorKeys(), path, VendorLoadOrder::kReplace);
}

int LoadVendorKeysKeepPrevious(const char* path) {
  return LoadVendorKeyList(&ProgramVendorKeys(), path, VendorLoadOrder::kKeepPrevious);
}

void FreeVendorKeys() { FreeVendorKeyList(&ProgramVendorKeys()); }
