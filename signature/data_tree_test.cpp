/*
 * Tests the tree functions together with the loader of tree files. Most tests describe a tree with
 * the testkit writer, encode it to bytes, load it through LoadTreeBuffer or LoadTreeFile, and then
 * read it back or check that a damaged copy is refused. Others build trees directly through the
 * creation calls. The fixture sets the process-wide allocators before each test and frees the tree
 * held in `root_` afterwards; trees kept in local variables are freed by the test itself.
 */
#include "signature/data_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "signature/test_support.h"
#include "signature/tree_file.h"
#include "testkit/sign/tree_writer.h"

namespace {

using testkit::Bytes;
using testkit::TreeWriterNode;

// These do the same work as malloc and free but have other addresses. Allocator pairs are compared
// by function pointer, so they count as a different pair.
void* OtherAllocate(size_t n) { return std::malloc(n); }
void OtherRelease(void* p) { std::free(p); }

class DataTree : public ::testing::Test {
 protected:
  // The allocators outlive a single test, so from the second test in a process on, this call sets
  // the same pair again and still has to return 1.
  void SetUp() override { ASSERT_EQ(SetTreeAllocators(std::malloc, std::free), 1); }
  void TearDown() override {
    // A test that hands a tree to `root_` must not free it as well. Freeing only part of it
    // through a path is fine.
    if (root_ != nullptr) {
      EXPECT_EQ(FreeTreeNode(root_, nullptr), 1);
    }
  }
  TreeNode* root_ = nullptr;
};

// The top byte of an id holds the type and the array bit: 0x28 is 40, an 8-bit text, and 0x68 is
// 0x40 + 0x28, an array of such texts. The low 24 bits number the properties from 1 to 13, so no
// two ids match.
constexpr uint32_t kU8 = 0x2000001, kU16 = 0x3000002, kU32 = 0x5000003, kU64 = 0xB000004,
                   k128 = 0xD000005, kText = 0x28000006, kWide = 0x29000007, kBlk = 0x2A000008,
                   kNoText = 0x28000009, kTruths = 0x4A00000A, kWords = 0x4500000B,
                   kTexts = 0x6800000C, kBlocks = 0x6A00000D;

// The shared sample: a root with one property of each kind used here, a child that selects by
// position, and a plain child. Many expected numbers below come from these contents, so a change
// here shifts them.
TreeWriterNode SampleTree() {
  TreeWriterNode root;
  root.id = 0x1000100;
  root.properties = {
      {kU8, testkit::TreeU8(0x7F)},
      {kU16, testkit::TreeU16(0xBEEF)},
      {kU32, testkit::TreeU32(0xDEADBEEF)},
      {kU64, testkit::TreeU64(0x0102030405060708ull)},
      {k128, Bytes(16, 0x5A)},
      {kText, testkit::TreeText("hello")},
      {kNoText, testkit::TreeNoText()},
      {kWide, testkit::TreeText(std::string("h\0i\0", 4))},
      {kBlk, testkit::TreeBlock({1, 2, 3})},
      {kTruths,
       testkit::TreeTruthArray({true, false, true, true, false, false, false, true, true})},
      {kWords, testkit::TreeFixedArray(3, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})},
      {kTexts, testkit::TreeTextArray({"ab", "", "cde"})},
      {kBlocks, testkit::TreeBlockArray({{9, 8, 7, 6}, {}, {5}})},
  };
  // A node whose own type 7 value selects its third child by position.
  TreeWriterNode chooser;
  chooser.id = 0x7000200;
  chooser.has_value = true;
  chooser.value = testkit::TreeU8(2);
  // Ids run from 0x5000300 to 0x5000303 and values from 1000 to 1003, so a lookup shows by either
  // one which child it reached.
  for (uint32_t i = 0; i < 4; ++i) {
    TreeWriterNode c;
    c.id = 0x5000300 + i;
    c.has_value = true;
    c.value = testkit::TreeU32(1000 + i);
    chooser.children.push_back(c);
  }
  TreeWriterNode plain;
  plain.id = 0x1000201;
  TreeWriterNode leaf;
  leaf.id = 0x1000400;
  plain.children = {leaf, leaf};
  // The second leaf needs its own id, because a level with two equal ids does not load.
  plain.children[1].id = 0x1000401;
  root.children = {chooser, plain};
  return root;
}

