/*
 * Checks PointerArray through its public calls, with tables of cases where one operation has
 * several edge cases. P turns a number into an item and ItemsOf copies the array into a vector, so
 * that expected and actual content meet in the same form. Tests of failure and ownership install a
 * counting allocator for their scope: its budget decides which allocation fails, its live-block
 * count shows whether storage came back. Both are globals that a new scope resets, so two scopes
 * must not overlap.
 */
#include "support/pointer_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Items are small distinct fake pointers; the array never dereferences them.
void* P(std::uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

std::vector<void*> ItemsOf(const PointerArray& a) {
  std::vector<void*> out;
  for (std::int32_t i = 0; i < a.Count(); ++i) out.push_back(a.Get(i));
  return out;
}

// A failed ASSERT here leaves only Fill, not the calling test, which then goes on with fewer
// items.
void Fill(PointerArray& a, std::initializer_list<std::uintptr_t> items) {
  for (auto n : items) ASSERT_GE(a.Add(P(n)), 0);
}

// An allocator that fails once `budget` allocations have been made.
int g_budget = 0;
// Goes up with a successful allocation and down with a freed non-null block, so 0 after the arrays
// are gone means that each block came back.
int g_live_blocks = 0;
void* CountingAlloc(std::size_t n) {
  if (g_budget <= 0) return nullptr;
  --g_budget;
  ++g_live_blocks;
  return DefaultAlloc(n);
}
// Freeing null must not lower the count, since no allocation raised it.
void CountingFree(void* p) {
  if (p != nullptr) --g_live_blocks;
  DefaultFree(p);
}

// Arrays that allocate inside the scope must give up their storage before it ends; otherwise their
// blocks would go to the restored pair, not to the one that handed them out.
class AllocatorScope {
 public:
  explicit AllocatorScope(int budget) {
    g_budget = budget;
    g_live_blocks = 0;
    previous_ = SetPointerArrayAllocator({CountingAlloc, CountingFree});
  }
  ~AllocatorScope() { SetPointerArrayAllocator(previous_); }

 private:
  PointerArrayAllocator previous_;
};

TEST(PointerArrayTest, NewArrayIsEmpty) {
  PointerArray a;
  EXPECT_EQ(a.Items(), nullptr);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.GrowStep(), 0);
  EXPECT_EQ(a.LastIndex(), -1);
}

// The table fits a step of an eighth of the count, rounded down and at least 4: 37 + 4 = 41, 41 +
// 5 = 46, 91 + 11 = 102. The first block is the exception, with just the one slot asked for.
TEST(PointerArrayTest, AutomaticGrowthSequence) {
  const std::vector<std::int32_t> want = {1,  5,  9,  13, 17, 21, 25, 29, 33, 37,
                                          41, 46, 51, 57, 64, 72, 81, 91, 102};
  PointerArray a;
  std::vector<std::int32_t> got;
  for (std::uintptr_t i = 0; i < 100; ++i) {
    ASSERT_EQ(a.Add(P(i + 1)), static_cast<std::int32_t>(i));
    if (got.empty() || got.back() != a.Capacity()) got.push_back(a.Capacity());
  }
  EXPECT_EQ(got, want);
  for (std::int32_t i = 0; i < 100; ++i) ASSERT_EQ(a[i], P(i + 1)) << "item " << i;
}

// An eighth of 16000 would be 2000, so the cap decides the step. Resize on an empty array
// allocates exactly 16000 slots, which leaves none free and makes the next Add grow.
TEST(PointerArrayTest, AutomaticStepCappedAt1024) {
  PointerArray a;
  ASSERT_TRUE(a.Resize(16000));
  ASSERT_EQ(a.Capacity(), 16000);
  ASSERT_GE(a.Add(P(1)), 0);
  EXPECT_EQ(a.Capacity(), 16000 + 1024);
  EXPECT_EQ(a.Count(), 16001);
}

TEST(PointerArrayTest, FixedGrowStep) {
  PointerArray a;
  // The first block has exactly 1 slot despite the step of 10; the request for 2 then gets 1 + 10
  // = 11.
  ASSERT_TRUE(a.Resize(1, 10));
  ASSERT_TRUE(a.Resize(2));
  EXPECT_EQ(a.Capacity(), 11);
  EXPECT_EQ(a.GrowStep(), 10);
  // A request larger than capacity + step gets exactly what it asks.
  ASSERT_TRUE(a.Resize(50));
  EXPECT_EQ(a.Capacity(), 50);
}

TEST(PointerArrayTest, ResizeOnEmptyGivesNullItems) {
  PointerArray a;
  ASSERT_TRUE(a.Resize(10));
  EXPECT_EQ(a.Capacity(), 10);
  EXPECT_EQ(a.Count(), 10);
  for (std::int32_t i = 0; i < 10; ++i) EXPECT_EQ(a[i], nullptr) << "item " << i;
}

