/*
 * Checks that a seal survives what mail transfer does to a notice and fails once sealed content
 * changes. One table runs edited copies of a sealed notice through SealOf; the other tests cover
 * the key file, in a temporary folder of their own, and the format of dates and Message-IDs. The
 * edits work on literal pieces of the sample notice, so the two must be changed together.
 */
#include "keeper/notice_seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

const std::string kKey(kNoticeKeyLength, 'k');
const std::string kNotice =
    "From:tezdaemon\nTo:postmaster\nSubject:Virus found\nDate:Thu, 17 Dec 2026 10:00:00 +0000\n"
    "Message-ID:<1.2.tezkeeper@host>\n\nA mail from alice was infected.\n";

// Changes the first match only. Text without a match comes back as it was, so a stale pattern
// makes a kNone case fail but lets a case that expects a valid seal pass unnoticed.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each field is a single unfolded line, so `count` is also the number of fields added against the
// limit of 200.
std::string Received(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "Received: from x" + std::to_string(i) + "\n";
  return out;
}

TEST(NoticeSealTest, OnlyOurSealedNoticesAreOurs) {
  const std::string sealed = SealNotice(kNotice, kKey, true);
  const std::string text_only = SealNotice(kNotice, kKey, false);
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    SealKind want;
  };
  // The seal is made over line feeds; it still matches because the digest takes the body with its
  // line ends normalised and the header values without theirs.
  std::string crlf;
  for (const char c : sealed) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The digest covers the kind, Date, Message-ID and body, so From, To and added fields may
  // change. With 300 fields in front, reading stops at 200, before the seal is reached. Swapping
  // the kind word makes SealOf compute the digest for the other kind, which no longer matches.
  const Case cases[] = {
      {"sealed", sealed, kKey, SealKind::kCarriesMessage},
      {"a header added in front on the way", "Received: from x\n\tby y\n" + sealed, kKey,
       SealKind::kCarriesMessage},
      {"sent on with CRLF line ends", crlf, kKey, SealKind::kCarriesMessage},
      {"From and To rewritten on the way",
       Replace(Replace(sealed, "From:tezdaemon", "From: tezdaemon@example.org"), "To:postmaster",
               "To: postmaster@example.org"),
       kKey, SealKind::kCarriesMessage},
      {"not sealed", kNotice, kKey, SealKind::kNone},
      {"another key", sealed, std::string(kNoticeKeyLength, 'x'), SealKind::kNone},
      {"body changed", Replace(sealed, "alice", "alicf"), kKey, SealKind::kNone},
      {"body added to", sealed + "more\n", kKey, SealKind::kNone},
      {"date changed", Replace(sealed, "10:00:00", "10:00:01"), kKey, SealKind::kNone},
      {"id changed", Replace(sealed, "<1.2.", "<1.3."), kKey, SealKind::kNone},
      {"second Date header", Replace(sealed, "Subject:", "Date:Fri, 18 Dec 2026\nSubject:"), kKey,
       SealKind::kNone},
      {"second seal header", Replace(sealed, "Subject:", "X-TezKeeper-Seal: v1 00\nSubject:"), kKey,
       SealKind::kNone},
      {"seal in the body only", kNotice + "X-TezKeeper-Seal: v1 00\n", kKey, SealKind::kNone},
      {"short key", sealed, "short", SealKind::kNone},
      {"ten Received fields added on the way", Received(10) + sealed, kKey,
       SealKind::kCarriesMessage},
      // A block of very many fields is not read whole to find a seal: no notice of ours has so
      // many.
      {"300 Received fields added on the way", Received(300) + sealed, kKey, SealKind::kNone},
      {"a notice of our own text only", text_only, kKey, SealKind::kOwnText},
      {"own text claimed to carry a message", Replace(text_only, "Seal: v1-text ", "Seal: v1 "),
       kKey, SealKind::kNone},
      {"a message claimed to be own text", Replace(sealed, "Seal: v1 ", "Seal: v1-text "), kKey,
       SealKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SealOf(c.text, c.key), c.want) << c.text;
  }
  EXPECT_TRUE(HasSealHeader(sealed));
  EXPECT_FALSE(HasSealHeader(kNotice));
}

TEST(NoticeSealTest, KeyMadeOncePrivately) {
  char folder[] = "/tmp/sealtestXXXXXX";
  // mkdtemp writes the name into `folder` itself, hence the array instead of a pointer to a
  // literal.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/notice.key";
  std::string first, second;
  ASSERT_EQ(LoadNoticeKey(path, &first), 0);
  // The second call must read the file the first one made; a fresh random key would differ.
  ASSERT_EQ(LoadNoticeKey(path, &second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), kNoticeKeyLength);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key others may read is refused, as is a link in its place.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // 0644 leaves 044 under the 077 mask, hence EPERM.
  std::string key;
  EXPECT_EQ(LoadNoticeKey(path, &key), EPERM);
  const std::string link = std::string(folder) + "/link.key";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  // O_NOFOLLOW makes the open fail with an error other than ENOENT, so no new key is made either.
  EXPECT_NE(LoadNoticeKey(link, &key), 0);
  // rmdir removes only an empty folder, so the link and the key go first.
  unlink(link.c_str());
  unlink(path.c_str());
  rmdir(folder);
}

TEST(NoticeSealTest, DateAndMessageId) {
  EXPECT_TRUE(std::regex_match(
      NoticeDate(), std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{1,2} [A-Z][a-z]{2} \d{4} )"
                               R"(\d\d:\d\d:\d\d [+-]\d{4})")))
      << NoticeDate();
  // The line feed, ';', blank and angle brackets are dropped from the host, which leaves
  // "host.example-1x"; the final '>' is the id's own.
  const std::string id = NewMessageId("host\n.example-1; <x>");
  EXPECT_EQ(id.front(), '<');
  EXPECT_EQ(id.back(), '>');
  EXPECT_NE(id.find("@host.example-1x>"), std::string::npos) << id;
  // Both ids may carry the same second, so the random bytes must tell them apart.
  EXPECT_NE(NewMessageId("h"), NewMessageId("h"));
}

}  // namespace
