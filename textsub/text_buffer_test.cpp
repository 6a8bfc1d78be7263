/*
 * These tests pin down the exact capacities, lengths and return values of TextBuffer and its
 * helper functions. Tables of cases cover growth, termination and line reading, while the stream
 * tests write a temporary file and read it back through both the FILE and the descriptor reader.
 * Contents are mostly compared through View, so that NULs inside the data count.
 */
#include "textsub/text_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

TEST(TextBufferTest, NewBufferIsEmpty) {
  const TextBuffer buffer = NewTextBuffer();
  EXPECT_EQ(buffer.Capacity(), 2048);
  EXPECT_EQ(buffer.Length(), 0);
  // With length 0 Data returns a literal empty string and not the allocated block, whose bytes are
  // not yet set.
  EXPECT_STREQ(buffer.Data(), "");
}

TEST(TextBufferTest, Growth) {
  struct Case {
    const char* name;
    int first = 0;   // bytes appended first
    int second = 0;  // bytes appended then
    bool by_char = false;
    int want_capacity;
  };
  // The capacities follow from the step AppendBytes computes. A second append of 2048 bytes has
  // the step (2048 / 2048 + 1) * 2048 = 4096, giving 2048 + 4096 = 6144, while a single byte has
  // the step 2048 and gives 4096. AppendChar uses a fixed step of 2048 and reaches the same 4096.
  const Case cases[] = {
      {.name = "fits", .first = 2048, .want_capacity = 2048},
      {.name = "5000 bytes", .first = 5000, .want_capacity = 8192},
      {.name = "one over", .first = 2048, .second = 1, .want_capacity = 4096},
      {.name = "2048 over a full buffer", .first = 2048, .second = 2048, .want_capacity = 6144},
      {.name = "char on a full buffer",
       .first = 2048,
       .second = 1,
       .by_char = true,
       .want_capacity = 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer buffer;
    ASSERT_TRUE(AppendBytes(&buffer, std::string(c.first, 'a').data(), c.first));
    if (c.by_char) {
      for (int i = 0; i < c.second; ++i) ASSERT_TRUE(AppendChar(&buffer, 'b'));
    } else if (c.second > 0) {
      ASSERT_TRUE(AppendView(&buffer, std::string(c.second, 'b')));
    }
    EXPECT_EQ(buffer.Capacity(), c.want_capacity) << "got capacity " << buffer.Capacity();
    EXPECT_EQ(buffer.Length(), c.first + c.second);
  }
}

TEST(TextBufferTest, TerminateAndUnterminate) {
  struct Case {
    const char* name;
    std::string input;
    std::string want_terminated;
  };
  // The explicit length 3 makes the NUL part of the string; built from the bare literal it would
  // hold "ab" alone. Both non-empty cases must come back as "ab" once unterminated.
  const Case cases[] = {
      {.name = "empty stays empty", .input = "", .want_terminated = ""},
      {.name = "text gets a NUL", .input = "ab", .want_terminated = std::string("ab\0", 3)},
      {.name = "already terminated",
       .input = std::string("ab\0", 3),
       .want_terminated = std::string("ab\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer buffer;
    ASSERT_TRUE(AppendView(&buffer, c.input));
    ASSERT_TRUE(TerminateBuffer(&buffer));
    EXPECT_EQ(std::string(buffer.View()), c.want_terminated);
    UnterminateBuffer(&buffer);
    EXPECT_EQ(
        std::string(buffer.View()),
        c.want_terminated.substr(0, c.want_terminated.empty() ? 0 : c.want_terminated.size() - 1));
  }
}

TEST(TextBufferTest, FromTextAppendBufferAndFree) {
  TextBuffer buffer = NewBufferFromText("abc");
  EXPECT_EQ(buffer.Length(), 4);
  // The NUL has to go before the append, or it would stay in the middle of the doubled text.
  UnterminateBuffer(&buffer);
  // Passing the buffer as its own source exercises the branch of AppendBuffer that copies first,
  // as growth could move the bytes being read.
  ASSERT_TRUE(AppendBuffer(&buffer, buffer));
  EXPECT_EQ(std::string(buffer.View()), "abcabc");
  ASSERT_TRUE(AppendText(&buffer, "d"));
  EXPECT_EQ(buffer.Text(), "abcabcd");
  FreeBufferData(&buffer);
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_STREQ(buffer.Data(), "");
}

TEST(TextBufferTest, ReadBufferLine) {
  struct Case {
    const char* name;
    std::string text;
    int position;
    std::size_t size;
    std::string want_line;
    int want_next;
  };
  // In "ab\ncd" the feed at index 2 is consumed, so the next position is 3. The last line has no
  // feed and ends at 5, the length, and asking again from 5 gives -1. An empty line still moves on
  // by one byte, which sets it apart from the end.
  const Case cases[] = {
      {.name = "first line",
       .text = "ab\ncd",
       .position = 0,
       .size = 80,
       .want_line = "ab",
       .want_next = 3},
      {.name = "last line without feed",
       .text = "ab\ncd",
       .position = 3,
       .size = 80,
       .want_line = "cd",
       .want_next = 5},
      {.name = "at the end",
       .text = "ab\ncd",
       .position = 5,
       .size = 80,
       .want_line = "",
       .want_next = -1},
      {.name = "beyond the end",
       .text = "ab",
       .position = 9,
       .size = 80,
       .want_line = "",
       .want_next = -1},
      {.name = "cut at size",
       .text = "abcdef\n",
       .position = 0,
       .size = 4,
       .want_line = "abc",
       .want_next = 3},
      {.name = "empty line",
       .text = "\nx",
       .position = 0,
       .size = 80,
       .want_line = "",
       .want_next = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer buffer;
    ASSERT_TRUE(AppendView(&buffer, c.text));
    // No case may use a size above these 80 bytes.
    char line[80];
    const int next = ReadBufferLine(buffer, c.position, line, c.size);
    EXPECT_EQ(next, c.want_next);
    // The line is compared even when -1 came back, which works because ReadBufferLine empties
    // `out` before it checks the position.
    EXPECT_EQ(std::string(line), c.want_line);
  }
}

// The sizes sit around the 1024-byte block: nothing, one short block, and one full block that
// needs a further empty read to find the end. 300000 bytes also exceed the 65536-byte block of the
// descriptor reader, so both loops run several times.
TEST(TextBufferTest, ReadsWholeStreams) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1023}, std::size_t{1024}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    // The pattern runs through all 256 byte values, starting with a NUL, so a reader that treated
    // the data as a C string would be caught.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7);
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    TextBuffer from_stream;
    EXPECT_EQ(ReadStreamToBuffer(stream, &from_stream), 1);
    EXPECT_EQ(std::string(from_stream.View()), text);
    // The descriptor shares its file offset with the stream, and the first reader left it at the
    // end.
    std::rewind(stream);
    TextBuffer from_fd;
    EXPECT_EQ(ReadFdToBuffer(fileno(stream), &from_fd), 1);
    EXPECT_EQ(std::string(from_fd.View()), text);
    std::fclose(stream);
  }
}

TEST(TextBufferTest, ReadErrorGivesZero) {
  TextBuffer buffer;
  // Descriptor -1 fails with EBADF, which must end the loop at once, unlike an interrupted read.
  EXPECT_EQ(ReadFdToBuffer(-1, &buffer), 0);
  std::FILE* stream = std::fopen("/dev/null", "w");  // reading a write-only stream fails
  ASSERT_NE(stream, nullptr);
  // fread returns 0 here just as it does at the end of a file; ferror alone tells the two apart.
  EXPECT_EQ(ReadStreamToBuffer(stream, &buffer), 0);
  std::fclose(stream);
}

}  // namespace
