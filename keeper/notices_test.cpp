/*
 * The tests build notices as text in memory and compare them with what a reader should get. A
 * settings text is written to a temporary folder and loaded, fixed addresses and an answer line
 * are put beside it in a context, and the two builders turn these into a notice. Whole-text
 * comparisons first cut out the Date and Message-ID lines. Where the wanted text holds a multipart
 * boundary, the notice is parsed back and its own boundary is put in. The other tests look at the
 * number of parts, the length of lines or the decoded text.
 */
#include "keeper/notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "keeper/mime_codecs.h"
#include "keeper/notice_seal.h"
#include "testkit/temp_folder.h"

namespace {

// A load that does not return 1 marks the test as failed but lets it run on: ASSERT_EQ cannot be
// used in a function that returns a value.
FilterSettings Settings(const testkit::TempFolder& folder, const std::string& text) {
  FilterSettings s;
  const std::string path = folder.Write("k.ini", text);
  EXPECT_EQ(LoadConfig(path.c_str(), &s), 1);
  return s;
}

// `text` less its one Date and one Message-ID header line (each notice has them; their values
// change from run to run): the rest can be compared whole.
std::string WithoutDateAndId(const std::string& text) {
  // Both patterns take in the line feed before and after the header, and the match is replaced by
  // one line feed, so the neighbouring lines stay whole: "Subject:S\nDate:...\nMIME" becomes
  // "Subject:S\nMIME".
  static const std::regex kDate(
      "\nDate: ?[A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} "
      "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\n");
  // The id has to end in the host that Context sets, so a test with another host would fail here.
  static const std::regex kId("\nMessage-ID: ?<[0-9]+\\.[0-9a-f]{24}\\.tezkeeper@host\\.test>\n");
  std::smatch date, id;
  EXPECT_TRUE(std::regex_search(text, date, kDate)) << text;
  EXPECT_TRUE(std::regex_search(text, id, kId)) << text;
  // Just the first match is cut: a second Date or Message-ID line would stay in the text and break
  // the comparison.
  std::string out = std::regex_replace(text, kDate, "\n", std::regex_constants::format_first_only);
  return std::regex_replace(out, kId, "\n", std::regex_constants::format_first_only);
}

// The context keeps the pointer, so the settings must outlive it. notice_key stays empty, which
// leaves the notice unsealed unless a test sets a key.
NoticeContext Context(const FilterSettings* s) {
  NoticeContext c;
  c.settings = s;
  c.sender = "alice@x";
  c.recipient = "bob@y";
  c.host = "host.test";
  c.answer = "v.com\tinfected: V";
  return c;
}

TEST(NoticesTest, NoticeWithTemplateAndCharset) {
  testkit::TempFolder folder;
  FilterSettings s = Settings(folder,
                              "[msg_admin_notify]\nsubject=Found\ncharset=koi8-r\n"
                              "line=From $f to $u on $h:\nline=$TEZANSWER\n");
  s.attachtezanswer = 't';
  const NoticeContext c = Context(&s);
  MimeMessage original;
  ParseMessage("Subject: orig\n\nbody\n", &original);
  // The line break in the recipient must not start a header of its own: the wanted text has
  // "To:admin@xBcc: evil" on a single line.
  const std::string text = BuildNoticeText(c, "msg_admin_notify", "tezdaemon",
                                           "admin@x\r\nBcc: evil", &original, nullptr);
  MimeMessage notice;
  ParseMessage(text, &notice);
  ASSERT_TRUE(notice.has_boundary);
  const std::string b = notice.boundary;
  const std::string want =
      "Return-Path:<>\nFrom:tezdaemon\nTo:admin@xBcc: evil\nSubject:Found\n"
      "MIME-Version:1.0\nContent-Type:multipart/mixed;\n\tboundary=\"" +
      b + "\"\n\nThis is a MIME-encapsulated message\n--" + b +
      "\nContent-Type:text/plain; charset=\"koi8-r\"\n"
      "Content-Transfer-Encoding:8bit\n\nFrom alice@x to bob@y on host.test:\n"
      "v.com\tinfected: V\n--" +
      b + "\nContent-Type: message/rfc822\n\nSubject: orig\n\nbody\n--" + b + "--\n";
  EXPECT_EQ(WithoutDateAndId(text), want);
}

TEST(NoticesTest, TheOriginalAsReceived) {
  testkit::TempFolder folder;
  struct Case {
    const char* name;
    std::string received;
    bool sealed;
    std::string want_part;  // the last part, from its headers to the closing delimiter
  };
  // The received bytes are kept as they are, carriage returns included. A line feed is added just
  // where the text lacks a final one, as the closing delimiter must start a line: "body" is
  // followed by "\n--B--", "body\r\n" directly by "--B--", and an empty text adds nothing.
  const Case cases[] = {
      {"ends with a line end", "Subject: orig\r\n\r\nbody\r\n", false,
       "Content-Type:message/rfc822;\nContent-Transfer-Encoding:8bit\n\n"
       "Subject: orig\r\n\r\nbody\r\n--B--\n"},
      {"no final line end", "Subject: orig\n\nbody", false,
       "Content-Type:message/rfc822;\nContent-Transfer-Encoding:8bit\n\n"
       "Subject: orig\n\nbody\n--B--\n"},
      {"empty", "", false,
       "Content-Type:message/rfc822;\nContent-Transfer-Encoding:8bit\n\n--B--\n"},
      {"sealed", "Subject: orig\n\nbody\n", true,
       "Content-Type:message/rfc822;\nContent-Transfer-Encoding:8bit\n\n"
       "Subject: orig\n\nbody\n--B--\n"},
  };
  // SealOf gets this key in every case, also for the notices made without one, where it must find
  // no seal.
  const std::string key(kNoticeKeyLength, 'k');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings s = Settings(folder, "[msg_admin_notify]\nline=x\n");
    NoticeContext ctx = Context(&s);
    if (c.sealed) ctx.notice_key = key;
    TextBuffer received;
    (void)AppendView(&received, c.received);
    const std::string text =
        BuildNoticeText(ctx, "msg_admin_notify", "tezdaemon", "admin@x", nullptr, &received);
    MimeMessage notice;
    ParseMessage(text, &notice);
    ASSERT_TRUE(notice.has_boundary);
    std::string want = c.want_part;
    // B stands for the boundary in the wanted text. One character is replaced, so the two dashes
    // after it stay and close the message.
    want.replace(want.find("B--"), 1, notice.boundary);
    // The closing delimiter has two more dashes before its line feed, so this search passes over
    // it and finds the delimiter that opens the last part.
    const std::size_t last = text.rfind("--" + notice.boundary + "\n");
    ASSERT_NE(last, std::string::npos);
    // The 3 skips the two dashes before the boundary and the line feed after it.
    EXPECT_EQ(text.substr(last + notice.boundary.size() + 3), want);
    EXPECT_EQ(SealOf(text, key), c.sealed ? SealKind::kCarriesMessage : SealKind::kNone);
  }
}

