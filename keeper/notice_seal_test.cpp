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

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Received(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "Received: from x" + std::to_string(i) + "\n";
  return out;
}

TEST(NoticeSealTest, OnlyOurSealedNoticesAreOurs) {
  const std::string sealed = SealNotice(kNotice, kKey);
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    bool want;
  };
  std::string crlf;
  for (const char c : sealed) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const Case cases[] = {
      {"sealed", sealed, kKey, true},
      {"a header added in front on the way", "Received: from x\n\tby y\n" + sealed, kKey, true},
      {"sent on with CRLF line ends", crlf, kKey, true},
      {"From and To rewritten on the way",
       Replace(Replace(sealed, "From:tezdaemon", "From: tezdaemon@example.org"), "To:postmaster",
               "To: postmaster@example.org"),
       kKey, true},
      {"not sealed", kNotice, kKey, false},
      {"another key", sealed, std::string(kNoticeKeyLength, 'x'), false},
      {"body changed", Replace(sealed, "alice", "alicf"), kKey, false},
      {"body added to", sealed + "more\n", kKey, false},
      {"date changed", Replace(sealed, "10:00:00", "10:00:01"), kKey, false},
      {"id changed", Replace(sealed, "<1.2.", "<1.3."), kKey, false},
      {"second Date header", Replace(sealed, "Subject:", "Date:Fri, 18 Dec 2026\nSubject:"), kKey,
       false},
      {"second seal header", Replace(sealed, "Subject:", "X-TezKeeper-Seal: v1 00\nSubject:"), kKey,
       false},
      {"seal in the body only", kNotice + "X-TezKeeper-Seal: v1 00\n", kKey, false},
      {"short key", sealed, "short", false},
      {"ten Received fields added on the way", Received(10) + sealed, kKey, true},
      // A block of very many fields is not read whole to find a seal: no notice of ours has so
      // many.
      {"300 Received fields added on the way", Received(300) + sealed, kKey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSealedNotice(c.text, c.key), c.want) << c.text;
  }
  EXPECT_TRUE(HasSealHeader(sealed));
  EXPECT_FALSE(HasSealHeader(kNotice));
}

TEST(NoticeSealTest, KeyMadeOncePrivately) {
  char folder[] = "/tmp/sealtestXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/notice.key";
  std::string first, second;
  ASSERT_EQ(LoadNoticeKey(path, &first), 0);
  ASSERT_EQ(LoadNoticeKey(path, &second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), kNoticeKeyLength);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key others may read is refused, as is a link in its place.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  std::string key;
  EXPECT_EQ(LoadNoticeKey(path, &key), EPERM);
  const std::string link = std::string(folder) + "/link.key";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_NE(LoadNoticeKey(link, &key), 0);
  unlink(link.c_str());
  unlink(path.c_str());
  rmdir(folder);
}

TEST(NoticeSealTest, DateAndMessageId) {
  EXPECT_TRUE(std::regex_match(
      NoticeDate(), std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{1,2} [A-Z][a-z]{2} \d{4} )"
                               R"(\d\d:\d\d:\d\d [+-]\d{4})")))
      << NoticeDate();
  const std::string id = NewMessageId("host\n.example-1; <x>");
  EXPECT_EQ(id.front(), '<');
  EXPECT_EQ(id.back(), '>');
  EXPECT_NE(id.find("@host.example-1x>"), std::string::npos) << id;
  EXPECT_NE(NewMessageId("h"), NewMessageId("h"));
}

}  // namespace
