/*
 * Writes signed tree files into a temporary folder, loads them into a key list and checks either
 * what the list then holds or which base files CheckFileSignature accepts with it. The development
 * key plays the built-in key, and three generated keys play the vendors; all four are made once
 * and shared by the tests. A load returns 0 in success and failure alike, so the tests judge it by
 * the count and the table pointer. Each test has its own list, which is freed after it, while the
 * program's list has to be freed by the test that fills it.
 */
#include "signature/vendor_keys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "signature/signed_file.h"
#include "signature/test_support.h"
#include "testkit/sign/sign_kit.h"
#include "testkit/sign/tree_writer.h"

namespace {

using testkit::Bytes;

class VendorKeys : public ::testing::Test {
 protected:
  // The loader takes only files signed with the built-in key, and these tests can sign only with
  // the development key. If the two differ, the files meant to load would be refused, so the tests
  // are skipped.
  void SetUp() override {
    if (!kBuiltinKeyIsDev) GTEST_SKIP() << "the build's built-in key is not the development key";
  }

  // Runs once before the first test, so the keys are static members. It also runs when SetUp then
  // skips the tests, so the development key must be loadable in that case too.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(testkit::LoadDevKey(&dev_, &error)) << error;
    const char* names[3] = {"First Vendor Test Key 01", "Second Vendor Test Key02",
                            "Third Vendor Test Key 03"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(testkit::GenerateSigningKey(names[i], &vendors_[i], &error)) << error;
    }
  }
  // This also runs after a skipped or failed test. Freeing an empty list does nothing, so no test
  // has to free list_ itself.
  void TearDown() override { FreeVendorKeyList(&list_); }

  // A TEZ.VND holding `records`, signed with `signers`.
  std::string WriteVendorFile(const std::string& name, const std::vector<Bytes>& records,
                              std::vector<const testkit::SigningKey*> signers) {
    // The steps use EXPECT because ASSERT needs a function that returns void. With no signers the
    // file stays unsigned, which the refusal test relies on.
    Bytes file = testkit::MakeVendorKeyFile(records);
    std::string error;
    EXPECT_TRUE(testkit::SignBytes(&file, signers, &error)) << error;
    std::string path = dir_.Path(name);
    EXPECT_TRUE(WriteBytes(path, file));
    return path;
  }

  std::string WriteSigned(const std::string& name, const testkit::SigningKey& key) {
    Bytes file = Filler(2000, 4);
    std::string error;
    EXPECT_TRUE(testkit::SignBytes(&file, {&key}, &error)) << error;
    std::string path = dir_.Path(name);
    EXPECT_TRUE(WriteBytes(path, file));
    return path;
  }

  static testkit::SigningKey dev_;
  static testkit::SigningKey vendors_[3];
  testkit::TempFolder dir_;
  // A new fixture object is made for each test, so this list starts with no table and the count 0.
  VendorKeyList list_;
};

testkit::SigningKey VendorKeys::dev_;
testkit::SigningKey VendorKeys::vendors_[3];

TEST_F(VendorKeys, ThreeKeysLoadInOrderAndTheSecondVerifies) {
  std::vector<Bytes> records = {vendors_[0].record, vendors_[1].record, vendors_[2].record};
  std::string vnd = WriteVendorFile("TEZ.VND", records, {&dev_});
  EXPECT_EQ(LoadVendorKeyList(&list_, vnd.c_str(), VendorLoadOrder::kReplace), 0);
  ASSERT_EQ(list_.count, 3);
  // The loader copies the blocks as they are, so both the size and the bytes of entry i must equal
  // record i.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(list_.keys[i].size, records[static_cast<size_t>(i)].size());
    EXPECT_EQ(0, std::memcmp(list_.keys[i].data, records[static_cast<size_t>(i)].data(),
                             list_.keys[i].size));
  }
  // The signer is the middle entry, so the check has to find its key beyond the first record of
  // the list.
  std::string base = WriteSigned("base.avc", vendors_[1]);
  EXPECT_EQ(CheckFileSignature(base.c_str(), 1, list_.keys, list_.count, 0), 0);
  // Without the list the same base is not accepted.
  EXPECT_EQ(CheckFileSignature(base.c_str(), 1, nullptr, 0, 0), kSigNoKeyLine);
}

