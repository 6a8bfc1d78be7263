/*
 * Captures the start-up box in memory and compares it byte for byte with the expected text, line
 * endings included.
 */
#include "scanner/usage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Captured(void (*print)(std::FILE*)) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  if (out == nullptr) return std::string();
  print(out);
  // Closing the stream brings `buffer` and `size` up to date, so both are read only afterwards.
  // The buffer then belongs to the caller and is released with free.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(ScannerBannerTest, IsTheServiceBoxWithoutDaemonLine) {
  // Written out in full instead of computed, so a change to the box width shows up as a failure.
  const std::string border = "+-------------------------------------------------------+\r\n";
  const std::string want = "\r\n" + border +
                           "|                   Vexilor for Linux                   |\r\n"
                           "|Copyright (C) Vexilor Laboratory. All rights reserved. |\r\n"
                           "|               Version 3.0  build 135.3                |\r\n"
                           "|                                                       |\r\n" +
                           border;
  const std::string got = Captured(PrintBanner);
  EXPECT_EQ(got, want) << "got:\n" << got << "want:\n" << want;
}

}  // namespace
