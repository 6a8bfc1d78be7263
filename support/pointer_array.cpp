/*
 * Keeps a growable array of untyped pointers in one block obtained from a replaceable allocator
 * pair. Changes of the count that need room go through Resize, which sets newly exposed slots to
 * null; Add, PutGrow, Insert, InsertAll and Assign build on it. Only the slot block is owned: the
 * items pointed to are not freed here. Blocks are released through the pair set at that moment, so
 * the pair may be swapped only while no live block came from an incompatible one.
 */
#include "support/pointer_array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

PointerArrayAllocator g_allocator{DefaultAlloc, DefaultFree};

constexpr std::int32_t kMaxAutoStep = 1024;
// The largest count whose storage size still fits in a size_t and in the signed count.
constexpr std::int64_t kMaxSlots = static_cast<std::int64_t>(SIZE_MAX / sizeof(void*)) < INT32_MAX
                                       ? static_cast<std::int64_t>(SIZE_MAX / sizeof(void*))
                                       : INT32_MAX;

// The limit check comes before the multiplication, so the byte count cannot wrap. A count of 0
// gives null as well, so callers deal with an empty array beforehand.
void** AllocSlots(std::int64_t n) {
  if (n <= 0 || n > kMaxSlots) return nullptr;
  return static_cast<void**>(g_allocator.alloc(static_cast<std::size_t>(n) * sizeof(void*)));
}

void NullSlots(void** slots, std::int32_t from, std::int32_t to) {
  for (std::int32_t i = from; i < to; ++i) slots[i] = nullptr;
}

}  // namespace

// malloc(0) may return null, which callers would take for a lack of memory, so one byte is
// requested instead.
void* DefaultAlloc(std::size_t byte_count) { return std::malloc(byte_count == 0 ? 1 : byte_count); }

void DefaultFree(void* block) { std::free(block); }

// A null member falls back to its own default, and the old pair is returned so that a caller can
// put it back later.
PointerArrayAllocator SetPointerArrayAllocator(PointerArrayAllocator allocator) {
  PointerArrayAllocator previous = g_allocator;
  g_allocator.alloc = allocator.alloc != nullptr ? allocator.alloc : DefaultAlloc;
  g_allocator.free = allocator.free != nullptr ? allocator.free : DefaultFree;
  return previous;
}

PointerArrayAllocator CurrentPointerArrayAllocator() { return g_allocator; }

PointerArray::~PointerArray() { FreeStorage(); }