TEST(PointerArrayTest, ResizeShrinkThenGrowNullsSlots) {
  PointerArray a;
  Fill(a, {1, 2, 3, 4});
  // Slots 1 to 3 held items 2, 3 and 4 until here; growing back must show null there, not the old
  // pointers.
  ASSERT_TRUE(a.Resize(1));
  ASSERT_TRUE(a.Resize(4));
  EXPECT_EQ(ItemsOf(a), (std::vector<void*>{P(1), nullptr, nullptr, nullptr}));
  a.Clear();
  EXPECT_EQ(a.Items(), nullptr);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_FALSE(a.Resize(-1));
}

TEST(PointerArrayTest, PutGrowPastEnd) {
  PointerArray a;
  ASSERT_TRUE(a.PutGrow(5, P(9)));
  EXPECT_EQ(a.Count(), 6);
  EXPECT_EQ(ItemsOf(a), (std::vector<void*>{nullptr, nullptr, nullptr, nullptr, nullptr, P(9)}));
  ASSERT_TRUE(a.PutGrow(2, P(7)));
  EXPECT_EQ(a.Count(), 6);
  EXPECT_EQ(a.Get(2), P(7));
  EXPECT_FALSE(a.PutGrow(-1, P(1)));
  a.Put(0, P(3));
  *a.Slot(1) = P(4);
  a[3] = P(5);
  EXPECT_EQ(ItemsOf(a), (std::vector<void*>{P(3), P(4), P(7), P(5), nullptr, P(9)}));
  EXPECT_EQ(a.Items()[1], P(4));
}

