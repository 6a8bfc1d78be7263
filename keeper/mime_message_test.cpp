/*
 * Feeds literal message texts to the parser and compares the resulting parts, bodies, flags and
 * rewritten bytes with expected values. Several tests are tables: a loop parses each row, and a
 * scoped trace puts the row's name on a failure. Two small helpers turn a parsed message or part
 * into a string, so the expectations are plain string comparisons. The central rule is the round
 * trip: what is written back must equal the expected text and parse into the same parts again. No
 * test depends on a message left by another, so they can run in any order.
 */
#include "keeper/mime_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts from an empty buffer because the writer appends, and looks at the last byte already in
// the buffer to choose the line end of the blank line. The result is copied out, since the view
// would dangle once the buffer is gone.
std::string Rebuilt(const MimeMessage& m) {
  TextBuffer out;
  RebuildMessage(m, &out);
  return std::string(out.View());
}

// Goes through the part's own transfer encoding and leaves out the bad-bytes flag, so a decoding
// complaint would not show here, only a wrong text.
std::string Decoded(const MimePart& part) {
  TextBuffer out;
  DecodePart(part, &out);
  return std::string(out.View());
}

// Uses CR LF on every line, a folded Content-Type, text before the first delimiter and text after
// the closing one, so one parse passes through each of these paths. "From:" has a colon right
// after the word, so it is an ordinary header and not a "From " separator line.
const std::string kMixed =
    "From: a@b\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"XYZ\"\r\n\r\n"
    "preamble\r\n--XYZ\r\nContent-Type: text/plain; name=\"t.txt\"\r\n\r\nhello\r\n"
    "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: BASE64\r\n\r\n"
    "YWJj\r\n--XYZ--\r\nepilogue\r\n";

TEST(MimeMessageTest, ParsesAFoldedBoundaryAndRebuildsWithLineFeeds) {
  MimeMessage m;
  ParseMessage(kMixed, &m);
  ASSERT_TRUE(m.has_boundary);
  EXPECT_EQ(m.boundary, "XYZ");
  // The top headers with the preamble as their body count as part 0, so the two delimited parts
  // give three in all.
  ASSERT_EQ(m.parts.size(), 3u);
  EXPECT_EQ(std::string(m.parts[0].body.View()), "preamble\n");
  EXPECT_EQ(m.parts[1].name, "t.txt");
  EXPECT_EQ(m.parts[1].content_type, "text/plain");
  // The header says BASE64 in upper case; this decodes only because the encoding name is lowered
  // before it is compared.
  EXPECT_EQ(Decoded(m.parts[2]), "abc");
  // The epilogue is copied straight from the text, so it keeps its CR LF while the part bodies had
  // theirs turned into line feeds.
  EXPECT_EQ(std::string(m.epilogue.View()), "epilogue\r\n");
  EXPECT_TRUE(m.odd) << "bytes after the closing delimiter";
  // The epilogue is not written back, so the expected text stops just before it, after the line
  // end of the closing delimiter.
  std::string want = kMixed.substr(0, kMixed.find("epilogue"));
  std::string lf;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Drops a carriage return only when a line feed follows, which is the same pairing the parser
    // applies; a lone one would have to stay.
    if (!(want[i] == '\r' && i + 1 < want.size() && want[i + 1] == '\n')) lf.push_back(want[i]);
  }
  EXPECT_EQ(Rebuilt(m), lf);
}

