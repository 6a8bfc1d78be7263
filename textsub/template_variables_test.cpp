/*
 * These tests run variable lists through SubstituteVariables and look names up with FindVariable.
 * Most cases share one three-variable list and go through a helper that loads the text into a
 * TextBuffer, substitutes in place and hands the bytes back for comparison. The order in which a
 * list is built decides the expected results, because the first match wins.
 */
#include "textsub/template_variables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each call puts its variable in front, so the finished list runs h, u, f. That makes h the first
// variable, which is why an empty name gives "example.org" in the cases below.
VariableList HostUserFrom() {
  VariableList list = NewTextVariable("f", "from@x", nullptr);
  list = NewTextVariable("u", "user", std::move(list));
  return NewTextVariable("h", "example.org", std::move(list));
}

// The text is appended without a NUL, so a reference at its end is ended by the end of the buffer.
// View keeps every used byte, so a NUL inside the result is compared too.
std::string Substituted(std::string text, const TemplateVariable* list,
                        std::string_view delimiters) {
  TextBuffer buffer;
  EXPECT_TRUE(AppendView(&buffer, text));
  EXPECT_TRUE(SubstituteVariables(&buffer, list, delimiters));
  return std::string(buffer.View());
}

TEST(TemplateVariablesTest, Substitution) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view delimiters = kKeeperDelimiters;
    std::string want;
  };
  // The NUL case passes explicit lengths, 4 and 6, because a plain literal would stop at the NUL
  // and lose the "z". Under kSloganDelimiters "$h$u" is a single reference named "h$u", which
  // matches nothing and therefore stays.
  const Case cases[] = {
      {.name = "reference before a full stop", .text = "host $h.", .want = "host example.org."},
      {.name = "unknown name stays", .text = "$x-y", .want = "$x-y"},
      {.name = "reference at the end", .text = "at $h", .want = "at example.org"},
      {.name = "empty name takes the first", .text = "$ end", .want = "example.org end"},
      {.name = "two references in a row", .text = "$f$u", .want = "from@xuser"},
      {.name = "prefix of a name", .text = "[$u]", .want = "[user]"},
      {.name = "NUL ends a reference",
       .text = std::string("$u\0z", 4),
       .want = std::string("user\0z", 6)},
      {.name = "no references", .text = "plain text", .want = "plain text"},
      {.name = "lone dollar at the end", .text = "cost $", .want = "cost example.org"},
      {.name = "log analyser: dollar inside a name",
       .text = "$h$u",
       .delimiters = kSloganDelimiters,
       .want = "$h$u"},
      {.name = "log analyser: its own delimiters",
       .text = "$h;$u<",
       .delimiters = kSloganDelimiters,
       .want = "example.org;user<"},
      {.name = "log analyser: bracket is no delimiter",
       .text = "$h)",
       .delimiters = kSloganDelimiters,
       .want = "$h)"},
  };
  const VariableList list = HostUserFrom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = Substituted(c.text, list.get(), c.delimiters);
    EXPECT_EQ(got, c.want) << "got \"" << got << "\", want \"" << c.want << "\"";
  }
}

TEST(TemplateVariablesTest, SloganNameWithDollar) {
  // VIRUS ends up in front and is compared first. A search that accepted a variable name shorter
  // than the reference would give "v" here instead of "7".
  VariableList list = NewTextVariable("VIRUS$COUNT", "7", nullptr);
  list = NewTextVariable("VIRUS", "v", std::move(list));
  // "$" is no delimiter here: the one name searched is VIRUS$COUNT, which VIRUS does not begin.
  EXPECT_EQ(Substituted("$VIRUS$COUNT ", list.get(), kSloganDelimiters), "7 ");
}

TEST(TemplateVariablesTest, PrefixMatchOfALongerName) {
  const VariableList list = NewTextVariable("TEZANSWER", "the answer", nullptr);
  EXPECT_EQ(Substituted("$TEZ and", list.get(), kKeeperDelimiters), "the answer and");
}

TEST(TemplateVariablesTest, FindVariable) {
  struct Case {
    const char* name;
    const char* searched;
    const char* want_value;  // nullptr: none found
  };
  const Case cases[] = {
      {.name = "exact", .searched = "u", .want_value = "user"},
      {.name = "empty matches the first", .searched = "", .want_value = "example.org"},
      {.name = "case counts", .searched = "U", .want_value = nullptr},
      {.name = "longer than the name", .searched = "uu", .want_value = nullptr},
  };
  const VariableList list = HostUserFrom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TemplateVariable* found = FindVariable(list.get(), c.searched);
    if (c.want_value == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // This must be an assertion that stops the test, since the next line dereferences the
      // pointer.
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->value.Data(), c.want_value);
    }
  }
}

// The stored copy gains a NUL, 3 bytes becoming 4, while the caller's buffer keeps its 3. The name
// "v" is held terminated as well, hence length 2.
TEST(TemplateVariablesTest, ValueBufferIsCopiedAndTerminated) {
  TextBuffer value;
  ASSERT_TRUE(AppendView(&value, "abc"));
  VariableList list = NewVariable("v", value, nullptr);
  EXPECT_EQ(list->value.Length(), 4);
  EXPECT_EQ(value.Length(), 3);
  EXPECT_EQ(list->name.Length(), 2);
}

}  // namespace