TEST_F(DataTree, LoadsValuesOfEveryKind) {
  Bytes file = testkit::WriteTreeFileBytes(SampleTree(), "sample header");
  ASSERT_EQ(LoadTreeBuffer(file.data(), file.size(), &root_), 1);
  EXPECT_EQ(TreeNodeId(root_, nullptr), 0x1000100u);

  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kU8, &u8, 1), 1u);
  EXPECT_EQ(u8, 0x7F);
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kU16, &u16, 2), 2u);
  EXPECT_EQ(u16, 0xBEEF);
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kU32, &u32, 4), 4u);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  // The value has 4 bytes and the buffer 8, so nothing is copied.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kU32, &u64, 8), 0u) << "scalars need their size";
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kU64 | 0x80000000u, &u64, 8), 8u)
      << "bit 31 of an id is ignored";
  EXPECT_EQ(u64, 0x0102030405060708ull);
  uint8_t wide[16];
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, k128, wide, 16), 16u);
  EXPECT_EQ(wide[15], 0x5A);

  char text[16];
  // With a null buffer the call reports the room needed: 5 characters and the terminator.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kText, nullptr, 0), 6u);
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kText, text, sizeof(text)), 6u);
  EXPECT_STREQ(text, "hello");
  // One of the 3 bytes goes to the terminator, which leaves "he".
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kText, text, 3), 3u) << "cut to the buffer";
  EXPECT_STREQ(text, "he");
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kText, text, 0), 0u) << "no room at all";
  // A property without text exists but gives 0 bytes. An empty text would give 1 for its
  // terminator.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kNoText, text, sizeof(text)), 0u);
  // Two 16-bit characters take 4 bytes and their terminator 2. A buffer of 1 byte, tried below,
  // cannot hold even the terminator and gets nothing.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kWide, text, sizeof(text)), 6u);
  EXPECT_EQ(0, std::memcmp(text, "h\0i\0\0\0", 6));
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kWide, text, 1), 0u);
  uint8_t blk[8];
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kBlk, nullptr, 0), 3u);
  // Blocks are simply cut: 2 of the 3 bytes are copied, without a terminator.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kBlk, blk, 2), 2u);

  TreeProperty* truths = FindTreeProperty(root_, nullptr, kTruths);
  ASSERT_NE(truths, nullptr);
  ASSERT_EQ(TreeArrayLength(truths), 9u);
  uint32_t t[9];
  // Each truth value comes back as a 4-byte word holding 0 or 1, so nine of them fill 36 bytes.
  ASSERT_EQ(GetTreeArrayElement(truths, 0, t, sizeof(t)), 36u);
  const uint32_t want_truths[9] = {1, 0, 1, 1, 0, 0, 0, 1, 1};
  EXPECT_EQ(0, std::memcmp(t, want_truths, sizeof(t)));

  TreeProperty* words = FindTreeProperty(root_, nullptr, kWords);
  // For fixed-size types the size runs from the index to the end: 2 remaining words of 4 bytes.
  EXPECT_EQ(GetTreeArrayElement(words, 1, nullptr, 0), 8u) << "bytes from index 1 to the end";
  EXPECT_EQ(GetTreeArrayElement(words, 1, &u32, 4), 4u);
  EXPECT_EQ(u32, 2u);
  EXPECT_EQ(GetTreeArrayElement(words, 3, &u32, 4), 0u) << "index past the count";
  uint32_t all_words[4] = {};
  // 10 bytes have room for two whole words. The last 2 bytes of the room stay unused.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kWords, all_words, 10), 8u) << "whole elements";

  TreeProperty* texts = FindTreeProperty(root_, nullptr, kTexts);
  EXPECT_EQ(TreeArrayLength(texts), 3u);
  EXPECT_EQ(GetTreeArrayElement(texts, 2, text, sizeof(text)), 4u);
  EXPECT_STREQ(text, "cde");
  // "ab", "" and "cde" with a terminator each need 3, 1 and 4 bytes. The empty text in the middle
  // shows up as a lone zero in the comparison below.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kTexts, nullptr, 0), 3u + 1u + 4u);
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kTexts, text, sizeof(text)), 8u);
  EXPECT_EQ(0, std::memcmp(text, "ab\0\0cde\0", 8));

  TreeProperty* blocks = FindTreeProperty(root_, nullptr, kBlocks);
  EXPECT_EQ(GetTreeArrayElement(blocks, 0, nullptr, 0), 4u) << "a block's length";
  // An empty block also gives 0, so the size alone does not tell it from an index past the end.
  // TreeArrayLength does.
  EXPECT_EQ(GetTreeArrayElement(blocks, 1, nullptr, 0), 0u);
  // Lengths 4, 0 and 1 follow one another without separators, 5 bytes in total.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kBlocks, blk, sizeof(blk)), 5u);
  EXPECT_EQ(TreePropertyType(root_, nullptr, kBlocks), 0x6A000000u);
  // An id the node does not have reports type 1 without the array bit.
  EXPECT_EQ(TreePropertyType(root_, nullptr, 0x5000999), 0x1000000u);
  EXPECT_EQ(TreePropertyNode(blocks), root_);
}