// Covers how the boundary and the name are picked out of a Content-Type value. In the extended
// row, piece 0 "us-ascii''b%41" loses its charset and language and becomes "bA", piece 1 "%42"
// becomes "B", and joined by number they give "bAB". Pieces are joined from 0 upwards whatever
// their order in the header, and are ignored once a plain boundary parameter is present.
TEST(MimeMessageTest, ContentTypeParameters) {
  struct Case {
    const char* name;
    std::string header;
    std::string want_boundary;
    // Rows that leave this out expect no name, as an omitted designated initializer takes the
    // member's default.
    std::string want_name = "";
  };
  const Case cases[] = {
      {.name = "quoted", .header = "multipart/mixed; boundary=\"q r\"", .want_boundary = "q r"},
      {.name = "unquoted", .header = "multipart/mixed;\n\tboundary=XYZ", .want_boundary = "XYZ"},
      {.name = "after the name",
       .header = "multipart/mixed; name=\"n\"; boundary=B",
       .want_boundary = "B",
       .want_name = "n"},
      {.name = "past 199 characters",
       .header = "multipart/mixed; x=\"" + std::string(250, 'x') + "\"; boundary=LATE",
       .want_boundary = "LATE"},
      {.name = "case of the parameter",
       .header = "multipart/mixed; BOUNDARY=U",
       .want_boundary = "U"},
      {.name = "quoted pair",
       .header = "multipart/mixed; boundary=\"b\\\"1\"",
       .want_boundary = "b\"1"},
      {.name = "semicolon in quotes",
       .header = "multipart/mixed; boundary=\"a;b\"",
       .want_boundary = "a;b"},
      {.name = "continuations",
       .header = "multipart/mixed; boundary*0=\"b\"; boundary*1=2",
       .want_boundary = "b2"},
      {.name = "extended continuations",
       .header = "multipart/mixed; boundary*0*=us-ascii''b%41; boundary*1*=%42",
       .want_boundary = "bAB"},
      {.name = "continuations out of order",
       .header = "multipart/mixed; boundary*1=\"5\"; boundary*0=\"b\"",
       .want_boundary = "b5"},
      {.name = "plain boundary before continuations",
       .header = "multipart/mixed; boundary*0=x; boundary=p",
       .want_boundary = "p"},
      {.name = "blanks around =",
       .header = "multipart/mixed; boundary = \"b6\"",
       .want_boundary = "b6"},
      {.name = "fold after =",
       .header = "multipart/mixed; boundary=\n \"b7\"",
       .want_boundary = "b7"},
      {.name = "comment after the value",
       .header = "multipart/mixed; boundary=b8 (a comment)",
       .want_boundary = "b8"},
      {.name = "comment with a semicolon",
       .header = "multipart/mixed (x;y); boundary=b9",
       .want_boundary = "b9"},
      {.name = "trailing blank in quotes",
       .header = "multipart/mixed; boundary=\"b10 \t\"",
       .want_boundary = "b10"},
      {.name = "decoy parameter",
       .header = "multipart/mixed; xboundary=zz; boundary=b11",
       .want_boundary = "b11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeMessage m;
    // The header is put in as written, so a row with a line feed and a blank inside it tests
    // unfolding as well. The body holds no delimiter line, so the message stays one part whatever
    // boundary is found.
    ParseMessage("Content-Type: " + c.header + "\n\nbody\n", &m);
    EXPECT_EQ(m.boundary, c.want_boundary);
    EXPECT_EQ(m.parts[0].name, c.want_name);
  }
}

// Checks how texts are split into parts and written back, with the stress on line ends that could
// merge or vanish.
TEST(MimeMessageTest, Shapes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t want_parts;
    std::string want_rebuilt;
    bool want_odd = false;
  };
  // The lone CR rows guard the blank line. For "X: a\r\r\n" the header ends at the first CR and
  // the blank line is the CR LF pair; writing just a line feed after "X: a\r" would form a single
  // CR LF and pull the body into the headers, so the pair is written instead. In the padding row
  // "--b \t" splits, "--bx" and "--b--x" stay body lines, and "--b-- " closes.
  const Case cases[] = {
      {.name = "single part",
       .text = "Subject: s\n\nbody\n",
       .want_parts = 1,
       .want_rebuilt = "Subject: s\n\nbody\n"},
      {.name = "lone CR stays",
       .text = "Subject: s\r\n\r\na\rb\r\n",
       .want_parts = 1,
       .want_rebuilt = "Subject: s\n\na\rb\n"},
      {.name = "empty", .text = "", .want_parts = 1, .want_rebuilt = "\n"},
      {.name = "header without colon ends the headers",
       .text = "Subject: s\nno colon\nbody\n",
       .want_parts = 1,
       .want_rebuilt = "Subject: s\n\nno colon\nbody\n",
       .want_odd = true},
      {.name = "delimiter after a line without colon",
       .text = "Content-Type: multipart/mixed; boundary=b\nfoo\n--b\nX: 1\n\nin\n--b--\n",
       .want_parts = 2,
       .want_rebuilt = "Content-Type: multipart/mixed; boundary=b\n\nfoo\n--b\nX: 1\n\nin\n--b--\n",
       .want_odd = true},
      {.name = "repeated top-level content type",
       .text = "Content-Type: text/plain\nContent-Type: text/html\n\nx\n",
       .want_parts = 1,
       .want_rebuilt = "Content-Type: text/plain\nContent-Type: text/html\n\nx\n",
       .want_odd = true},
      {.name = "inner delimiters are body",
       .text = "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: "
               "multipart/alternative; boundary=i\n\n--i\n\na\n--i--\n--o--\n",
       .want_parts = 2,
       .want_rebuilt = "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: "
                       "multipart/alternative; boundary=i\n\n--i\n\na\n--i--\n--o--\n"},
      {.name = "headers only",
       .text = "Subject: s\n",
       .want_parts = 1,
       .want_rebuilt = "Subject: s\n\n"},
      {.name = "lone CR ends header and delimiter lines",
       .text = "Content-Type: multipart/mixed; boundary=b\r\r--b\rX: 1\r\rin\r--b--\r",
       .want_parts = 2,
       .want_rebuilt = "Content-Type: multipart/mixed; boundary=b\r\r--b\nX: 1\r\rin\r--b--\n"},
      {.name = "header line ending in a lone CR before an empty line of a lone CR",
       .text = "X: a\r\rContent-Type: multipart/mixed; boundary=b\n\n--b\n\nin\n--b--\n",
       .want_parts = 1,
       .want_rebuilt = "X: a\r\rContent-Type: multipart/mixed; boundary=b\n\n--b\n\nin\n--b--\n"},
      {.name = "header line ending in a lone CR before an empty line of CR LF",
       .text = "X: a\r\r\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nin\n",
       .want_parts = 1,
       .want_rebuilt = "X: a\r\r\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nin\n"},
      {.name = "part header ending in a lone CR, then CR CR LF",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nX: 1\r\r\r\nY: 2\n\nin\n"
               "--b--\n",
       .want_parts = 2,
       .want_rebuilt = "Content-Type: multipart/mixed; boundary=b\n\n--b\nX: 1\r\r\r\nY: 2\n\nin\n"
                       "--b--\n"},
      {.name = "body line ending in a lone CR before an empty CR LF line",
       .text = "Subject: s\n\nX: 1\r\r\nbody\r\n",
       .want_parts = 1,
       .want_rebuilt = "Subject: s\n\nX: 1\r\r\nbody\n"},
      {.name = "only padding may follow the boundary",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b \t\nX: 1\n\n--bx\n--b--x\n"
               "--b-- \n",
       .want_parts = 2,
       .want_rebuilt = "Content-Type: multipart/mixed; boundary=b\n\n--b\nX: 1\n\n--bx\n--b--x\n"
                       "--b--\n"},
      {.name = "From lines among the headers are kept and skipped",
       .text = "From a b\nSubject: s\nFrom c d\nContent-Type: multipart/mixed; boundary=b\n\n"
               "--b\nFrom e\nContent-Transfer-Encoding: base64\n\nYWJj\n--b--\n",
       .want_parts = 2,
       .want_rebuilt = "From a b\nSubject: s\nFrom c d\nContent-Type: multipart/mixed; boundary=b\n"
                       "\n--b\nFrom e\nContent-Transfer-Encoding: base64\n\nYWJj\n--b--\n"},
      {.name = "a name with a blank is no header",
       .text = "Subject: s\nContent-Type : multipart/mixed; boundary=b\n\n--b\n\nx\n",
       .want_parts = 1,
       .want_rebuilt = "Subject: s\n\nContent-Type : multipart/mixed; boundary=b\n\n--b\n\nx\n",
       .want_odd = true},
      {.name = "body without final line end",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nlast",
       .want_parts = 2,
       .want_rebuilt = "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nlast\n--b--\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeMessage m;
    ParseMessage(c.text, &m);
    EXPECT_EQ(m.parts.size(), c.want_parts);
    EXPECT_EQ(Rebuilt(m), c.want_rebuilt);
    EXPECT_EQ(m.odd, c.want_odd);
    // The same with the bodies left in the text.
    MimeMessage in_text;
    // The row's text must outlive this message, whose bodies may point into it; the table is
    // declared outside the loop, so it does. The rewritten bytes must not depend on where the
    // bodies are held.
    ParseMessage(c.text, &in_text, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1),
                 true);
    EXPECT_EQ(in_text.parts.size(), c.want_parts);
    EXPECT_EQ(Rebuilt(in_text), c.want_rebuilt);
    // What is written back parses into the same parts, each with the same headers and body.
    const std::string rebuilt = Rebuilt(m);
    // Parsing the output again catches a rewrite that looks right but would be split differently
    // by the next reader.
    MimeMessage again;
    ParseMessage(rebuilt, &again);
    EXPECT_EQ(again.parts.size(), m.parts.size());
    // Skips to the next row, since the loop below indexes both lists by the same number; the
    // failed expectation is already recorded.
    if (again.parts.size() != m.parts.size()) continue;
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(again.parts[i].headers.size(), m.parts[i].headers.size());
      std::string body(m.parts[i].Body());
      // A delimiter line is written on a line of its own.
      if (m.parts.size() > 1 && !body.empty() && body.back() != '\n' && body.back() != '\r')
        body += '\n';
      EXPECT_EQ(again.parts[i].Body(), body);
    }
  }
}