// Covers the wrappers around the program's list. That list is a static object that outlives the
// test and TearDown does not touch it, so the test must free it before it ends.
TEST_F(VendorKeys, LoadsThroughTheProgramList) {
  std::string vnd = WriteVendorFile("TEZ.VND", {vendors_[0].record}, {&dev_});
  EXPECT_EQ(LoadVendorKeys(vnd.c_str()), 0);
  EXPECT_EQ(ProgramVendorKeys().count, 1);
  // Loading twice leaves one list.
  EXPECT_EQ(LoadVendorKeys(vnd.c_str()), 0);
  EXPECT_EQ(ProgramVendorKeys().count, 1);
  FreeVendorKeys();
  EXPECT_EQ(ProgramVendorKeys().count, 0);
  EXPECT_EQ(ProgramVendorKeys().keys, nullptr);
}

// Each refused file fails at its own stage: opening, the signature check, or the copying of the
// keys. The result must be the same, a null table with the count 0.
TEST_F(VendorKeys, RefusedFilesLeaveAnEmptyList) {
  std::string good = WriteVendorFile("good", {vendors_[0].record}, {&dev_});
  // The file is correctly signed, but by the very key it carries. A vendor key must not be able to
  // vouch for a key list, because the loader passes no extra keys to the signature check.
  std::string vendor_signed =
      WriteVendorFile("vendor_signed", {vendors_[0].record}, {&vendors_[0]});
  std::string unsigned_file = WriteVendorFile("unsigned", {vendors_[0].record}, {});
  std::string no_keys = WriteVendorFile("no_keys", {}, {&dev_});
  // The one block has the size 0, so CopyKeys skips it, ends with nothing stored and frees the
  // table it had allocated.
  std::string empty_blocks = WriteVendorFile("empty_blocks", {Bytes{}}, {&dev_});
  testkit::TreeWriterNode wrong_root;
  wrong_root.id = 0x1080005;
  Bytes wrong_root_file = testkit::WriteTreeFileBytes(wrong_root);
  std::string error;
  ASSERT_TRUE(testkit::SignBytes(&wrong_root_file, {&dev_}, &error));
  std::string wrong_root_path = dir_.Path("wrong_root");
  ASSERT_TRUE(WriteBytes(wrong_root_path, wrong_root_file));
  Bytes tampered = ReadBytes(good);
  // The bit is flipped after signing, so the signature no longer fits the data.
  tampered[40] ^= 1;
  std::string tampered_path = dir_.Path("tampered");
  ASSERT_TRUE(WriteBytes(tampered_path, tampered));

  struct Case {
    const char* name;
    std::string path;
    int want_count;
  };
  const Case cases[] = {
      {"good", good, 1},
      {"missing", dir_.Path("missing"), 0},
      {"signed_by_vendor_key_only", vendor_signed, 0},
      {"unsigned", unsigned_file, 0},
      {"tampered", tampered_path, 0},
      {"wrong_root_id", wrong_root_path, 0},
      {"no_keys_gives_no_table", no_keys, 0},
      {"only_empty_blocks", empty_blocks, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start from a loaded list: the replacing order frees it first.
    ASSERT_EQ(LoadVendorKeyList(&list_, good.c_str(), VendorLoadOrder::kReplace), 0);
    // A count of 1 here makes a later 0 meaningful: it shows that the old key was dropped, not
    // that the list was empty all along.
    ASSERT_EQ(list_.count, 1);
    EXPECT_EQ(LoadVendorKeyList(&list_, c.path.c_str(), VendorLoadOrder::kReplace), 0);
    EXPECT_EQ(list_.count, c.want_count);
    // The pointer and the count must agree: the table is null exactly when the count is 0.
    EXPECT_EQ(list_.keys == nullptr, c.want_count == 0);
  }
}

// A signed file without keys must leave the list as if nothing had been loaded. The null table and
// the count 0 then go into the check, which still accepts a base signed with the built-in key.
TEST_F(VendorKeys, ZeroKeyListStillAcceptsBuiltinSignedBases) {
  std::string no_keys = WriteVendorFile("no_keys", {}, {&dev_});
  EXPECT_EQ(LoadVendorKeyList(&list_, no_keys.c_str(), VendorLoadOrder::kReplace), 0);
  std::string base = WriteSigned("base.avc", dev_);
  EXPECT_EQ(CheckFileSignature(base.c_str(), 1, list_.keys, list_.count, 0), 0);
}

// The steps build on each other through list_. The lists hold one and two keys, so the count tells
// which of them is in place.
TEST_F(VendorKeys, KeepPreviousOrder) {
  std::string first = WriteVendorFile("first", {vendors_[0].record}, {&dev_});
  std::string second = WriteVendorFile("second", {vendors_[1].record, vendors_[2].record}, {&dev_});
  // Signed with a vendor key only, so the load fails at the signature check, before the old list
  // would be freed.
  std::string bad = WriteVendorFile("bad", {vendors_[1].record}, {&vendors_[1]});
  ASSERT_EQ(LoadVendorKeyList(&list_, first.c_str(), VendorLoadOrder::kKeepPrevious), 0);
  ASSERT_EQ(list_.count, 1);
  EXPECT_EQ(LoadVendorKeyList(&list_, nullptr, VendorLoadOrder::kKeepPrevious), 0);
  EXPECT_EQ(list_.count, 1) << "no path keeps the previous list";
  EXPECT_EQ(LoadVendorKeyList(&list_, bad.c_str(), VendorLoadOrder::kKeepPrevious), 0);
  EXPECT_EQ(list_.count, 1) << "a failed signature keeps the previous list";
  EXPECT_EQ(LoadVendorKeyList(&list_, second.c_str(), VendorLoadOrder::kKeepPrevious), 0);
  EXPECT_EQ(list_.count, 2);
  EXPECT_EQ(LoadVendorKeyList(&list_, nullptr, VendorLoadOrder::kReplace), 0);
  EXPECT_EQ(list_.count, 0) << "the replacing order empties the list without a path";
}

// The loader does not parse records, so all three blocks are stored, good or bad. The signature
// check has to get past the two damaged ones to reach the third, which is given in its text form.
TEST_F(VendorKeys, MalformedVendorKeyDoesNotStopTheCheck) {
  Bytes broken = vendors_[0].record;
  broken[50] ^= 0xFF;
  Bytes truncated(vendors_[2].record.begin(), vendors_[2].record.begin() + 100);
  std::string vnd = WriteVendorFile(
      "TEZ.VND", {broken, truncated, testkit::KeyRecordText(vendors_[1].record)}, {&dev_});
  EXPECT_EQ(LoadVendorKeyList(&list_, vnd.c_str(), VendorLoadOrder::kReplace), 0);
  ASSERT_EQ(list_.count, 3);
  std::string base = WriteSigned("base.avc", vendors_[1]);
  EXPECT_EQ(CheckFileSignature(base.c_str(), 1, list_.keys, list_.count, 0), 0);
  std::string other = WriteSigned("other.avc", vendors_[2]);
  // The key of this base is present only in the record cut to 100 bytes. The result is therefore
  // the bad record code and not kSigNoKeyLine, which a base gets when no list is given.
  EXPECT_EQ(CheckFileSignature(other.c_str(), 1, list_.keys, list_.count, 0), kSigBadKeyRecord)
      << "only the truncated record names that key";
}

}  // namespace