TEST_F(DataTree, NavigationAndPositionPaths) {
  Bytes file = testkit::WriteTreeFileBytes(SampleTree());
  ASSERT_EQ(LoadTreeBuffer(file.data(), file.size(), &root_), 1);
  const uint32_t chooser_path[] = {0x7000200, 0};
  // The chooser's own value is 2, so the position step passes two children and stops at 0x5000302.
  const uint32_t by_position[] = {0x7000200, kTreeChildByPosition, 0};
  // The plain node has type 1 and therefore no position, which makes the same step take its first
  // child.
  const uint32_t plain_position[] = {0x1000201, kTreeChildByPosition, 0};
  const uint32_t missing[] = {0x7000200, 0x5000399, 0};
  EXPECT_EQ(TreeNodeId(root_, by_position), 0x5000302u) << "third child by the value 2";
  EXPECT_EQ(TreeNodeId(root_, plain_position), 0x1000400u) << "first child without a position";
  EXPECT_EQ(FindTreeNode(root_, missing), nullptr);
  EXPECT_EQ(TreeNodeId(root_, missing), 0u);
  TreeNode* chooser = FindTreeNode(root_, chooser_path);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(TreeNodeParent(chooser, nullptr), root_);
  EXPECT_EQ(TreeNodeId(TreeFirstChild(chooser, nullptr, 0), nullptr), 0x5000300u);
  EXPECT_EQ(TreeNodeId(TreeLastChild(chooser, nullptr, 0), nullptr), 0x5000303u);
  TreeNode* second = TreeNextSibling(TreeFirstChild(chooser, nullptr, 0), nullptr);
  EXPECT_EQ(TreeNodeId(second, nullptr), 0x5000301u);
  EXPECT_EQ(TreePreviousSibling(second, nullptr), TreeFirstChild(chooser, nullptr, 0));
  // With the own-level flag the search runs along the siblings of the given node, so starting from
  // the second child gives the same ends as asking their parent.
  EXPECT_EQ(TreeFirstChild(second, nullptr, kTreeOwnLevel), TreeFirstChild(chooser, nullptr, 0));
  EXPECT_EQ(TreeLastChild(second, nullptr, kTreeOwnLevel), TreeLastChild(chooser, nullptr, 0));
  uint32_t v = 0;
  // Id 0 names the own value of the node that the path reaches, here 1000 + 2.
  EXPECT_EQ(GetTreePropertyValue(root_, by_position, 0, &v, 4), 4u);
  EXPECT_EQ(v, 1002u);
  EXPECT_EQ(TreeNodeValue(nullptr, nullptr), nullptr);
}

// The ids of a path up to and including its ending 0.
std::vector<uint32_t> PathIds(const uint32_t* path, size_t size) {
  std::vector<uint32_t> ids;
  // Bounded by the array size as well, so a path that lacks its ending 0 gives a failed comparison
  // and no read past the array.
  for (size_t i = 0; i < size; ++i) {
    ids.push_back(path[i]);
    if (path[i] == 0) break;
  }
  return ids;
}