TEST(MimeMessageTest, BodiesLeftInTheText) {
  // A body that is the text's own bytes is not copied; one with a CR LF line end is (it is
  // written back with line feeds).
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want_bodies;
    // One flag per part, as the choice is made part by part: a CR LF in one body does not force a
    // copy of another.
    std::vector<bool> want_in_text;
  };
  // In the row with CR LF from the second line on, "a\n" is first held as a view of the text. The
  // line "b\r\n" changes on reading, so "a\n" is copied into the part's own buffer, "b\n" is
  // added, and "c\n" follows it there although its bytes are unchanged.
  const Case cases[] = {
      {.name = "line feeds",
       .text = "Content-Type: multipart/mixed; boundary=b\n\npre\n--b\n\nYWJj\nx\n--b\n\nlast",
       .want_bodies = {"pre\n", "YWJj\nx\n", "last"},
       .want_in_text = {true, true, true}},
      {.name = "lone CR",
       .text = "Subject: s\n\na\rb\n",
       .want_bodies = {"a\rb\n"},
       .want_in_text = {true}},
      {.name = "CR LF from the second line on",
       .text = "Content-Type: multipart/mixed; boundary=b\n\npre\n--b\n\na\nb\r\nc\n--b--\n",
       .want_bodies = {"pre\n", "a\nb\nc\n"},
       .want_in_text = {true, false}},
      {.name = "CR LF in the first line",
       .text = "Subject: s\r\n\r\na\r\nb\n",
       .want_bodies = {"a\nb\n"},
       .want_in_text = {false}},
      {.name = "no body", .text = "Subject: s\n", .want_bodies = {""}, .want_in_text = {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeMessage m;
    ParseMessage(c.text, &m, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1), true);
    // Must stop the test on a mismatch, because the loop indexes the expected lists by part
    // number.
    ASSERT_EQ(m.parts.size(), c.want_bodies.size());
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string_view got = m.parts[i].Body();
      EXPECT_EQ(std::string(got), c.want_bodies[i]);
      // Decides by address whether the body lies within the text, not by the part's flag. An empty
      // body counts as outside, which is why the row without a body expects false.
      const bool in_text = !got.empty() && got.data() >= c.text.data() &&
                           got.data() + got.size() <= c.text.data() + c.text.size();
      EXPECT_EQ(in_text, c.want_in_text[i])
          << "got the body " << (in_text ? "in" : "out of") << " the text";
    }
  }
}