PointerArray::PointerArray(PointerArray&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      grow_step_(other.grow_step_) {}

PointerArray& PointerArray::operator=(PointerArray&& other) noexcept {
  // Without this test a self-move would free the storage and lose the items.
  if (this != &other) {
    FreeStorage();
    items_ = std::exchange(other.items_, nullptr);
    count_ = std::exchange(other.count_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    grow_step_ = other.grow_step_;
  }
  return *this;
}

void PointerArray::FreeStorage() {
  if (items_ != nullptr) g_allocator.free(items_);
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

// Bit 0 of `flags` also ends the object itself and frees its memory through the allocator, so it
// fits only objects made by NewPointerArray, and the pointer is dead afterwards. Without it the
// array stays usable and empty.
void PointerArray::Destroy(int flags) {
  FreeStorage();
  if ((flags & 1) != 0) {
    this->~PointerArray();
    g_allocator.free(this);
  }
}

bool PointerArray::Resize(std::int32_t new_count, std::int32_t grow_step) {
  // -1 keeps the present step; another value is stored even if the new count is then refused.
  if (grow_step != -1) grow_step_ = grow_step;
  if (new_count < 0 || new_count > kMaxSlots) return false;
  if (new_count == 0) {
    FreeStorage();
    return true;
  }
  if (items_ == nullptr) {
    void** slots = AllocSlots(new_count);
    if (slots == nullptr) return false;
    NullSlots(slots, 0, new_count);
    items_ = slots;
    count_ = new_count;
    capacity_ = new_count;
    return true;
  }
  if (new_count <= capacity_) {
    // Shrinking leaves old pointers beyond the count, and a grown block has unset slots there, so
    // slots are cleared when they come back into use.
    if (new_count > count_) NullSlots(items_, count_, new_count);
    count_ = new_count;
    return true;
  }
  // The automatic step follows the count before the growth: 4 slots below 32 items, then an
  // eighth of the count, never more than 1024 at a time.
  std::int64_t step = grow_step_;
  if (step == 0) {
    step = count_ >= 32 ? count_ / 8 : 4;
    if (step > kMaxAutoStep) step = kMaxAutoStep;
  }
  std::int64_t new_capacity = static_cast<std::int64_t>(capacity_) + step;
  // The step is a minimum: going from 4 full slots to 50 with a step of 4 would give 8, so the
  // capacity is raised to 50.
  if (new_capacity < new_count) new_capacity = new_count;
  if (new_capacity > kMaxSlots) new_capacity = kMaxSlots;
  void** slots = AllocSlots(new_capacity);
  // Nothing has been changed yet, so a failed allocation leaves the old items, count and capacity
  // in force.
  if (slots == nullptr) return false;
  std::memcpy(slots, items_, static_cast<std::size_t>(count_) * sizeof(void*));
  NullSlots(slots, count_, new_count);
  g_allocator.free(items_);
  items_ = slots;
  count_ = new_count;
  capacity_ = static_cast<std::int32_t>(new_capacity);
  return true;
}

void PointerArray::Clear() { FreeStorage(); }

bool PointerArray::Compact() {
  if (capacity_ == count_) return true;
  // Handled apart because AllocSlots refuses a count of 0 and that would look like a failure.
  if (count_ == 0) {
    FreeStorage();
    return true;
  }
  void** slots = AllocSlots(count_);
  if (slots == nullptr) return false;
  std::memcpy(slots, items_, static_cast<std::size_t>(count_) * sizeof(void*));
  g_allocator.free(items_);
  items_ = slots;
  capacity_ = count_;
  return true;
}

std::int32_t PointerArray::Add(void* item) {
  std::int32_t index = count_;
  if (!PutGrow(index, item)) return -1;
  return index;
}

// An index past the end grows the array and leaves null in between: index 5 on 2 items gives a
// count of 6 with slots 2 to 4 null.
bool PointerArray::PutGrow(std::int32_t index, void* item) {
  if (index < 0) return false;
  if (index >= count_ && !Resize(index + 1)) return false;
  items_[index] = item;
  return true;
}

bool PointerArray::Insert(std::int32_t index, void* item, std::int32_t n) {
  if (index < 0) return false;
  if (n <= 0) return true;
  std::int32_t old_count = count_;
  // Past the end the gap counts too: 3 items, index 5 and n 2 give a count of 7. The sum is made
  // in 64 bits so it can be checked before narrowing.
  std::int64_t target = index < old_count ? static_cast<std::int64_t>(old_count) + n
                                          : static_cast<std::int64_t>(index) + n;
  if (target > kMaxSlots) return false;
  if (!Resize(static_cast<std::int32_t>(target))) return false;
  if (index < old_count) {
    // The ranges can overlap, hence memmove; it runs after Resize because `items_` may have moved.
    std::memmove(items_ + index + n, items_ + index,
                 static_cast<std::size_t>(old_count - index) * sizeof(void*));
  }
  for (std::int32_t i = 0; i < n; ++i) items_[index + i] = item;
  return true;
}

std::int32_t PointerArray::InsertAll(std::int32_t index, const PointerArray& other) {
  std::int32_t n = other.count_;
  if (n <= 0) return 0;
  if (index < 0) return -1;
  if (!Insert(index, nullptr, n)) return -1;
  // `other` may be this array: its item i now sits at i, or at i + n when it was moved up.
  for (std::int32_t i = 0; i < n; ++i) {
    // With [a, b, c] inserted into itself at 1, b and c have moved to 4 and 5, so item 1 is read
    // from 4 while a is still read from 0.
    std::int32_t from = (&other == this && i >= index) ? i + n : i;
    items_[index + i] = other.items_[from];
  }
  return n;
}

void PointerArray::Remove(std::int32_t index, std::int32_t n) {
  if (index < 0 || n <= 0 || index >= count_) return;
  // Clipped by subtraction, since index + n could overflow for a large n.
  if (n > count_ - index) n = count_ - index;
  std::memmove(items_ + index, items_ + index + n,
               static_cast<std::size_t>(count_ - index - n) * sizeof(void*));
  count_ -= n;
}

std::int32_t PointerArray::AppendAll(const PointerArray& other) {
  std::int32_t first = count_;
  if (InsertAll(first, other) < 0) return -1;
  return first;
}

// Resize comes first, so a failure keeps the old items. An empty source frees the storage, and the
// copy is skipped because no block exists then.
bool PointerArray::Assign(const PointerArray& other) {
  if (&other == this) return true;
  if (!Resize(other.count_)) return false;
  if (other.count_ > 0) {
    std::memcpy(items_, other.items_, static_cast<std::size_t>(other.count_) * sizeof(void*));
  }
  return true;
}

// The object lives in a block from the allocator, so it must be released with Destroy and bit 0
// set, not with delete.
PointerArray* NewPointerArray() {
  void* block = g_allocator.alloc(sizeof(PointerArray));
  if (block == nullptr) return nullptr;
  return new (block) PointerArray();
}
