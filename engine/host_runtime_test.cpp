/*
 * Tests the host layer's small services: letter folding, the stack check, the spinner, allocation
 * messages and the engine callback. Several of them keep process-wide state, so the tests set the
 * daemon flag, stack top or callback they need and put a neutral value back. Console output is
 * captured and compared as text.
 */
#include "engine/host_runtime.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/host_memory.h"
#include "engine/host_message.h"

namespace {

TEST(HostRuntimeTest, FoldLetters) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The OR with 0x20 changes more than letters: "[" is 0x5B and becomes 0x7B, "{", while "_"
  // (0x5F) becomes 0x7F. That literal is split because "b" would otherwise be read as part of the
  // hex escape.
  const Case cases[] = {
      {"ABC.Com", "abc.com"},
      {"[x]", "{x}"},
      {"a\\b", "a|b"},
      {"a_b",
       "a\x7f"
       "b"},
      {"/home/1.txt", "/home/1.txt"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(FoldLetters(text.data()), text.data());
    EXPECT_EQ(text, c.want);
  }
  EXPECT_EQ(FoldLetters(nullptr), nullptr);
}

TEST(HostRuntimeTest, StackCheck) {
  char top = 0;
  HostRecordStackTop(&top);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(HostStackCheck(1u << 30), 0);
  // Whatever is in use, at most 16,384 bytes can remain of this limit, so the check must report.
  EXPECT_EQ(HostStackCheck(16384), 1) << "16 KB of limit must count as too little";
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Stack overfloved. Check process will be interrupted.\n");
  HostRecordStackTop(nullptr);
  EXPECT_EQ(HostStackCheck(16384), 0) << "no stack top recorded";
}

TEST(HostRuntimeTest, SpinnerTurnsOnEvery31stCall) {
  HostConfig().daemon = false;
  ::testing::internal::CaptureStdout();
  // 155 calls give exactly five turns from any starting count, and each turn writes two bytes.
  for (int i = 0; i < 31 * 5; ++i) SpinProgress();
  std::string out = ::testing::internal::GetCapturedStdout();
  // Where the cycle stands depends on earlier calls: check the shape, not the phase.
  ASSERT_EQ(out.size(), 10u);
  for (std::size_t i = 0; i < out.size(); i += 2) {
    EXPECT_EQ(out[i], '\b');
    EXPECT_NE(std::string("|/-\\").find(out[i + 1]), std::string::npos);
  }
  EXPECT_NE(out[1], out[3]);
  HostConfig().daemon = true;
  ::testing::internal::CaptureStdout();
  // Two turns fall due in 62 calls, and both must stay silent.
  for (int i = 0; i < 62; ++i) SpinProgress();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a daemon writes no spinner";
  HostConfig().daemon = false;
}

TEST(HostRuntimeTest, AllocationFailureMessages) {
  HostConfig().daemon = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(HostAlloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(HostAllocInternal(0xFFFFFFFFu), nullptr);
  HostConfig().daemon = true;
  EXPECT_EQ(HostAlloc(0xFFFFFFFFu), nullptr);
  HostConfig().daemon = false;
  // Three failures but two messages: the HostAlloc call made as a daemon prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error in memalloc size: -1\r\nError in memalloc size: -1(intern)\r\n");
}

TEST(HostRuntimeTest, SmallServices) {
  EXPECT_EQ(HostInit(), 1);
  EXPECT_EQ(ExecSpecial("name"), 0);
  EXPECT_EQ(ExecSpecial(nullptr), 0);
  char text[] = "Entry";
  EXPECT_EQ(HostTextToDisplay(text, 0, 0), text);
  EXPECT_STREQ(text, "Entry");
  EXPECT_EQ(HostMemorySize(), 0u);
  EXPECT_EQ(HostFillMemoryImage(text, 5), 0u);
  EXPECT_EQ(HostWriteMemory(0, text, 1), 0u);
}

// Answers 42 only when both values arrive in their right places, so swapped or changed arguments
// show up as -1.
std::int32_t Answer42(std::int32_t code, std::intptr_t argument) {
  return code == 263 && argument == 7 ? 42 : -1;
}

TEST(HostRuntimeTest, MessagesGoToTheBoundCallback) {
  EngineCallbackFn previous = HostSetEngineCallback(nullptr);
  EXPECT_EQ(HostMessage(263, 7), 0) << "no callback bound";
  HostSetEngineCallback(&Answer42);
  EXPECT_EQ(HostMessage(263, 7), 42);
  EXPECT_EQ(HostSetEngineCallback(previous), &Answer42);
}

}  // namespace