// Replacing a body that is still a view must give the part its own buffer and drop the view;
// otherwise the old text would go on being read and written.
TEST(MimeMessageTest, EncodingABodyLeftInTheText) {
  const std::string text = "Content-Transfer-Encoding: base64\n\nYWJj\n";
  MimeMessage m;
  ParseMessage(text, &m, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1), true);
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(Decoded(m.parts[0]), "abc");
  TextBuffer cured;
  ASSERT_TRUE(AppendView(&cured, "xyz"));
  EncodePart(&m.parts[0], cured);
  EXPECT_EQ(Decoded(m.parts[0]), "xyz");
  EXPECT_EQ(Rebuilt(m), "Content-Transfer-Encoding: base64\n\neHl6\n");
  EXPECT_EQ(text, "Content-Transfer-Encoding: base64\n\nYWJj\n") << "the text is left as it was";
}

TEST(MimeMessageTest, HeaderLimit) {
  // Past the limit each field rides in the one before: few fields are held, and the message is
  // written back the same.
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_headers;
    std::size_t want_parts;
    std::size_t want_fields;  // of the last part
    bool want_too_many;
  };
  // These five lines are four fields: " folded" continues B, and the "From " line counts as a
  // field of its own.
  const std::string fields = "A: 1\nB: 2\n folded\nFrom x y\nC: 3\n";
  // The last row shows that the count runs on across parts. With a limit of 3, the top
  // Content-Type, A and B use it up; the "From " line and C are then appended to B's value,
  // leaving two fields in the last part.
  const Case cases[] = {
      {.name = "within the limit",
       .text = fields + "\nbody\n",
       .max_headers = 4,
       .want_parts = 1,
       .want_fields = 4,
       .want_too_many = false},
      {.name = "past the limit",
       .text = fields + "\nbody\n",
       .max_headers = 1,
       .want_parts = 1,
       .want_fields = 1,
       .want_too_many = true},
      {.name = "a From line then fields past the limit",
       .text = "From x y\n" + fields + "\nbody\n",
       .max_headers = 1,
       .want_parts = 1,
       .want_fields = 1,
       .want_too_many = true},
      {.name = "counted over the parts",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + fields + "\nx\n--b--\n",
       .max_headers = 3,
       .want_parts = 2,
       .want_fields = 2,
       .want_too_many = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeMessage m;
    ParseMessage(c.text, &m, static_cast<std::size_t>(-1), c.max_headers);
    EXPECT_EQ(m.parts.size(), c.want_parts);
    EXPECT_EQ(m.parts.back().headers.size(), c.want_fields);
    EXPECT_EQ(m.too_many_headers, c.want_too_many);
    // The inputs use bare line feeds and have no epilogue, so the output must match them byte for
    // byte, with the merged fields in their old order.
    EXPECT_EQ(Rebuilt(m), c.text);
  }
}