TEST(NoticesTest, AttachmentChoices) {
  testkit::TempFolder folder;
  struct Case {
    const char* name;
    char attachtezanswer;
    int attachinfected;
    bool with_received;
    int want_parts;
    bool want_answer_variable;
  };
  // The parsed count is one above the number of body parts: the text and the original give 3, and
  // the answer as a part of its own makes it 4. In the last case attachinfected is 0 and the count
  // is still 3, because received text is attached whatever that setting says.
  const Case cases[] = {
      {.name = "answer in the text",
       .attachtezanswer = 't',
       .attachinfected = 1,
       .with_received = false,
       .want_parts = 3,
       .want_answer_variable = true},
      {.name = "answer as a part",
       .attachtezanswer = 'm',
       .attachinfected = 1,
       .with_received = false,
       .want_parts = 4,
       .want_answer_variable = false},
      {.name = "no attachment",
       .attachtezanswer = 'x',
       .attachinfected = 0,
       .with_received = false,
       .want_parts = 2,
       .want_answer_variable = false},
      {.name = "received text always",
       .attachtezanswer = 'x',
       .attachinfected = 0,
       .with_received = true,
       .want_parts = 3,
       .want_answer_variable = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The brackets tell an answer put in by the variable from one attached as a part, which holds
    // the same words without them.
    FilterSettings s = Settings(folder, "[msg_recipient_notify]\nline=[$TEZANSWER]\n");
    s.attachtezanswer = c.attachtezanswer;
    s.attachinfected = c.attachinfected;
    const NoticeContext ctx = Context(&s);
    MimeMessage original;
    ParseMessage("Subject: orig\n\nbody\n", &original);
    TextBuffer received;
    (void)AppendView(&received, "Subject: orig\n\nbody\n");
    const std::string text = BuildNoticeText(ctx, "msg_recipient_notify", "alice@x", "bob@y",
                                             c.with_received ? nullptr : &original,
                                             c.with_received ? &received : nullptr);
    MimeMessage notice;
    ParseMessage(text, &notice);
    EXPECT_EQ(static_cast<int>(notice.parts.size()), c.want_parts) << text;
    EXPECT_EQ(text.find("[v.com\tinfected: V]") != std::string::npos, c.want_answer_variable)
        << text;
  }
}

TEST(NoticesTest, SenderNotice) {
  testkit::TempFolder folder;
  struct Case {
    const char* name;
    std::string section;
    std::string want;
  };
  // The notice goes to the sender, while $u in its text is the recipient. A section without a
  // content-type key gets text/plain; an empty key drops both MIME headers. A missing subject
  // becomes "(no subject)".
  const Case cases[] = {
      {.name = "plain",
       .section = "subject=S\nline=To $u: $TEZANSWER\n",
       .want = "Return-Path:<>\nFrom:tezdaemon\nTo:alice@x\nSubject:S\nMIME-Version: 1.0\n"
               "Content-Type: text/plain\n\nTo bob@y: v.com\tinfected: V\n"},
      {.name = "no content type",
       .section = "content-type=\nline=x\n",
       .want = "Return-Path:<>\nFrom:tezdaemon\nTo:alice@x\nSubject:(no subject)\n\n\nx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FilterSettings s = Settings(folder, "[msg_sender_notify]\n" + c.section);
    EXPECT_EQ(WithoutDateAndId(BuildSenderNoticeText(Context(&s))), c.want);
  }
}

// No line of a notice passes the 998 characters mail allows: a long sender is folded in the
// headers and its text lines go quoted-printable, as do answer lines with a long part name; what
// a reader decodes is the text as it was.
TEST(NoticesTest, LinesWithinWhatMailCarries) {
  testkit::TempFolder folder;
  // At 3002 characters the sender cannot fit on one line of 998, nor can the part name of 5004, so
  // the builders have to fold and encode.
  const std::string sender = std::string(3000, 's') + "@x";
  const std::string part = std::string(5000, 'p') + ".com";
  struct Case {
    const char* name;
    char attach;  // attachtezanswer
    bool sender_notice;
  };
  const Case cases[] = {
      {"admin notice, answer in the text", 't', false},
      {"admin notice, answer as a part", 'm', false},
      {"sender notice", 't', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings s =
        Settings(folder,
                 "[msg_admin_notify]\nsubject=Found\nline=From $f:\nline=$TEZANSWER\n"
                 "[msg_sender_notify]\nsubject=Yours\nline=From $f:\n"
                 "line=$TEZANSWER\n");
    s.attachtezanswer = c.attach;
    NoticeContext context = Context(&s);
    context.sender = sender;
    context.answer = part + "\tinfected: V";
    // The admin notice gets the long sender as both From and To, so both headers need folding.
    const std::string text = c.sender_notice ? BuildSenderNoticeText(context)
                                             : BuildNoticeText(context, "msg_admin_notify", sender,
                                                               sender, nullptr, nullptr);
    std::size_t longest = 0;
    // Lengths are counted without the line feed. A last line with no line feed runs to the end of
    // the text, and start then passes the size and ends the loop.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      longest = std::max(longest, end - start);
      start = end + 1;
    }
    EXPECT_LE(longest, 998u);
    EXPECT_TRUE(
        std::regex_search(text, std::regex("\nContent-Transfer-Encoding: ?quoted-printable\n")))
        << text.substr(0, 400);
    // The folded To header reads back as the sender once its folds are taken out.
    const std::size_t to = text.find("\nTo:");
    ASSERT_NE(to, std::string::npos);
    std::string unfolded;
    // The search starts after the four characters of "\nTo:". A line feed with a space after it is
    // a fold and both are dropped, so "ss\n ss" reads "ssss"; a line feed before anything else
    // ends the header.
    for (std::size_t i = to + 4; i < text.size(); ++i) {
      if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
        ++i;
        continue;
      }
      if (text[i] == '\n') break;
      unfolded += text[i];
    }
    EXPECT_EQ(unfolded, sender);
    // The quoted-printable text decodes to the answer line.
    TextBuffer decoded;
    (void)QuotedPrintableDecode(text, &decoded);
    // The whole notice is decoded, headers and delimiters too, so the answer line is searched for
    // rather than compared. This finds it in the text and in a part of its own alike.
    EXPECT_NE(std::string(decoded.View()).find(part + "\tinfected: V"), std::string::npos);
  }
}

// The length 6 is needed because of the NUL inside: without it the string would end after "b" and
// the NUL would go untested.
TEST(NoticesTest, HeaderSafe) { EXPECT_EQ(HeaderSafe(std::string("a\r\nb\0c", 6)), "abc"); }

}  // namespace
