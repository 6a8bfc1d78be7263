// Shared fixtures of the updater's tests: base files built in memory, signed files, and console
// streams into memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/prompts.h"
#include "testkit/sign/sign_kit.h"
#include "testkit/temp_folder.h"

namespace updater_test {

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A base with its header at `at` and one table entry per (kind, count).
inline std::vector<std::uint8_t> Base(
    std::size_t at, std::uint16_t year, std::uint16_t month, std::uint16_t day,
    const std::vector<std::pair<std::uint16_t, std::uint32_t>>& table) {
  std::vector<std::uint8_t> b(400 + table.size() * 36, 0);
  b[at] = 'Q';
  b[at + 1] = 'W';
  b[at + 2] = '.';
  b[at + 3] = '8';
  Put32(b, at + 16, 400);
  Put32(b, at + 20, static_cast<std::uint32_t>(table.size()));
  Put16(b, at + 40, year);
  Put16(b, at + 42, month);
  Put16(b, at + 46, day);
  for (std::size_t i = 0; i < table.size(); ++i) {
    Put16(b, 400 + i * 36, table[i].first);
    Put32(b, 400 + i * 36 + 20, table[i].second);
  }
  return b;
}

// `bytes` signed with the development key.
inline std::string Signed(const std::vector<std::uint8_t>& bytes) {
  testkit::SigningKey key;
  std::string error;
  EXPECT_TRUE(testkit::LoadDevKey(&key, &error)) << error;
  std::vector<std::uint8_t> signed_bytes = bytes;
  EXPECT_TRUE(testkit::SignBytes(&signed_bytes, {&key}, &error)) << error;
  return std::string(signed_bytes.begin(), signed_bytes.end());
}
inline std::string Signed(const std::string& text) {
  return Signed(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Console streams into memory for one test, the keys to read given.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(const std::string& keys) {
    in_ = std::tmpfile();
    out_ = std::tmpfile();
    std::fwrite(keys.data(), 1, keys.size(), in_);
    std::rewind(in_);
    old_ = SetPromptStreams({in_, out_});
  }
  ~ConsoleCapture() {
    SetPromptStreams(old_);
    std::fclose(in_);
    std::fclose(out_);
  }
  std::string Text() const {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* in_;
  std::FILE* out_;
  PromptStreams old_;
};

}  // namespace updater_test