TEST(MimeMessageTest, TransferEncodings) {
  struct Case {
    const char* name;
    std::string header;
    std::string body;
    std::string want;
  };
  // In the folded row the stored encoding still begins with a line feed, and the later name
  // clean-up removes it. An encoding that is not recognised, like a plain 7bit, passes the body
  // through unchanged.
  const Case cases[] = {
      {.name = "upper case", .header = "BASE64", .body = "YWJj\n", .want = "abc"},
      {.name = "trailing blank", .header = "base64 ", .body = "YWJj\n", .want = "abc"},
      {.name = "folded", .header = "\n base64", .body = "YWJj\n", .want = "abc"},
      {.name = "quoted-printable",
       .header = "Quoted-Printable",
       .body = "a=3Db\n",
       .want = "a=b\n"},
      {.name = "unknown", .header = "x-uue", .body = "YWJj\n", .want = "YWJj\n"},
      {.name = "a longer name is another header",
       .header = "7bit\nContent-Transfer-Encoding-Decoy: base64",
       .body = "YWJj\n",
       .want = "YWJj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeMessage m;
    ParseMessage("Content-Transfer-Encoding: " + c.header + "\n\n" + c.body, &m);
    EXPECT_EQ(Decoded(m.parts[0]), c.want);
  }
}

TEST(MimeMessageTest, EncodePartKeepsTheEncoding) {
  MimeMessage m;
  ParseMessage("Content-Transfer-Encoding: base64\n\nYWJj\n", &m);
  TextBuffer data;
  ASSERT_TRUE(AppendView(&data, "xyz"));
  EncodePart(&m.parts[0], data);
  // The new body ends in a line feed added by the encoder, which keeps a delimiter written after
  // it on its own line.
  EXPECT_EQ(std::string(m.parts[0].body.View()), "eHl6\n");
}

TEST(MimeMessageTest, AddPartsAndRemove) {
  MimeMessage m;
  MimePart head;
  head.headers.push_back(NewMimeHeader("Subject", "s"));
  (void)AppendView(&head.body, "first\n");
  // The first part goes in untouched, so the empty type and encoding are not used.
  AddMimePart(&m, std::move(head), "", "");
  for (const char* text : {"second\n", "third\n"}) {
    MimePart p;
    (void)AppendView(&p.body, text);
    // Adding the second part creates the boundary and puts the multipart headers on the first
    // part; adding the third reuses them.
    AddMimePart(&m, std::move(p), "text/plain", "8bit");
  }
  ASSERT_TRUE(m.has_boundary);
  EXPECT_EQ(m.boundary.rfind(kOwnBoundaryPrefix, 0), 0u);
  // The boundary depends on the time, the process and a counter, so the expected text is built
  // from the one actually made.
  const std::string b = m.boundary;
  // Values made by the program have no blank after the colon and no line end; the writer supplies
  // the missing line feed.
  EXPECT_EQ(Rebuilt(m),
            "Subject:s\nMIME-Version:1.0\nContent-Type:multipart/mixed;\n\tboundary=\"" + b +
                "\"\n\nfirst\n--" + b +
                "\nContent-Type:text/plain\nContent-Transfer-Encoding:8bit\n\nsecond\n--" + b +
                "\nContent-Type:text/plain\nContent-Transfer-Encoding:8bit\n\nthird\n--" + b +
                "--\n");
  int visited = 0;
  RemoveMimeParts(&m, [&](MimePart& p) {
    ++visited;
    return p.body.View() == "second\n";
  });
  // The predicate sees all three parts, including those after a removed one.
  EXPECT_EQ(visited, 3);
  ASSERT_EQ(m.parts.size(), 2u);
  EXPECT_EQ(std::string(m.parts[1].body.View()), "third\n");
  RemoveMimeParts(&m, [](MimePart&) { return true; });
  // With no parts left nothing is written, even though the message still has its boundary.
  EXPECT_EQ(Rebuilt(m), "");
}

// Both calls usually fall in the same second of the same process, so the counter is what keeps the
// two apart.
TEST(MimeMessageTest, BoundariesDiffer) { EXPECT_NE(MakeBoundary(), MakeBoundary()); }

TEST(MimeMessageTest, ReadMessageLine) {
  std::string line;
  EXPECT_EQ(ReadMessageLine("ab\r\ncd", 0, &line), 4);
  EXPECT_EQ(line, "ab\n");
  // A result of -1 does not mean nothing was read: the last line has no line end, and "cd" is
  // still handed over.
  EXPECT_EQ(ReadMessageLine("ab\r\ncd", 4, &line), -1);
  EXPECT_EQ(line, "cd");
  // A lone carriage return ends a line, as it does for mail readers.
  EXPECT_EQ(ReadMessageLine("a\rb\n", 0, &line), 2);
  EXPECT_EQ(line, "a\r");
  // The returned 4 equals the length of the text, so a caller must compare the position with the
  // size as well as test for -1.
  EXPECT_EQ(ReadMessageLine("a\rb\n", 2, &line), 4);
  EXPECT_EQ(line, "b\n");
}

}  // namespace
