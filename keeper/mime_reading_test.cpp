/*
 * Runs small handwritten mail messages through ReadMimeLeaves and compares the outcome with tables
 * of cases: the decoded leaves, the reason for stopping early, the number of leaves, and the notes
 * on fragments and encrypted content. A leaf is only a range of the text it was read from, so the
 * same string goes to ReadMimeLeaves first and then to DecodeLeaf. The recurring payload decodes
 * to the word VIRUS, so finding that word shows that both the split and the decoding worked. The
 * last test needs no message and hands raw text straight to ForEachUuencodedBlock.
 */
#include "keeper/mime_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The decoded leaves of `text`, in order.
std::vector<std::string> Leaves(const std::string& text, const ReadingLimits& limits,
                                std::string* reason) {
  // A fresh reading for each call, so leaves and reason of one case can't leak into the next.
  MimeReading reading;
  const bool whole = ReadMimeLeaves(text, limits, &reading);
  *reason = reading.reason;
  // The return value and the reason must agree in every case: true goes with an empty reason,
  // false with a filled one. Callers of this helper therefore need to compare the reason only.
  EXPECT_EQ(whole, reading.reason.empty());
  std::vector<std::string> out;
  // Runs even when a limit was reached, since the leaves found until then are kept; a case can
  // then expect a reason and still get leaves.
  for (const MimeLeaf& leaf : reading.leaves) {
    TextBuffer decoded;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a vector. After a failure the loop goes on and stores whatever was decoded.
    EXPECT_TRUE(DecodeLeaf(text, leaf, &decoded));
    out.emplace_back(decoded.View());
  }
  return out;
}

// Wraps `leaf` in `depth` multiparts, one inside the other; a depth of 0 gives `leaf` back
// unchanged. `leaf` must bring its own header fields and blank line, because it is placed directly
// after a delimiter line, where a part's headers begin.
std::string Nested(int depth, const std::string& leaf) {
  std::string text = leaf;
  // Builds from the inside out, so the count runs down: for depth 2 the leaf is first put between
  // n2 delimiters, and that whole text then between n1 delimiters. The outermost boundary is n1 at
  // any depth.
  for (int level = depth; level > 0; --level) {
    // Each level needs a boundary of its own; with a shared one, the closing line of an inner
    // multipart would end the outer ones too.
    const std::string b = "n" + std::to_string(level);
    text = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b + "\n" + text +
           "\n--" + b + "--\n";
  }
  return text;
}

