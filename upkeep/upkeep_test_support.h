// Shared set-up of the tests of the installer's and updater's common routines: console streams
// into memory, no assume-yes, the report off, a temporary folder, and signed fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "testkit/sign/sign_kit.h"
#include "testkit/temp_folder.h"

namespace upkeep_test {

class UpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    old_streams_ = SetPromptStreams({nullptr, nullptr});
    SetInput("");
    SetAssumeYes(false);
    CurrentProfile().ReportFlags = 0;
    ClearScanState(CurrentScanState());
  }
  void TearDown() override {
    CurrentProfile().ReportFlags = 0;
    SetPromptStreams(old_streams_);
    SetAssumeYes(false);
    if (in_ != nullptr) std::fclose(in_);
    in_ = nullptr;
    if (out_ != nullptr) std::fclose(out_);
    out_ = nullptr;
  }

  // The keys the console will read.
  void SetInput(const std::string& text) {
    if (in_ != nullptr) std::fclose(in_);
    in_ = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in_);
    std::rewind(in_);
    SetPromptStreams({in_, out_});
  }
  // Everything written to the console so far.
  std::string Console() const {
    std::fflush(out_);
    std::string text;
    std::rewind(out_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out_)) > 0) text.append(buffer, n);
    return text;
  }
  // Writes `text` signed with the development key into `name`; returns the path.
  std::string WriteSigned(const std::string& name, const std::string& text) const {
    testkit::SigningKey key;
    std::string error;
    EXPECT_TRUE(testkit::LoadDevKey(&key, &error)) << error;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_TRUE(testkit::SignBytes(&bytes, {&key}, &error)) << error;
    const std::string path = folder_.Path(name);
    EXPECT_TRUE(testkit::WriteFileBytes(path, bytes, &error)) << error;
    return path;
  }

  testkit::TempFolder folder_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  PromptStreams old_streams_{};
};

}  // namespace upkeep_test
