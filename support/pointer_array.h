// PointerArray: the growable array of untyped pointers used throughout the system.
#pragma once

#include <cstddef>
#include <cstdint>

// The allocation pair behind every PointerArray (its storage and the objects of NewPointerArray).
// The default pair uses the C heap; the engine installs its own pair at start-up, before any array
// holds storage, since a block must go back to the pair that handed it out.
using PointerArrayAllocFn = void* (*)(std::size_t byte_count);
using PointerArrayFreeFn = void (*)(void* block);

struct PointerArrayAllocator {
  PointerArrayAllocFn alloc;
  PointerArrayFreeFn free;
};

// The C-heap pair (malloc/free); null on failure, freeing null does nothing.
void* DefaultAlloc(std::size_t byte_count);
void DefaultFree(void* block);

// Installs `allocator` (a null member selects the default one) and returns the pair it replaces.
PointerArrayAllocator SetPointerArrayAllocator(PointerArrayAllocator allocator);
// The pair in use.
PointerArrayAllocator CurrentPointerArrayAllocator();

// An array of untyped pointers that grows by a step chosen from its size. It does not own what its
// items point to. Every operation that may allocate reports a failed allocation through its result
// and then leaves the array exactly as it was.
class PointerArray {
 public:
  PointerArray() = default;
  ~PointerArray();
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;
  PointerArray(PointerArray&& other) noexcept;
  PointerArray& operator=(PointerArray&& other) noexcept;

  // Frees the storage; with bit 0 of `flags` also the object itself, which must then come from
  // NewPointerArray.
  void Destroy(int flags);

  // Sets the count to `new_count` (new slots null); a `grow_step` other than -1 is stored first
  // (0: automatic). Returns false, changing nothing but the grow step, when `new_count` is negative
  // or the storage cannot be allocated.
  [[nodiscard]] bool Resize(std::int32_t new_count, std::int32_t grow_step = -1);
  // Removes every item and frees the storage.
  void Clear();
  // Makes the capacity equal to the count. Returns false (array unchanged, still valid) when the
  // smaller block cannot be allocated.
  bool Compact();

  // Appends `item`; returns its index, or -1 when the array could not grow.
  [[nodiscard]] std::int32_t Add(void* item);
  // Stores `item` at `index`, growing the array to index + 1 items (new slots null) when needed.
  // Returns false when `index` is negative or the array could not grow.
  [[nodiscard]] bool PutGrow(std::int32_t index, void* item);
  // Stores `item` at `index` (0 <= index < Count(); not checked).
  void Put(std::int32_t index, void* item) { items_[index] = item; }
  // The item at `index` (not checked).
  void* Get(std::int32_t index) const { return items_[index]; }
  void* operator[](std::int32_t index) const { return items_[index]; }
  void*& operator[](std::int32_t index) { return items_[index]; }
  // The address of the slot at `index` (not checked).
  void** Slot(std::int32_t index) { return &items_[index]; }
  // The storage; null when the array holds no storage.
  void** Items() const { return items_; }
  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return capacity_; }
  std::int32_t GrowStep() const { return grow_step_; }
  std::int32_t LastIndex() const { return count_ - 1; }

  // Inserts `n` copies of `item` at `index`; past the end the array first grows to `index` items
  // (new slots null). Returns false (array unchanged) when `index` is negative or the array could
  // not grow; `n` of 0 or less inserts nothing and succeeds.
  [[nodiscard]] bool Insert(std::int32_t index, void* item, std::int32_t n = 1);
  // Inserts all items of `other` (which may be this array) at `index`, in their order. Returns the
  // number inserted; 0 or less means nothing was done (-1: bad index or no memory).
  [[nodiscard]] std::int32_t InsertAll(std::int32_t index, const PointerArray& other);
  // Removes `n` items at `index`; later items move down, the capacity stays. A range reaching past
  // the end is cut at the end; a negative index or count removes nothing.
  void Remove(std::int32_t index, std::int32_t n = 1);
  // Appends all items of `other`; returns the index of the first appended item, -1 on no memory.
  [[nodiscard]] std::int32_t AppendAll(const PointerArray& other);
  // Makes this array an item-by-item copy of `other`. Returns false (array unchanged) on no memory.
  [[nodiscard]] bool Assign(const PointerArray& other);

 private:
  void FreeStorage();

  void** items_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  std::int32_t grow_step_ = 0;
};

static_assert(sizeof(void*) != 4 || sizeof(PointerArray) == 16,
              "PointerArray is four 32-bit fields");

// Allocates an empty array object from the installed allocator; null when it cannot.
[[nodiscard]] PointerArray* NewPointerArray();