// Joins `count` copies with nothing between them, so `text` has to end with its own line feed when
// the copies are to be separate header fields or lines. A count of 0 gives an empty string.
std::string Repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(MimeReadingTest, LeavesAsReadersSeeThem) {
  // The end of a part's header, the blank line and the body, ready to follow a delimiter line or
  // further header fields. The body decodes from VklS to VIR and from VVM= to US. A reader that
  // missed the encoding would give the leaf as VklSVVM= instead, and the search for VIRUS would
  // fail.
  const std::string b64 = "Content-Transfer-Encoding: base64\n\nVklSVVM=\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want_leaf;  // one of the leaves
    // Compared exactly, so the default also demands that the message was read whole.
    std::string want_reason = "";
    // The default takes the bounds of ReadingLimits itself, 64 levels and 2500 parts, which these
    // short messages don't come near; the cases about limits set much smaller ones.
    ReadingLimits limits = {};
  };
  // Containers count as parts: one multipart with three parts makes 4, over a limit of 2. The room
  // for header fields grows with max_parts, by kTreeBytesPerPart (2000 bytes) for each part,
  // beyond the message's size. So a Content-Type and 40 short fields are refused with 2 parts
  // allowed (4000 bytes) and read with 10 (20000 bytes). The 200 "Key: value" lines pass with only
  // 2 allowed, because they stand in a body and must not be charged as fields.
  const Case cases[] = {
      {.name = "base64 part",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + b64 + "--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "lone CR line ends",
       .text = "Content-Type: multipart/mixed; boundary=b\r\r--b\rContent-Transfer-Encoding: "
               "base64\r\rVklSVVM=\r--b--\r",
       .want_leaf = "VIRUS"},
      // GMime takes a line ending in carriage returns before its line feed as one line.
      {.name = "delimiter lines ending CR CR LF",
       .text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\r\nContent-Type: "
               "text/plain\r\n\r\nhi\r\n--b\t\r\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "VklSVVM=\r\n--b--\r\r\n",
       .want_leaf = "VIRUS"},
      {.name = "part headers ending CR CR LF",
       .text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
               "application/x\r\r\nContent-Transfer-Encoding: base64\r\r\n\r\n"
               "VklSVVM=\r\n--b--\r\n",
       .want_leaf = "VIRUS"},
      {.name = "message/global body",
       .text =
           "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/global\n\n" +
           b64 + "--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "digest part defaults to a message",
       .text =
           "Content-Type: multipart/digest; boundary=b\n\n--b\n\nSubject: s\n" + b64 + "--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "first of two transfer encodings",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: "
               "base64\nContent-Transfer-Encoding: 7bit\n\nVklSVVM=\n--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "comment after the boundary",
       .text = "Content-Type: multipart/mixed; boundary=b (note)\n\n--b\n" + b64 + "--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "blank before the closing quote",
       .text = "Content-Type: multipart/mixed; boundary=\"b \"\n\n--b\n" + b64 + "--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "x-uuencode part",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: "
               "x-uuencode\n\nbegin 644 v\n%5DE255,`\n`\nend\n--b--\n",
       .want_leaf = "VIRUS"},
      // The encoding named as lenient readers read it, and as GMime reads it.
      {.name = "comment after the encoding",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: "
               "base64 (x)\n\nVklSVVM=\n--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "quoted encoding",
       .text = "Content-Transfer-Encoding: \"base64\"\n\nVklSVVM=\n",
       .want_leaf = "VIRUS"},
      {.name = "encoding in an encoded word",
       .text = "Content-Transfer-Encoding: =?us-ascii?q?base64?=\n\nVklSVVM=\n",
       .want_leaf = "VIRUS"},
      {.name = "uuencoded with any mode and no name",
       .text = "Content-Transfer-Encoding: x-uuencode\n\nbegin rw-r\n%5DE255,`\n`\nend\n",
       .want_leaf = "VIRUS"},
      // A multipart readers cannot split is one leaf to them, decoded by its encoding.
      {.name = "nested multipart without a boundary",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed"
               "\nContent-Transfer-Encoding: base64\n\nVklSVVM=\n--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "multipart without a boundary, one level down",
       .text = Nested(2,
                      "Content-Type: multipart/related\nContent-Transfer-Encoding: base64\n\n"
                      "VklSVVM=\n"),
       .want_leaf = "VIRUS"},
      {.name = "octet-stream, then multipart",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/x\n"
               "Content-Type: multipart/mixed; boundary=z\nContent-Transfer-Encoding: base64\n\n"
               "VklSVVM=\n--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "multipart whose boundary never comes",
       .text = "Content-Type: multipart/mixed; boundary=zz\nContent-Transfer-Encoding: base64\n\n"
               "VklSVVM=\n",
       .want_leaf = "VIRUS"},
      {.name = "the first of two Content-Type fields",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed; "
               "boundary=z\nContent-Type: text/plain\n\n--z\n" +
               b64 + "--z--\n--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "the last of two boundary parameters",
       .text = "Content-Type: multipart/mixed; boundary=zz; boundary=b\n\n--b\n" + b64 + "--b--\n",
       .want_leaf = "VIRUS"},
      {.name = "nested past the depth limit",
       .text = Nested(5, b64),
       .want_leaf = "",
       .want_reason = "nested too deep",
       .limits = {.max_depth = 3, .max_parts = 100}},
      {.name = "past the part limit",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--b\n\n--b\n\n--b--\n",
       .want_leaf = "",
       .want_reason = "too many parts",
       .limits = {.max_depth = 3, .max_parts = 2}},
      // Header fields cost GMime's tree some hundreds of bytes each: more than the parts the
      // limit allows could hold are not read.
      {.name = "header fields past the tree's room",
       .text = "Content-Type: text/plain\n" + Repeated("X: y\n", 40) + "\nVIRUS",
       .want_leaf = "",
       .want_reason = "too many headers",
       .limits = {.max_depth = 3, .max_parts = 2}},
      {.name = "the same fields with room for more parts",
       .text = "Content-Type: text/plain\n" + Repeated("X: y\n", 40) + "\nVIRUS",
       .want_leaf = "VIRUS",
       .limits = {.max_depth = 3, .max_parts = 10}},
      {.name = "fields of the messages of a digest",
       .text = "Content-Type: multipart/digest; boundary=b\n\n--b\n\n" + Repeated("X: y\n", 40) +
               "\nhello\n--b--\n",
       .want_leaf = "",
       .want_reason = "too many headers",
       .limits = {.max_depth = 3, .max_parts = 3}},
      {.name = "fields of a message part's message",
       .text =
           "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n" +
           Repeated("X: y\n", 40) + "\nhello\n--b--\n",
       .want_leaf = "",
       .want_reason = "too many headers",
       .limits = {.max_depth = 3, .max_parts = 3}},
      {.name = "body lines that look like fields",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n" +
               Repeated("Key: value\n", 200) + "VIRUS\n--b--\n",
       .want_leaf = "",
       .limits = {.max_depth = 3, .max_parts = 2}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure reported in this scope, those raised inside Leaves
    // included, which would otherwise show only the helper's own line.
    SCOPED_TRACE(c.name);
    std::string reason;
    const std::vector<std::string> leaves = Leaves(c.text, c.limits, &reason);
    EXPECT_EQ(reason, c.want_reason);
    // An empty want_leaf means that no leaf is looked for, and the case then rests on its reason
    // alone.
    if (!c.want_leaf.empty()) {
      // Looks for the leaf anywhere in the list and allows others beside it, because a message
      // that readers may split in different ways is read in more than one pass, and each pass can
      // add leaves.
      EXPECT_NE(std::find(leaves.begin(), leaves.end(), c.want_leaf), leaves.end())
          << "got " << leaves.size() << " leaves, want one " << c.want_leaf;
    }
  }
}

