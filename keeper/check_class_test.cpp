/*
 * Pins the meaning of each result class twice, from one table. The first test asks the verdict
 * functions directly; the second sends a small mail through ScanParts with a stub check that
 * answers the class, and looks at how the message ends. Because both tests loop over the same
 * rows, a class added to the table is covered at both levels.
 */
#include "keeper/check_class.h"

#include <gtest/gtest.h>

#include <string>

#include "keeper/message_check.h"
#include "keeper/part_check.h"

namespace {

const char* VerdictName(ClassVerdict verdict) {
  switch (verdict) {
    case ClassVerdict::kNone:
      return "none";
    case ClassVerdict::kClean:
      return "clean";
    case ClassVerdict::kInfected:
      return "infected";
    case ClassVerdict::kCured:
      return "cured";
  }
  // Reached only by a value that is none of the enumerators; it keeps the function from running
  // off its end.
  return "?";
}

// The rows name these fields in designated initializers, which must follow the order of
// declaration, so reordering the fields breaks the table.
struct ClassCase {
  const char* name;
  int result;
  ClassVerdict want;
};

// Every class the service answers with, and the check's own failure codes.
const ClassCase kClasses[] = {
    {.name = "clean", .result = kResultClean, .want = ClassVerdict::kClean},
    {.name = "stopped", .result = kResultStopped, .want = ClassVerdict::kNone},
    {.name = "warnings", .result = kResultWarnings, .want = ClassVerdict::kInfected},
    {.name = "suspicious", .result = kResultSuspicious, .want = ClassVerdict::kInfected},
    {.name = "infected", .result = kResultInfected, .want = ClassVerdict::kInfected},
    {.name = "all disinfected", .result = kResultAllDisinfected, .want = ClassVerdict::kCured},
    {.name = "all deleted", .result = kResultAllDeleted, .want = ClassVerdict::kInfected},
    {.name = "service itself infected", .result = kResultSelfInfected, .want = ClassVerdict::kNone},
    {.name = "corrupted", .result = kResultCorrupted, .want = ClassVerdict::kClean},
    {.name = "check failed", .result = kCheckFailed, .want = ClassVerdict::kNone},
    {.name = "closed early", .result = kCheckClosedEarly, .want = ClassVerdict::kNone},
    {.name = "remote check failed", .result = kRemoteCheckFailed, .want = ClassVerdict::kNone},
    {.name = "not scanned", .result = kCheckNotScanned, .want = ClassVerdict::kNone},
    {.name = "question", .result = 15, .want = ClassVerdict::kNone},
};

TEST(CheckClassTest, EveryClassHasOneVerdict) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    const ClassVerdict got = VerdictOfClass(c.result);
    EXPECT_EQ(got, c.want) << "class " << c.result << ": got " << VerdictName(got) << ", want "
                           << VerdictName(c.want);
    // The two older questions read the same table.
    EXPECT_EQ(IsFinalCheckClass(c.result), c.want != ClassVerdict::kNone);
    // Final and infected differ for clean and cured: "all disinfected" is final but not infected,
    // while "stopped" is neither.
    EXPECT_EQ(IsInfectedClass(c.result), c.want == ClassVerdict::kInfected);
  }
}

// What a message whose one part gets class `result` ends as.
ScanOutcome ScanWithClass(int result) {
  // A multipart mail with a single attachment, so that one class alone decides the outcome.
  const std::string text =
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/x\n"
      "Content-Transfer-Encoding: base64\n\ncGF5bG9hZA==\n--b--\n";
  TextBuffer received;
  (void)AppendView(&received, text);
  MimeMessage message;
  // The message, the reading and `received` must all come from the same text, since ScanParts gets
  // them together.
  ParseMessage(text, &message);
  MimeReading reading;
  FilterSettings s;
  // Set before the limits are taken and before the scan, so both see the same settings. The cured
  // row expects kMessageDesinfected under this setting.
  s.desinfect = 1;
  (void)ReadMimeLeaves(text, LimitsOf(s), &reading);
  const UnitCheck check = [result](const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                                   const FilterSettings&) {
    // Units without the payload are answered clean, so they cannot hide or cause the outcome under
    // test. The braces make this return an int like the one below, as the lambda's deduced return
    // type needs.
    if (data.View().find("payload") == std::string_view::npos) return int{kResultClean};
    (void)AppendView(answer, "x\tinfected: T\n");
    (void)AppendView(cured, "cured\n");
    return result;
  };
  return ScanParts(&message, received, reading, s, check);
}

// The rule every check rests on: a message is clean only when each of its units got a clean
// class; a class without a verdict leaves the message unchecked (it waits), never clean.
TEST(CheckClassTest, OnlyCleanClassesLeaveAMessageClean) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    const ScanOutcome got = ScanWithClass(c.result);
    // All three conditions are needed: a message may carry the result kMessageOk and still have
    // failed or have units left unchecked.
    const bool delivered_clean = !got.failed && got.result == kMessageOk && got.unchecked.empty();
    EXPECT_EQ(delivered_clean, c.want == ClassVerdict::kClean)
        << "class " << c.result << ": result " << got.result << ", failed " << got.failed;
    // Rows without a verdict, such as "stopped", are held only to not being clean; which failure
    // they end in is left open here. Infected and cured rows must also reach their exact message
    // result.
    if (c.want == ClassVerdict::kInfected) {
      EXPECT_EQ(got.result, kMessageInfected);
    }
    if (c.want == ClassVerdict::kCured) {
      EXPECT_EQ(got.result, kMessageDesinfected);
    }
  }
}

}  // namespace
