/*
 * Checks the fixed parts of the version line, the unpaged help and the frame of the banner. The
 * printing tests write to a memory stream, close it, copy the text into a string and free the
 * buffer before they look at it.
 */
#include "daemon/service_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(ServiceVersionTextTest, Form) {
  const std::string text = ServiceVersionText();
  const std::string head = "Vexilor for Linux (Daemon) build 135.3, built on ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  EXPECT_NE(text.find(" at "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), " \n");
}

TEST(PrintUsageTest, NoPagingPrintsBothPagesWithoutPrompts) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  // With paging off the input is not read, so null will do.
  EXPECT_EQ(PrintUsage(out, nullptr, true), 1);
  // Buffer and size are sure to be current only after a flush or close, and the buffer is then the
  // caller's to free.
  std::fclose(out);
  const std::string text(buffer, size);
  free(buffer);
  EXPECT_NE(text.find("Usage: TezDaemon [options] path[/name][...]\n"), std::string::npos);
  EXPECT_NE(text.find("Valid options for TezDaemon are:\n"), std::string::npos);
  EXPECT_EQ(text.find("Press"), std::string::npos) << text;
}

TEST(PrintBannerTest, BoxIs57Wide) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  PrintBanner(out);
  std::fclose(out);
  const std::string text(buffer, size);
  free(buffer);
  std::size_t start = 2;  // after the leading empty line
  int lines = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - start, 57u) << text.substr(start, end - start);
    start = end + 2;
    ++lines;
  }
  // Two borders and five text lines, the empty one included.
  EXPECT_EQ(lines, 7);
  EXPECT_NE(text.find("Version 3.0  build 135.3"), std::string::npos);
}

}  // namespace