// Each further pass reads the whole message again: it is made only when some reader could split
// the message otherwise.
TEST(MimeReadingTest, PassesOnlyWhereReadersDiffer) {
  struct Case {
    const char* name;
    std::string content_type;
    // Stands for the number of passes: the message has a single part, so one pass lists one leaf
    // and a second pass adds another.
    std::size_t want_leaves;
  };
  // The x-BOUNDARY case guards against taking the word inside a value for a second parameter,
  // which would cost a needless pass. With b and z both given, a reader that goes by z finds no
  // delimiter and keeps the body as one leaf, while one that goes by b finds the part, hence 2.
  const Case cases[] = {
      {.name = "plain boundary", .content_type = "boundary=b", .want_leaves = 1},
      {.name = "the word inside the boundary",
       .content_type = "boundary=\"x-BOUNDARY\"",
       .want_leaves = 1},
      {.name = "two boundary parameters",
       .content_type = "boundary=b; boundary=z",
       .want_leaves = 2},
      {.name = "a comment in the value", .content_type = "boundary=b (c)", .want_leaves = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The delimiter lines must match the boundary the case declares, or the message could not be
    // split at all. A new case with a boundary other than these two has to be added here.
    const std::string boundary =
        c.content_type.find("x-BOUNDARY") != std::string::npos ? "x-BOUNDARY" : "b";
    const std::string text = "Content-Type: multipart/mixed; " + c.content_type + "\n\n--" +
                             boundary + "\nContent-Transfer-Encoding: base64\n\nVklSVVM=\n--" +
                             boundary + "--\n";
    MimeReading reading;
    EXPECT_TRUE(ReadMimeLeaves(text, {}, &reading));
    EXPECT_EQ(reading.leaves.size(), c.want_leaves);
  }
}

TEST(MimeReadingTest, FragmentsAndEncryptedContent) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want_fragments;  // the text at each fragment's offset
    std::vector<std::string> want_encrypted;  // what each encrypted part is
  };
  // Carries its own header, so it serves both as a whole message and as a part after a delimiter
  // line. Its content, where the note's offset must point, begins at "Subject: s" after the blank
  // line.
  const std::string fragment =
      "Content-Type: message/partial; id=\"f@x\"; number=1; total=2\n\nSubject: s\n";
  const std::string enveloped =
      "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\n"
      "Content-Transfer-Encoding: base64\n\nMIAGCSqGSIb3\n";
  const Case cases[] = {
      {.name = "fragment as the message",
       .text = fragment,
       .want_fragments = {"Subject: s\n"},
       .want_encrypted = {}},
      {.name = "fragment as a part",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + fragment + "--b--\n",
       .want_fragments = {"Subject: s"},
       .want_encrypted = {}},
      {.name = "enveloped data",
       .text = "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + enveloped + "--b--\n",
       .want_fragments = {},
       .want_encrypted = {"S/MIME enveloped data"}},
      {.name = "signed data is not encrypted",
       .text = "Content-Type: application/pkcs7-mime; smime-type=signed-data\n\nMIAG\n",
       .want_fragments = {},
       .want_encrypted = {}},
      {.name = "PGP",
       .text = "Content-Type: multipart/encrypted; boundary=b\n\n--b\nContent-Type: "
               "application/pgp-encrypted\n\nVersion: 1\n--b--\n",
       .want_fragments = {},
       .want_encrypted = {"PGP encrypted data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimeReading reading;
    // Fragments and encrypted parts are noted but are no reason to call the message unread: the
    // result is still true.
    EXPECT_TRUE(ReadMimeLeaves(c.text, {}, &reading));
    std::vector<std::string> fragments;
    for (const MimeNote& note : reading.fragments) {
      EXPECT_EQ(note.what, "message fragment");
      // substr throws when the offset lies beyond the end of the text, so a wild offset can't pass
      // unnoticed.
      const std::string at = c.text.substr(note.offset);
      // Cuts the content before the next delimiter. Where the fragment is the whole message there
      // is none, find gives npos and the rest is kept with its last line feed; that is why one
      // case expects "Subject: s\n" and the other "Subject: s".
      fragments.push_back(at.substr(0, at.find("\n--b")));
    }
    // Each reading pass finds the same fragment: compare the distinct ones.
    fragments.erase(std::unique(fragments.begin(), fragments.end()), fragments.end());
    EXPECT_EQ(fragments, c.want_fragments);
    std::vector<std::string> encrypted;
    for (const MimeNote& note : reading.encrypted) encrypted.push_back(note.what);
    // unique drops only equal neighbours, which is enough while a case expects at most one kind of
    // note; kinds that alternate between passes would stay doubled.
    encrypted.erase(std::unique(encrypted.begin(), encrypted.end()), encrypted.end());
    EXPECT_EQ(encrypted, c.want_encrypted);
  }
}

TEST(MimeReadingTest, UuencodedBlocks) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> want;
  };
  // In the data line, % gives the length 5 (0x25 less 0x20); the groups 5DE2 and 55,` then decode
  // to VIR and to US with a zero byte, which the length cuts off. The long lines put "begin" at
  // 508, twice 254, and at 2046, twice 1023, where a cut falls; 300 is a multiple of neither, so
  // nothing is found there.
  const Case cases[] = {
      {.name = "one block in text",
       .data = "hi\nbegin 644 v.com\n%5DE255,`\n`\nend\nbye\n",
       .want = {"VIRUS"}},
      {.name = "CR line ends", .data = "begin 600 a\r%5DE255,`\r`\rend\r", .want = {"VIRUS"}},
      {.name = "two blocks",
       .data = "begin 644 a\n!00``\nend\nbegin 644 b\n!0@``\nend\n",
       .want = {"A", "B"}},
      // Lenient readers take any mode word, and no name at all.
      {.name = "a word for the mode",
       .data = "begin here now\n%5DE255,`\nend\n",
       .want = {"VIRUS"}},
      {.name = "0o mode", .data = "begin 0o644 a\n%5DE255,`\nend\n", .want = {"VIRUS"}},
      {.name = "sign and underscore", .data = "begin +6_44 a\n%5DE255,`\nend\n", .want = {"VIRUS"}},
      {.name = "letters", .data = "begin rw-r a\n%5DE255,`\nend\n", .want = {"VIRUS"}},
      {.name = "no name", .data = "begin 644\n%5DE255,`\nend\n", .want = {"VIRUS"}},
      {.name = "TAB after begin", .data = "begin\t644 a\n%5DE255,`\nend\n", .want = {"VIRUS"}},
      // ... and a begin line without a mode word, in any case.
      {.name = "no mode", .data = "begin \n%5DE255,`\nend\n", .want = {"VIRUS"}},
      {.name = "bare begin", .data = "begin\n%5DE255,`\nend\n", .want = {"VIRUS"}},
      {.name = "capitals, no mode", .data = "BEGIN \n%5DE255,`\nEND\n", .want = {"VIRUS"}},
      {.name = "TAB, no mode", .data = "begin\t\n%5DE255,`\nend\n", .want = {"VIRUS"}},
      {.name = "blank and CR", .data = "begin \r%5DE255,`\rend\r", .want = {"VIRUS"}},
      // ... and where readers cut a long line.
      {.name = "at byte 508 of a long line",
       .data = std::string(508, 'x') + "begin 644 v.com\n%5DE255,`\nend\n",
       .want = {"VIRUS"}},
      {.name = "at byte 2046 of a long line",
       .data = std::string(2046, 'x') + "begin 644 v.com\n%5DE255,`\nend\n",
       .want = {"VIRUS"}},
      {.name = "at byte 300 of a long line",
       .data = std::string(300, 'x') + "begin 644 v.com\n%5DE255,`\nend\n",
       .want = {}},
      {.name = "a longer word", .data = "beginning 644 a\n%5DE255,`\nend\n", .want = {}},
      {.name = "not at a line start", .data = "x begin 644 a\n%5DE255,`\nend\n", .want = {}},
      {.name = "without end", .data = "begin 644 a\n%5DE255,`\n", .want = {"VIRUS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    ForEachUuencodedBlock(c.data, [&got](const TextBuffer& file) {
      got.emplace_back(file.View());
      // Returning true asks for the next block; with false the case of two blocks would end after
      // "A".
      return true;
    });
    // Compares the whole list in order, so a block found twice fails as well, and an empty `want`
    // proves that no begin line was seen.
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
