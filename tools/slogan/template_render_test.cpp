/*
 * Checks template rendering against a small summary built by the real log parser, and path
 * resolution on plain strings. Larger sets of cases are tables run in a loop, with the case name
 * traced so that a failure tells which row broke. Expected texts depend on the sample lines in
 * FillSample, so a change there has to be carried into the tables.
 */
#include "tools/slogan/template_render.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tools/slogan/slogan_test_support.h"

namespace {

using slogan_test::Render;

// The two query lines give REQUEST 2 and the dates Dec 17 and Dec 18; the infected lines give
// INFECTED 3, with Virus.B counted twice. Virus.B comes before Virus.A on purpose of the sorting
// case: input order and byte order differ. The names keep the blanks around them, which is why the
// wanted texts show " Virus.A ". One state has to go through all the calls, as the parser works
// line by line.
void FillSample(LogSummary* s) {
  LogStreamState state;
  BeginReportLog(s, &state, "a.log");
  for (const char* line :
       {"Query for the tests: <0>Dec 17 1:2:3:/x", "/x\tinfected: Virus.B ",
        "/y\tinfected: Virus.A ", "/z\tinfected: Virus.B ", "/w\tsuspicion: Heur ", "/v\tok. ",
        "Query for the tests: <0>Dec 18 1:2:3:/v"}) {
    ParseReportLine(line, s, &state);
  }
}

TEST(TemplateRenderTest, Templates) {
  struct Case {
    const char* name;
    std::string template_text;
    bool empty_summary = false;
    std::string want;
  };
  // A reference is replaced only when a delimiter follows, and the delimiter stays in the output:
  // "[$VIRUS;]" gives "[ Virus.B ;]", while "$OK]" is left alone. "$D." gives DATELO, which stands
  // in the list before the other names beginning with D. In the block cases $REQUEST stays
  // literal, but in the unclosed block $INFECTED becomes 3, as that text is rendered with the
  // summary variables.
  const Case cases[] = {
      {.name = "counters",
       .template_text = "Requests: $REQUEST, infected: $INFECTED\n",
       .want = "Requests: 2, infected: 3\n"},
      {.name = "io errors always 0", .template_text = "$IOERROR\n", .want = "0\n"},
      {.name = "dates and files",
       .template_text = "$FILES $DATELO-$DATEHI\n",
       .want = "a.log Dec 17-Dec 18\n"},
      {.name = "a prefix takes the first in list order",
       .template_text = "$D.\n",
       .want = "Dec 17.\n"},
      {.name = "unknown reference stays", .template_text = "$NOPE;\n", .want = "$NOPE;\n"},
      {.name = "a reference ends only at a delimiter",
       .template_text = "[$OK]($OK)\n",
       .want = "[$OK]($OK)\n"},
      {.name = "infected block in sorted order",
       .template_text = "head\n%I\n[$VIRUS;] $COUNT\n%%\ntail $OK\n",
       .want = "head\n[ Virus.A ;] 1\n[ Virus.B ;] 2\ntail 1\n"},
      {.name = "block lines not written, summary variables not in blocks",
       .template_text = "%S any text\n$VIRUS<$COUNT<$REQUEST\n%% end\n",
       .want = " Heur <1<$REQUEST\n"},
      {.name = "empty list writes nothing for the block",
       .template_text = "a\n%W\n$VIRUS\n%%\nb\n",
       .want = "a\nb\n"},
      {.name = "empty summary: zeros",
       .template_text = "$REQUEST $INFECTED [$FILES;]\n%I\nx\n%%\n",
       .empty_summary = true,
       .want = "0 0 [;]\n"},
      {.name = "unclosed block written once as text",
       .template_text = "%I\n$VIRUS $INFECTED\n",
       .want = "$VIRUS 3\n"},
      {.name = "%% outside a block is text", .template_text = "%%\n", .want = "%%\n"},
      {.name = "no line end at the end", .template_text = "$OK", .want = "1"},
      {.name = "empty template", .template_text = "", .want = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new summary for each row, so that no counts carry over from the row before.
    LogSummary summary;
    if (!c.empty_summary) FillSample(&summary);
    EXPECT_EQ(Render(c.template_text, summary), c.want) << "template: " << c.template_text;
  }
}

// Text put in for $VIRUS must not be searched for references again, or a name taken from a log
// could pull in other variables. The $INFECTED written in the template stays too, since a block
// knows only VIRUS and COUNT.
TEST(TemplateRenderTest, ReferenceInANameStaysLiteral) {
  LogSummary s;
  LogStreamState state;
  BeginReportLog(&s, &state, "x");
  ParseReportLine("/x\tinfected: $INFECTED$FILES ", &s, &state);
  EXPECT_EQ(Render("%I\n$VIRUS;$INFECTED\n%%\n", s), " $INFECTED$FILES ;$INFECTED\n");
}

// The zone is fixed so that the wanted date does not depend on the machine; tzset makes the new TZ
// take effect. Three days of 86400 seconds after 1 January 1970 is 4 January.
TEST(TemplateRenderTest, NowIsTheLocalDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  const VariableList list = BuildSummaryVariables(LogSummary{}, 86400 * 3);
  const TemplateVariable* now = FindVariable(list.get(), "NOW");
  ASSERT_NE(now, nullptr);
  EXPECT_STREQ(now->value.Data(), "04 Jan 1970");
  // The whole order is compared, not just the set of names, because the order decides which
  // variable a shortened reference finds.
  std::vector<std::string> names;
  for (const TemplateVariable* v = list.get(); v != nullptr; v = v->next.get()) {
    names.emplace_back(v->name.Data());
  }
  const std::vector<std::string> want = {"FILES",       "DATELO",    "DATEHI",   "NOW",
                                         "IOERROR",     "WARNING",   "DELETED",  "PACKED",
                                         "OK",          "DESFAILED", "CORUPTED", "ARCHIVE",
                                         "DESINFECTED", "SUSPICION", "INFECTED", "REQUEST"};
  EXPECT_EQ(names, want);
}

// The 1201 characters are read as pieces of 499, 499 and 203, and must come out joined with
// nothing lost or added between them.
TEST(TemplateRenderTest, LongTemplateLinesKeptWhole) {
  const std::string line(1200, 'x');
  EXPECT_EQ(Render(line + "\n", LogSummary{}), line + "\n");
}

TEST(TemplateRenderTest, ResolveRelativePath) {
  struct Case {
    const char* name;
    const char* path;
    const char* directory;
    const char* want;  // nullptr: none
  };
  // For "../../x" against "/opt/" the first step removes opt and the second finds nothing to
  // remove, so there is no result. "/etc/../srv/t.tm" shows that an absolute path ignores the
  // directory but is still cleaned.
  const Case cases[] = {
      {.name = "relative",
       .path = "template.tm",
       .directory = "/opt/tez/bin/",
       .want = "/opt/tez/bin/template.tm"},
      {.name = "dot slash dropped",
       .path = "./template.tm",
       .directory = "/opt/",
       .want = "/opt/template.tm"},
      {.name = "dot dot climbs",
       .path = "../share/t.tm",
       .directory = "/opt/tez/bin/",
       .want = "/opt/tez/share/t.tm"},
      {.name = "absolute from the root",
       .path = "/etc/../srv/t.tm",
       .directory = "/opt/",
       .want = "/srv/t.tm"},
      {.name = "dot alone", .path = ".", .directory = "/opt/", .want = "/opt"},
      {.name = "dot dot alone", .path = "..", .directory = "/opt/tez/", .want = "/opt"},
      {.name = "above the root", .path = "../../x", .directory = "/opt/", .want = nullptr},
      {.name = "directory without slash", .path = "t", .directory = "/opt", .want = nullptr},
      {.name = "empty path", .path = "", .directory = "/opt/", .want = nullptr},
      {.name = "empty directory", .path = "t", .directory = "", .want = nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = ResolveRelativePath(c.path, c.directory);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << "got " << got.value_or("");
    } else {
      // A missing result turns into "(none)", so the failure message shows it and no empty
      // optional is read.
      EXPECT_EQ(got.value_or("(none)"), c.want);
    }
  }
  // With the slash in front the result has 5001 characters, over the limit of 4094.
  EXPECT_FALSE(ResolveRelativePath(std::string(5000, 'a'), "/").has_value()) << "too long";
}

}  // namespace
