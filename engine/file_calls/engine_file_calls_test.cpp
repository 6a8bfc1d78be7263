/*
 * Runs the five file calls on real files in a temporary folder and checks their results, byte
 * counts and the outputs they leave alone. The fixture makes the folder and writes the input
 * files; the tests open, read, write and close through the calls, and one lets CheckFileSignature
 * do so on signed and unsigned files. The last test needs no folder: it compares the addresses in
 * the program's table with the functions themselves.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "signature/file_calls.h"
#include "signature/signed_file.h"
#include "testkit/sign/sign_kit.h"
#include "testkit/temp_folder.h"

namespace {

class EngineFileCallsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  // A failed write is recorded but does not stop the test; the path is returned either way.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = folder_.Path(name);
    std::string error;
    EXPECT_TRUE(testkit::WriteFileBytes(path, bytes, &error)) << error;
    return path;
  }
  testkit::TempFolder folder_;
};

TEST_F(EngineFileCallsTest, OpenReadSizeClose) {
  std::string path = Write("data", {'a', 'b', 'c', 'd', 'e'});
  FileHandle handle =
      FileOpen(path.c_str(), kFileAccessRead, 1, nullptr, kFileOpenExisting, 0, kNoFile);
  ASSERT_NE(handle, kNoFile);
  // Starts at 7 so that the 0 below proves FileSize wrote the high half.
  uint32_t high = 7;
  EXPECT_EQ(FileSize(handle, &high), 5u);
  EXPECT_EQ(high, 0u);
  char buffer[8] = {};
  uint32_t done = 99;
  EXPECT_EQ(FileRead(handle, buffer, 3, &done, nullptr), 1);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Two of the five bytes are left, so a request for eight succeeds with 2, and the next succeeds
  // with 0: the end of the file shows in the count, not in the result.
  EXPECT_EQ(FileRead(handle, buffer, 8, &done, nullptr), 1);
  EXPECT_EQ(done, 2u) << "a read at the end gives what is left";
  EXPECT_EQ(FileRead(handle, buffer, 8, &done, nullptr), 1);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(FileClose(handle), 1);
}

TEST_F(EngineFileCallsTest, MissingFileAndNoFile) {
  std::string missing = folder_.Path("missing");
  EXPECT_EQ(FileOpen(missing.c_str(), kFileAccessRead, 1, nullptr, kFileOpenExisting, 0, kNoFile),
            kNoFile);
  EXPECT_EQ(FileOpen(nullptr, kFileAccessRead, 1, nullptr, kFileOpenExisting, 0, kNoFile), kNoFile);
  // The calls return for kNoFile before they touch the count, so it keeps its 5.
  uint32_t done = 5;
  char byte;
  EXPECT_EQ(FileRead(kNoFile, &byte, 1, &done, nullptr), 0);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(FileWrite(kNoFile, &byte, 1, &done, nullptr), 0);
  EXPECT_EQ(FileClose(kNoFile), 0);
  EXPECT_EQ(FileSize(kNoFile, nullptr), 0u);
}

TEST_F(EngineFileCallsTest, WriteThroughHostLayer) {
  std::string path = folder_.Path("written");
  FileHandle handle =
      FileOpen(path.c_str(), kFileAccessWrite, 0, nullptr, kFileCreateNew, 0, kNoFile);
  ASSERT_NE(handle, kNoFile);
  uint32_t done = 0;
  EXPECT_EQ(FileWrite(handle, "hello", 5, &done, nullptr), 1);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(FileClose(handle), 1);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(testkit::ReadFileBytes(path, &bytes, &error)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
}

TEST_F(EngineFileCallsTest, SignatureCheckReadsThroughTheAdapter) {
  testkit::SigningKey dev;
  std::string error;
  ASSERT_TRUE(testkit::LoadDevKey(&dev, &error)) << error;
  // SignBytes works on a copy, which leaves these 300 bytes unsigned for the second check.
  std::vector<uint8_t> data(300, 0x41);
  std::vector<uint8_t> signed_data = data;
  ASSERT_TRUE(testkit::SignBytes(&signed_data, {&dev}, &error)) << error;
  KeyBlock key{dev.record.data(), static_cast<uint32_t>(dev.record.size())};
  EXPECT_EQ(CheckFileSignature(Write("signed", signed_data).c_str(), 0, &key, 1, 0), 0);
  EXPECT_EQ(CheckFileSignature(Write("plain", data).c_str(), 0, &key, 1, 0), kSigNoKeyLine);
  EXPECT_EQ(CheckFileSignature((folder_.Path("none")).c_str(), 0, &key, 1, 0), kSigCannotOpen);
}

TEST(EngineFileCallsTable, RegisterRecordsTheHostLayerCalls) {
  EXPECT_EQ(RegisterFileCalls(), 1);
  const FileCallTable& table = ProgramFileCalls();
  EXPECT_EQ(table.open, &FileOpen);
  EXPECT_EQ(table.close, &FileClose);
  EXPECT_EQ(table.read, &FileRead);
  EXPECT_EQ(table.write, &FileWrite);
  EXPECT_EQ(table.size, &FileSize);
}

}  // namespace