TEST_F(DataTree, MakeTreeIdPathBuildsPaths) {
  // Filled with 9 so that a missing ending 0 shows in the comparison: the leftover 9s would then
  // be read as further ids.
  uint32_t two_ids[4] = {9, 9, 9, 9};
  uint32_t end_only[1] = {9};
  uint32_t first_zero[4] = {9, 9, 9, 9};
  uint32_t bit31[4] = {9, 9, 9, 9};
  uint32_t full[2] = {9, 9};
  struct Case {
    const char* name;
    uint32_t* made;
    uint32_t* array;
    size_t size;
    std::vector<uint32_t> want;
  };
  // The arrays are filled while this table is initialised, before the loop reads them. In the bit
  // 31 case the ending is written as a plain 0, since 0x80000000 has its low 31 bits clear. In the
  // last case two ids meet an array of two, so the second gives way to the 0.
  const Case cases[] = {
      {.name = "two ids and the end",
       .made = MakeTreeIdPath(two_ids, 0x7000200u, kTreeChildByPosition, 0u),
       .array = two_ids,
       .size = 4,
       .want = {0x7000200, kTreeChildByPosition, 0}},
      {.name = "only the end",
       .made = MakeTreeIdPath(end_only, 0u),
       .array = end_only,
       .size = 1,
       .want = {0}},
      {.name = "stops at the first 0",
       .made = MakeTreeIdPath(first_zero, 0x1000201u, 0u, 0x1000400u),
       .array = first_zero,
       .size = 4,
       .want = {0x1000201, 0}},
      {.name = "bit 31 alone ends the path",
       .made = MakeTreeIdPath(bit31, 0x1000201u, 0x80000000u, 0x1000400u, 0u),
       .array = bit31,
       .size = 4,
       .want = {0x1000201, 0}},
      {.name = "a full array without its 0 is cut",
       .made = MakeTreeIdPath(full, 0x1000201u, 0x1000400u),
       .array = full,
       .size = 2,
       .want = {0x1000201, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made, c.array) << "the array itself is returned";
    EXPECT_EQ(PathIds(c.array, c.size), c.want);
  }
}

TEST_F(DataTree, MadePathsFindNodes) {
  Bytes file = testkit::WriteTreeFileBytes(SampleTree());
  ASSERT_EQ(LoadTreeBuffer(file.data(), file.size(), &root_), 1);
  struct Case {
    const char* name;
    const uint32_t* path;
    uint32_t want;
  };
  // Each case needs an array of its own, because the table keeps pointers to them until the loop
  // runs.
  uint32_t by_position[4];
  uint32_t leaf[4];
  uint32_t missing[4];
  uint32_t empty[1];
  // 0x1000401 is the second leaf, so the match has to go past the first child. The missing id has
  // a parent that exists, so the failure comes from the last step of the path.
  const Case cases[] = {
      {.name = "child by position",
       .path = MakeTreeIdPath(by_position, 0x7000200u, kTreeChildByPosition, 0u),
       .want = 0x5000302},
      {.name = "second leaf",
       .path = MakeTreeIdPath(leaf, 0x1000201u, 0x1000401u, 0u),
       .want = 0x1000401},
      {.name = "missing child",
       .path = MakeTreeIdPath(missing, 0x1000201u, 0x1000499u, 0u),
       .want = 0},
      {.name = "empty path: the node itself", .path = MakeTreeIdPath(empty, 0u), .want = 0x1000100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TreeNodeId(root_, c.path), c.want);
  }
}

TEST_F(DataTree, TreeValuePropertyOfValueRecords) {
  Bytes file = testkit::WriteTreeFileBytes(SampleTree());
  ASSERT_EQ(LoadTreeBuffer(file.data(), file.size(), &root_), 1);
  // Records on the stack are enough here, because TreeValueProperty looks at nothing but the id.
  TreeProperty terminator{};
  terminator.id = kTreeEndOfProperties;
  TreeProperty marked_terminator{};
  // Bit 31 does not count in an id, so the end mark must be recognised with it set too.
  marked_terminator.id = kTreeEndOfProperties | 0x80000000u;
  TreeProperty* own_value = TreeNodeValue(root_, nullptr);
  TreeProperty* text = FindTreeProperty(root_, nullptr, kText);
  ASSERT_NE(own_value, nullptr);
  ASSERT_NE(text, nullptr);
  struct Case {
    const char* name;
    TreeProperty* value;
    TreeProperty* want;
  };
  const Case cases[] = {
      {.name = "null", .value = nullptr, .want = nullptr},
      {.name = "a node's own value", .value = own_value, .want = own_value},
      {.name = "a property", .value = text, .want = text},
      {.name = "the end of a list", .value = &terminator, .want = nullptr},
      {.name = "the end of a list, bit 31 set", .value = &marked_terminator, .want = nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TreeValueProperty(c.value), c.want);
  }
  // The result is the record itself, so it still leads back to the node that owns it.
  EXPECT_EQ(TreePropertyNode(TreeValueProperty(text)), root_);
}

// A tree whose stream is exactly `stream_length` bytes (at least 31).
TreeWriterNode TreeOfStreamLength(size_t stream_length) {
  TreeWriterNode root;
  root.id = 0x1000001;
  // 25 is the number of stream bytes besides the block's contents: a stream of 1500 bytes needs a
  // block of 1475. A change in the encoding would show up in the size check of
  // BlocksAndCheckWords.
  root.properties = {{kBlk, testkit::TreeBlock(Bytes(stream_length - 25, 0x33))}};
  return root;
}

TEST_F(DataTree, BlocksAndCheckWords) {
  struct Case {
    const char* name;
    size_t stream;
    size_t want_words;
  };
  // The lengths sit on both sides of the 1020-byte boundary. 1020 bytes need one check word, 1021
  // need two, and 2041, one more than twice 1020, need three.
  const Case cases[] = {{"1019", 1019, 1}, {"1020", 1020, 1}, {"1021", 1021, 2}, {"2041", 2041, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeWriterNode tree = TreeOfStreamLength(c.stream);
    ASSERT_EQ(testkit::EncodeTreeStream(tree).size(), c.stream);
    Bytes file = testkit::WriteTreeFileBytes(tree);
    // 12 bytes come before the stream when there is no header text. For 1021 the total is 12 +
    // 1021 + 8 = 1041.
    EXPECT_EQ(file.size(), 12 + c.stream + 4 * c.want_words);
    TreeNode* root = nullptr;
    ASSERT_EQ(LoadTreeBuffer(file.data(), file.size(), &root), 1);
    EXPECT_EQ(GetTreePropertyValue(root, nullptr, kBlk, nullptr, 0), c.stream - 25);
    EXPECT_EQ(FreeTreeNode(root, nullptr), 1);
  }
}

TEST_F(DataTree, EveryChangedStreamByteIsCaught) {
  // 1500 bytes exceed 1020, so the stream is covered by two check words and damage is tried under
  // both.
  Bytes file = testkit::WriteTreeFileBytes(TreeOfStreamLength(1500));
  // Starts behind the 12 leading bytes and runs to the end of the file, so the check words
  // themselves are changed as well.
  for (size_t i = 12; i < file.size(); ++i) {
    Bytes bad = file;
    bad[i] ^= 0x01;
    TreeNode* root = nullptr;
    ASSERT_EQ(LoadTreeBuffer(bad.data(), bad.size(), &root), 0) << "byte " << i;
    // A refused load must leave the caller's pointer null, or the caller could not tell that there
    // is nothing to free.
    EXPECT_EQ(root, nullptr);
  }
}

TEST_F(DataTree, CutAtEveryOffsetIsRefused) {
  Bytes file = testkit::WriteTreeFileBytes(SampleTree(), "hdr");
  TreeWriterNode big = SampleTree();
  // The large block takes this second file past one check word, so cuts also fall between and
  // inside several of them.
  big.properties.push_back({0x2A000777, testkit::TreeBlock(Bytes(1500, 0x11))});
  Bytes big_file = testkit::WriteTreeFileBytes(big);
  for (const Bytes* f : {&file, &big_file}) {
    for (size_t cut = 0; cut < f->size(); ++cut) {
      TreeNode* root = nullptr;
      ASSERT_EQ(LoadTreeBuffer(f->data(), cut, &root), 0) << "cut at " << cut;
      EXPECT_EQ(root, nullptr);
    }
    // The uncut file has to load, which shows that the refusals above come from the cut and not
    // from the contents.
    TreeNode* root = nullptr;
    ASSERT_EQ(LoadTreeBuffer(f->data(), f->size(), &root), 1);
    EXPECT_EQ(FreeTreeNode(root, nullptr), 1);
  }
}

// Overwrites bytes in place on a copy and leaves the length unchanged. `with` must fit between
// `at` and the end of the stream.
Bytes Patched(Bytes stream, size_t at, const Bytes& with) {
  std::copy(with.begin(), with.end(), stream.begin() + static_cast<long>(at));
  return stream;
}

TEST_F(DataTree, MalformedStreamsAreRefused) {
  TreeWriterNode ok;
  ok.id = 0x1000001;
  ok.properties = {{kU32, testkit::TreeU32(5)}};
  Bytes good_stream = testkit::EncodeTreeStream(ok);

  auto with_property = [](uint32_t id, const Bytes& value) {
    TreeWriterNode n;
    n.id = 0x1000001;
    n.properties = {{id, value}};
    return testkit::EncodeTreeStream(n);
  };
  auto with_children = [](uint32_t a, uint32_t b) {
    TreeWriterNode n;
    n.id = 0x1000001;
    TreeWriterNode c1;
    c1.id = a;
    TreeWriterNode c2;
    c2.id = b;
    n.children = {c1, c2};
    return testkit::EncodeTreeStream(n);
  };
  TreeWriterNode deep;
  deep.id = 0x1000001;
  TreeWriterNode* cursor = &deep;
  // Moving `cursor` down is valid because a node's child vector is sized before the pointer into
  // it is taken and not resized again. The repeated id is allowed, since ids need to differ only
  // within one level.
  for (int i = 0; i < kMaxTreeDepth + 2; ++i) {
    cursor->children.resize(1);
    cursor = &cursor->children[0];
    cursor->id = 0x1000001;
  }
  TreeWriterNode shallow = deep;
  {
    // Cut the chain to exactly the limit.
    TreeWriterNode* c = &shallow;
    // Ends with kMaxTreeDepth levels below the root, which must still load, while `deep` has two
    // more and must not.
    for (int i = 0; i < kMaxTreeDepth; ++i) c = &c->children[0];
    c->children.clear();
  }
  TreeWriterNode dup_props;
  dup_props.id = 0x1000001;
  // A different property stands between the two equal ids, so comparing neighbours alone would
  // miss the duplicate.
  dup_props.properties = {
      {kU32, testkit::TreeU32(1)}, {kU16, testkit::TreeU16(2)}, {kU32, testkit::TreeU32(3)}};

  Bytes root_with_siblings = good_stream;
  // Byte 10 of the stream carries the root's flags. Here 4 marks a root with siblings, and 8
  // further down is a flag value the loader refuses.
  root_with_siblings[10] = 4;
  Bytes bad_flags = good_stream;
  bad_flags[10] = 8;

  struct Case {
    const char* name;
    Bytes stream;
    int want;
  };
  // The type sits in the top byte of the id: 0x14 is 20 and 0x2B is 43, both outside the valid
  // ranges. 0x81000010 equals 0x1000010 once bit 31 is dropped, so that pair is a duplicate. Some
  // cases expect 1, so that a loader refusing everything would fail.
  const std::vector<Case> cases = {
      {"good", good_stream, 1},
      {"stream_mark", Patched(good_stream, 0, {0xAD, 0xAC}), 0},
      {"version_0", Patched(good_stream, 2, {0, 0, 0, 0}), 0},
      {"version_2", Patched(good_stream, 2, {2, 0, 0, 0}), 0},
      {"flags_8", bad_flags, 0},
      {"root_with_siblings", root_with_siblings, 0},
      {"type_0", with_property(0x0000005, testkit::TreeU32(1)), 0},
      {"type_20", with_property(0x14000005, testkit::TreeU32(1)), 0},
      {"type_43", with_property(0x2B000005, testkit::TreeU32(1)), 0},
      {"array_of_type_1", with_property(0x41000005, testkit::TreeFixedArray(0, {})), 0},
      {"node_type_0", with_children(0x0000010, 0x1000011), 0},
      {"duplicate_children", with_children(0x1000010, 0x1000010), 0},
      {"duplicate_children_bit31", with_children(0x1000010, 0x81000010), 0},
      {"distinct_children", with_children(0x1000010, 0x1000011), 1},
      {"duplicate_properties", testkit::EncodeTreeStream(dup_props), 0},
      {"too_deep", testkit::EncodeTreeStream(deep), 0},
      {"deep_at_limit", testkit::EncodeTreeStream(shallow), 1},
      {"text_past_data", with_property(kText, Bytes{0xF0, 0x00, 'a'}), 0},
      {"block_past_data", with_property(kBlk, Bytes{0xFE, 0xFF, 'a'}), 0},
      {"array_count_past_data", with_property(kWords, Bytes{0xFF, 0xFF, 1, 0, 1, 2, 3, 4}), 0},
      {"block_array_count_past_data", with_property(kBlocks, Bytes{0xFF, 0x7F, 1, 0, 0, 0}), 0},
      {"no_text_then_more",
       [] {
         // The property after the missing text must still be read from the right place.
         TreeWriterNode n;
         n.id = 0x1000001;
         n.properties = {{kNoText, testkit::TreeNoText()}, {kU8, testkit::TreeU8(3)}};
         return testkit::EncodeTreeStream(n);
       }(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is wrapped after it was damaged, so the refusal has to come from the stream's
    // contents and not from a check word that no longer matches.
    Bytes file = testkit::WrapTreeStream(c.stream);
    TreeNode* root = nullptr;
    EXPECT_EQ(LoadTreeBuffer(file.data(), file.size(), &root), c.want);
    EXPECT_EQ(root != nullptr, c.want == 1);
    if (root != nullptr) {
      EXPECT_EQ(FreeTreeNode(root, nullptr), 1);
    }
  }
}

TEST_F(DataTree, HeaderRefusals) {
  Bytes good = testkit::WriteTreeFileBytes(SampleTree(), "abc");
  Bytes bad_magic = good;
  bad_magic[0] = 'q';
  Bytes long_header = good;
  long_header[5] = 0xFF;  // header length past the data
  Bytes bad_check = good;
  // Changes one bit in the last byte, so the stream is intact and just its check word disagrees.
  bad_check[good.size() - 1] ^= 0x80;  // the last check word
  struct Case {
    const char* name;
    Bytes file;
  };
  // One case for each part that can be wrong: no data at all, the mark at the start, the header
  // length and the closing check word.
  const Case cases[] = {{"empty", {}},
                        {"magic", bad_magic},
                        {"header_length", long_header},
                        {"check_word", bad_check}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeNode* root = nullptr;
    EXPECT_EQ(LoadTreeBuffer(c.file.data(), c.file.size(), &root), 0);
    EXPECT_EQ(root, nullptr);
  }
}

TEST_F(DataTree, FilesThroughFileCalls) {
  testkit::TempFolder dir;
  Bytes file = testkit::WriteTreeFileBytes(SampleTree(), "the header");
  std::string path = dir.Path("tree.qmsw");
  ASSERT_TRUE(WriteBytes(path, file));
  ASSERT_EQ(LoadTreeFile(path.c_str(), &root_), 1);
  EXPECT_EQ(TreeNodeId(root_, nullptr), 0x1000100u);

  TreeFileHeader header{};
  char* text = nullptr;
  ASSERT_EQ(ReadTreeFileHeader(path.c_str(), &header, &text), 1);
  EXPECT_EQ(header.magic, kTreeFileMagic);
  // The length counts the 10 characters of "the header" without a terminator, although the
  // returned text has one.
  EXPECT_EQ(header.header_length, 10);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "the header");
  // The text belongs to the caller. It is released with free because the fixture made malloc and
  // free the library's allocators.
  std::free(text);

  std::string empty = dir.Path("empty");
  ASSERT_TRUE(WriteBytes(empty, {}));
  TreeNode* other = nullptr;
  EXPECT_EQ(LoadTreeFile(empty.c_str(), &other), 0) << "a zero-size file";
  EXPECT_EQ(LoadTreeFile(dir.Path("missing").c_str(), &other), 0);
  EXPECT_EQ(other, nullptr);

  // Loading into an existing tree attaches the loaded root as the last child.
  Bytes small = testkit::WriteTreeFileBytes(TreeOfStreamLength(40));
  std::string small_path = dir.Path("small");
  ASSERT_TRUE(WriteBytes(small_path, small));
  // `root_` is not null this time, so it stays the root and gains a child. TearDown then frees
  // both trees through it.
  ASSERT_EQ(LoadTreeFile(small_path.c_str(), &root_), 1);
  EXPECT_EQ(TreeNodeId(TreeLastChild(root_, nullptr, 0), nullptr), 0x1000001u);
  // The previous load put 0x1000001 under this root, and a level cannot hold that id twice.
  EXPECT_EQ(LoadTreeFile(small_path.c_str(), &root_), 0) << "the same id twice on one level";
}

TEST_F(DataTree, BuildingAndChanging) {
  root_ = CreateTreeNode(nullptr, nullptr, 0x1000001, nullptr, 0);
  ASSERT_NE(root_, nullptr);
  uint32_t four = 4;
  TreeNode* a = CreateTreeNode(root_, nullptr, 0x5000002, &four, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(CreateTreeNode(root_, nullptr, 0x5000002, &four, 4), nullptr) << "duplicate child";
  EXPECT_EQ(CreateTreeNode(root_, nullptr, 0x14000003, nullptr, 0), nullptr) << "invalid type";
  // Type 5 takes 4 bytes and 2 are offered. The node is taken out again when its value is refused.
  EXPECT_EQ(CreateTreeNode(root_, nullptr, 0x5000004, &four, 2), nullptr) << "wrong size";

  ASSERT_NE(AddTreeProperty(root_, nullptr, kText, "first", 0), nullptr);
  EXPECT_EQ(AddTreeProperty(root_, nullptr, kText, "again", 0), nullptr) << "duplicate property";
  EXPECT_EQ(SetTreePropertyValue(root_, nullptr, kText, "second one", 0), 1);
  char text[32];
  // The new text replaces the old one: 10 characters and the terminator.
  EXPECT_EQ(GetTreePropertyValue(root_, nullptr, kText, text, sizeof(text)), 11u);
  EXPECT_STREQ(text, "second one");

  TreeProperty* blocks = AddTreeProperty(root_, nullptr, kBlocks, nullptr, 0);
  ASSERT_NE(blocks, nullptr);
  const uint8_t b1[3] = {1, 2, 3};
  const uint8_t b0[1] = {9};
  EXPECT_EQ(InsertTreeArrayElements(blocks, -1, b1, 3), 3u);
  // Inserting at index 0 pushes the first block to index 1, so the lengths below read 1 and then
  // 3.
  EXPECT_EQ(InsertTreeArrayElements(blocks, 0, b0, 1), 1u);
  EXPECT_EQ(TreeArrayLength(blocks), 2u);
  EXPECT_EQ(GetTreeArrayElement(blocks, 0, nullptr, 0), 1u);
  EXPECT_EQ(GetTreeArrayElement(blocks, 1, nullptr, 0), 3u);
  // Returns the old step, and a new property starts with 1.
  EXPECT_EQ(SetTreeArrayGrowStep(blocks, 8), 1);
  TreeProperty* words = AddTreeProperty(root_, nullptr, kWords, nullptr, 0);
  const uint32_t w[3] = {7, 8, 9};
  EXPECT_EQ(InsertTreeArrayElements(words, -1, w, sizeof(w)), 12u);
  // Size 4 takes just the first word, 7, and puts it between 7 and 8.
  EXPECT_EQ(InsertTreeArrayElements(words, 1, w, 4), 4u);
  uint32_t got[4];
  EXPECT_EQ(GetTreeArrayElement(words, 0, got, sizeof(got)), 16u);
  const uint32_t want[4] = {7, 7, 8, 9};
  EXPECT_EQ(0, std::memcmp(got, want, sizeof(got)));
  EXPECT_EQ(SetTreePropertyValue(root_, nullptr, kWords, nullptr, 0), 1) << "clears the array";
  EXPECT_EQ(TreeArrayLength(words), 0u);

  // Moving and detaching nodes.
  TreeNode* b = CreateTreeNode(root_, nullptr, 0x1000005, nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(AttachTreeNode(b, nullptr, a, 0), 1);
  EXPECT_EQ(TreeNodeParent(a, nullptr), b);
  // `b` is now the parent of `a`, so this move would close a loop that cuts both off from the
  // root.
  EXPECT_EQ(AttachTreeNode(a, nullptr, b, 0), 0) << "a node cannot go under its descendant";
  // With the flag, `a` becomes a sibling of `b`, which returns it to the root's level.
  EXPECT_EQ(AttachTreeNode(b, nullptr, a, kTreeOwnLevel), 1);
  EXPECT_EQ(TreeNodeParent(a, nullptr), root_);
  EXPECT_EQ(DetachTreeNode(a, nullptr), a);
  EXPECT_EQ(TreeNodeParent(a, nullptr), nullptr);
  // A detached node is out of reach of the root that TearDown frees, so it has to be freed here.
  EXPECT_EQ(FreeTreeNode(a, nullptr), 1);
  const uint32_t path[] = {0x1000005, 0};
  EXPECT_EQ(FreeTreeNode(root_, path), 1);
  EXPECT_EQ(FindTreeNode(root_, path), nullptr);
  // The path no longer leads anywhere, so a second call reports 0 and frees nothing.
  EXPECT_EQ(FreeTreeNode(root_, path), 0);
}

TEST_F(DataTree, AllocatorsAreSetOnce) {
  // SetUp has already set this pair, so the call is a repetition and must succeed. Every different
  // pair after it must be refused.
  EXPECT_EQ(SetTreeAllocators(std::malloc, std::free), 1) << "the same pair again";
  EXPECT_EQ(SetTreeAllocators(OtherAllocate, OtherRelease), 0);
  EXPECT_EQ(SetTreeNodeAllocators(OtherAllocate, OtherRelease), 0);
  // A null function is refused even though the other half matches the pair in use.
  EXPECT_EQ(SetTreeAllocators(nullptr, std::free), 0);
  EXPECT_TRUE(TreeAllocatorsSet());
}

}  // namespace
