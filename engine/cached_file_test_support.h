// Test helpers of the engine file layer: a fixture with a temporary folder and the host settings
// the file tests run under, and patterned file contents.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "engine/cached_file.h"
#include "engine/host_runtime.h"
#include "testkit/temp_folder.h"

namespace cached_file_test {

// `size` bytes that differ from position to position and, by `seed`, from file to file.
inline std::string Pattern(std::size_t size, int seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return data;
}

// Files on disk (no memory files); the page cache is freed after each test.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    HostConfig() = HostSettings{false, -1, true, true};
  }
  void TearDown() override {
    FreePageCache();
    HostConfig() = HostSettings{false, -1, false, true};
  }
  testkit::TempFolder folder_;
};

}  // namespace cached_file_test