// In "past end" index 4 lies beyond the two items, so slots 2 and 3 become null before the two
// copies follow: 4 + 2 = 6 items.
TEST(PointerArrayTest, InsertCases) {
  struct Case {
    const char* name;
    std::vector<std::uintptr_t> start;
    std::int32_t index;
    std::int32_t n;
    std::vector<std::uintptr_t> want;  // 0 stands for a null slot
  };
  const Case cases[] = {
      {"middle", {1, 2, 3}, 1, 2, {1, 9, 9, 2, 3}}, {"front", {1, 2, 3}, 0, 1, {9, 1, 2, 3}},
      {"at end", {1, 2, 3}, 3, 1, {1, 2, 3, 9}},    {"past end", {1, 2}, 4, 2, {1, 2, 0, 0, 9, 9}},
      {"empty array", {}, 0, 3, {9, 9, 9}},         {"zero count", {1, 2}, 1, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerArray a;
    for (auto v : c.start) ASSERT_GE(a.Add(P(v)), 0);
    ASSERT_TRUE(a.Insert(c.index, P(9), c.n));
    std::vector<void*> want;
    for (auto v : c.want) want.push_back(v == 0 ? nullptr : P(v));
    EXPECT_EQ(ItemsOf(a), want);
  }
  PointerArray a;
  EXPECT_FALSE(a.Insert(-1, P(1), 1));
}

// Remove returns nothing, so a refused range shows only as unchanged content.
TEST(PointerArrayTest, RemoveCases) {
  struct Case {
    const char* name;
    std::int32_t index;
    std::int32_t n;
    std::vector<std::uintptr_t> want;
  };
  const Case cases[] = {
      {"front two", 0, 2, {3}},
      {"middle", 1, 1, {1, 3}},
      {"past end is cut", 1, 10, {1}},
      {"index out of range", 3, 1, {1, 2, 3}},
      {"negative index", -1, 1, {1, 2, 3}},
      {"zero count", 0, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerArray a;
    Fill(a, {1, 2, 3});
    std::int32_t capacity = a.Capacity();
    a.Remove(c.index, c.n);
    std::vector<void*> want;
    for (auto v : c.want) want.push_back(P(v));
    EXPECT_EQ(ItemsOf(a), want);
    EXPECT_EQ(a.Capacity(), capacity);
  }
}

TEST(PointerArrayTest, Compact) {
  PointerArray a;
  ASSERT_TRUE(a.Resize(9));
  ASSERT_TRUE(a.Resize(3));
  a.Put(0, P(1));
  a.Put(2, P(3));
  ASSERT_TRUE(a.Compact());
  EXPECT_EQ(a.Capacity(), 3);
  EXPECT_EQ(ItemsOf(a), (std::vector<void*>{P(1), nullptr, P(3)}));

  // An empty array that still has storage: compacting to 0 items must free the block and leave
  // null.
  PointerArray b;
  ASSERT_TRUE(b.Resize(4));
  b.Remove(0, 4);
  ASSERT_NE(b.Items(), nullptr);
  ASSERT_TRUE(b.Compact());
  EXPECT_EQ(b.Items(), nullptr);
  EXPECT_EQ(b.Capacity(), 0);
}

TEST(PointerArrayTest, InsertAllAppendAllAssign) {
  PointerArray empty;
  PointerArray a;
  Fill(a, {1, 2, 3});
  EXPECT_EQ(a.InsertAll(1, empty), 0);
  EXPECT_EQ(ItemsOf(a), (std::vector<void*>{P(1), P(2), P(3)}));

  PointerArray b;
  Fill(b, {7, 8});
  // InsertAll returns how many items went in, AppendAll the index where they start: with 3 + 2 = 5
  // items the append begins at 5, and appending nothing to 7 items gives 7, not an error.
  EXPECT_EQ(a.InsertAll(1, b), 2);
  EXPECT_EQ(ItemsOf(a), (std::vector<void*>{P(1), P(7), P(8), P(2), P(3)}));
  EXPECT_EQ(a.AppendAll(b), 5);
  EXPECT_EQ(ItemsOf(a), (std::vector<void*>{P(1), P(7), P(8), P(2), P(3), P(7), P(8)}));
  EXPECT_EQ(a.AppendAll(empty), 7);

  ASSERT_TRUE(b.Assign(a));
  EXPECT_EQ(ItemsOf(b), ItemsOf(a));
  ASSERT_TRUE(b.Assign(empty));
  EXPECT_EQ(b.Count(), 0);
}

// The source shifts while it is read. Inserting at index 1 moves 2 and 3 to slots 4 and 5, so a
// copy that simply read on from slot 1 would meet its own output. In "past end" the null in slot 3
// is not counted in the result.
TEST(PointerArrayTest, InsertAllOfItself) {
  struct Case {
    const char* name;
    std::int32_t index;
    std::vector<std::uintptr_t> want;
  };
  const Case cases[] = {
      {"front", 0, {1, 2, 3, 1, 2, 3}},
      {"middle", 1, {1, 1, 2, 3, 2, 3}},
      {"end", 3, {1, 2, 3, 1, 2, 3}},
      {"past end", 4, {1, 2, 3, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerArray a;
    Fill(a, {1, 2, 3});
    ASSERT_EQ(a.InsertAll(c.index, a), 3);
    std::vector<void*> want;
    for (auto v : c.want) want.push_back(v == 0 ? nullptr : P(v));
    EXPECT_EQ(ItemsOf(a), want);
  }
}

TEST(PointerArrayTest, FailedAllocationLeavesArrayIntact) {
  AllocatorScope scope(1);  // only the first block succeeds
  {
    // The inner block destroys both arrays before the live blocks are counted below it.
    PointerArray a;
    ASSERT_EQ(a.Add(P(1)), 0);
    EXPECT_EQ(a.Capacity(), 1);
    void** storage = a.Items();

    // The only slot is taken, so this call and the next three each need a new block and are
    // refused.
    EXPECT_EQ(a.Add(P(2)), -1);
    EXPECT_FALSE(a.PutGrow(4, P(2)));
    EXPECT_FALSE(a.Insert(0, P(2), 3));
    EXPECT_FALSE(a.Resize(20));
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(a.Capacity(), 1);
    EXPECT_EQ(a.Items(), storage);
    EXPECT_EQ(a.Get(0), P(1));

    PointerArray b;
    EXPECT_EQ(b.Add(P(1)), -1);
    EXPECT_EQ(b.Items(), nullptr);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(b.InsertAll(0, a), -1);
    EXPECT_EQ(b.AppendAll(a), -1);
    EXPECT_FALSE(b.Assign(a));
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(NewPointerArray(), nullptr);
  }
  EXPECT_EQ(g_live_blocks, 0);
}

TEST(PointerArrayTest, CompactFailureKeepsItems) {
  AllocatorScope scope(1);
  {
    PointerArray a;
    ASSERT_TRUE(a.Resize(8));
    a.Remove(2, 6);
    a.Put(0, P(1));
    // The budget went to the 8 slots, so the smaller block of 2 is refused.
    EXPECT_FALSE(a.Compact());
    EXPECT_EQ(a.Capacity(), 8);
    EXPECT_EQ(ItemsOf(a), (std::vector<void*>{P(1), nullptr}));
  }
  EXPECT_EQ(g_live_blocks, 0);
}

TEST(PointerArrayTest, NewAndDestroyUseInstalledAllocator) {
  AllocatorScope scope(10);
  PointerArray* a = NewPointerArray();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Count(), 0);
  ASSERT_GE(a->Add(P(1)), 0);
  // One block is the object, the other its storage. Destroy(0) returns only the storage and the
  // object takes items again; after Destroy(1) the pointer must not be used.
  EXPECT_EQ(g_live_blocks, 2);
  a->Destroy(0);  // storage only
  EXPECT_EQ(g_live_blocks, 1);
  EXPECT_EQ(a->Count(), 0);
  ASSERT_GE(a->Add(P(1)), 0);
  a->Destroy(1);  // storage and object
  EXPECT_EQ(g_live_blocks, 0);
}

TEST(PointerArrayTest, MoveTransfersStorage) {
  PointerArray a;
  Fill(a, {1, 2});
  PointerArray b(std::move(a));
  // A moved-from array may still be read: it is empty and has no storage, so its destructor cannot
  // free the block that `b` now holds.
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Items(), nullptr);
  EXPECT_EQ(ItemsOf(b), (std::vector<void*>{P(1), P(2)}));
  PointerArray c;
  Fill(c, {5});
  c = std::move(b);
  EXPECT_EQ(ItemsOf(c), (std::vector<void*>{P(1), P(2)}));
}

}  // namespace
