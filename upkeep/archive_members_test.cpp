/*
 * Checks ArchiveEncryption on small archives built byte by byte in memory, and on real ones where
 * the zip program is installed. Zip, Rar4 and Rar5 turn a list of members into archive bytes,
 * filling in the fields that the walkers read and leaving most others zero. The tests write those
 * bytes to a temporary folder, open them read-only and compare the result. Beyond the plain cases,
 * archives are cut at each length and changed at each byte to show that the walk still ends with a
 * verdict.
 */
#include "upkeep/archive_members.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/unique_fd.h"
#include "testkit/temp_folder.h"
#include "upkeep/upkeep_test_support.h"

namespace {

using upkeep_test::UpkeepTest;

void Put16(std::string* out, std::uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}
// Low half first, so the signature 0x04034b50 goes out as 50 4b 03 04.
void Put32(std::string* out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
// The counterpart of ReadVint: 300 goes out as ac 02. The test at the end of the loop makes 0 one
// byte rather than none.
void PutVint(std::string* out, std::uint64_t v) {
  do {
    const unsigned char low = v & 0x7f;
    v >>= 7;
    out->push_back(static_cast<char>(v != 0 ? (low | 0x80) : low));
  } while (v != 0);
}

struct Member {
  std::string name;
  bool encrypted;
};

// A zip of empty stored members, with the encryption bit of each as given.
std::string Zip(const std::vector<Member>& members) {
  // The local headers go to `out` while the directory entries gather in `directory`, which can
  // follow only when the last member is written.
  std::string out;
  std::string directory;
  for (const Member& m : members) {
    // Taken before the header is appended: with one-letter names the members start at 0 and 31, as
    // a local header is 30 bytes plus the name.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t flags = m.encrypted ? 1 : 0;
    Put32(&out, 0x04034b50);
    Put16(&out, 20);
    Put16(&out, flags);
    for (int i = 0; i < 5; ++i) Put16(&out, 0);  // method, time, date, crc (2 halves)
    Put32(&out, 0);                              // sizes
    Put32(&out, 0);
    Put16(&out, static_cast<std::uint32_t>(m.name.size()));
    Put16(&out, 0);
    out += m.name;
    Put32(&directory, 0x02014b50);
    Put16(&directory, 20);
    Put16(&directory, 20);
    // This lands at offset 8 of the entry, where ZipEncryption tests bit 0; the copy in the local
    // header is not looked at.
    Put16(&directory, flags);
    for (int i = 0; i < 5; ++i) Put16(&directory, 0);
    Put32(&directory, 0);
    Put32(&directory, 0);
    Put16(&directory, static_cast<std::uint32_t>(m.name.size()));
    for (int i = 0; i < 4; ++i) Put16(&directory, 0);  // extra, comment, disk, internal
    Put32(&directory, 0);
    Put32(&directory, offset);
    directory += m.name;
  }
  // Where the directory starts, so it must be taken before the directory is appended.
  const auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  // The count stands twice, for this disk and in total; ZipEncryption reads the second, at offset
  // 10.
  Put16(&out, static_cast<std::uint32_t>(members.size()));
  Put16(&out, static_cast<std::uint32_t>(members.size()));
  Put32(&out, static_cast<std::uint32_t>(directory.size()));
  Put32(&out, at);
  // The comment length. It has to stay last, since a test below replaces these two bytes.
  Put16(&out, 0);
  return out;
}

// A rar 4 archive of stored members (the header checksums are not looked at).
std::string Rar4(const std::vector<Member>& members, bool headers_encrypted = false) {
  // The length is given because the marker ends in a zero byte, which would be lost from a plain C
  // string.
  std::string out("Rar!\x1a\x07\x00", 7);
  const auto block = [&](unsigned type, std::uint32_t flags, const std::string& body,
                         const std::string& data) {
    Put16(&out, 0);
    out.push_back(static_cast<char>(type));
    Put16(&out, flags);
    // The size covers the 7 common bytes and the body but not the data, which the walker adds from
    // the size field.
    Put16(&out, static_cast<std::uint32_t>(7 + body.size()));
    out += body;
    out += data;
  };
  std::string main(6, '\0');
  block(0x73, headers_encrypted ? 0x0080 : 0, main, "");
  for (const Member& m : members) {
    const std::string data = "content";
    std::string body;
    // The packed size must come first: it lands at offset 7 of the block, where the walker takes
    // the length of the data.
    Put32(&body, static_cast<std::uint32_t>(data.size()));
    Put32(&body, static_cast<std::uint32_t>(data.size()));
    body.push_back(3);
    Put32(&body, 0);
    Put32(&body, 0);
    body.push_back(20);
    body.push_back(0x30);
    Put16(&body, static_cast<std::uint32_t>(m.name.size()));
    Put32(&body, 0);
    body += m.name;
    // 0x8000 says that data follows. Without it the walk would take "content" for the next block;
    // with it member "a" spans 7 + 26 + 7 = 40 bytes.
    block(0x74, 0x8000 | (m.encrypted ? 0x0004 : 0), body, data);
  }
  block(0x7b, 0x4000, "", "");
  return out;
}

// A rar 5 archive: a main header, the members (file headers, an encryption record in the extra
// area of the encrypted ones) and the end header; or an encryption header first.
std::string Rar5(const std::vector<Member>& members, bool headers_encrypted = false) {
  std::string out("Rar!\x1a\x07\x01\x00", 8);
  const auto header = [&](const std::string& fields) {
    Put32(&out, 0);
    // The size counts the fields alone, neither the checksum nor itself.
    PutVint(&out, fields.size());
    out += fields;
  };
  std::string fields;
  // The clear headers still follow this one, but the walk returns at type 4 and does not reach
  // them.
  if (headers_encrypted) {
    PutVint(&fields, 4);
    PutVint(&fields, 0);
    fields += std::string(20, '\0');
    header(fields);
  }
  fields.clear();
  PutVint(&fields, 1);
  PutVint(&fields, 0);
  PutVint(&fields, 0);
  header(fields);
  for (const Member& m : members) {
    std::string extra;
    if (m.encrypted) {
      std::string record;
      // Type 1 and ten filler bytes make a record of 11 bytes; with its own size in front the
      // extra area is 12.
      PutVint(&record, 1);
      record += std::string(10, 'e');
      PutVint(&extra, record.size());
      extra += record;
    }
    fields.clear();
    PutVint(&fields, 2);
    // Bit 0 announces the size of the extra area, so flag and size are written together or not at
    // all.
    PutVint(&fields, extra.empty() ? 0 : 1);
    if (!extra.empty()) PutVint(&fields, extra.size());
    for (int i = 0; i < 5; ++i) PutVint(&fields, 0);  // file flags, size, attributes, comp., OS
    PutVint(&fields, m.name.size());
    fields += m.name;
    // The extra area has to come last, because the walker finds it by counting back from the end
    // of the header.
    fields += extra;
    header(fields);
  }
  fields.clear();
  PutVint(&fields, 5);
  PutVint(&fields, 0);
  PutVint(&fields, 0);
  header(fields);
  return out;
}

class ArchiveMembersTest : public UpkeepTest {};

TEST_F(ArchiveMembersTest, EncryptedMembersAreFoundInTheArchiveDirectory) {
  struct Case {
    const char* name;
    std::string bytes;
    bool zip;
    int want;
  };
  const std::string two_clear = Zip({{"a", false}, {"b", false}});
  // The comment case swaps the final zero length for 5 and "hello", so that the end record is no
  // longer the last 22 bytes. Cutting 30 bytes removes the whole end record and 8 bytes of the
  // directory. The rar 5 cut to 20 leaves marker and main header, 16 bytes, and 4 more, one too
  // few for another header.
  const Case cases[] = {
      {"zip, clear", two_clear, true, kArchiveClear},
      {"zip, second member encrypted", Zip({{"a", false}, {"b", true}}), true, kArchiveEncrypted},
      {"zip, with a comment after the directory",
       two_clear.substr(0, two_clear.size() - 2) + std::string("\x05\x00hello", 7), true,
       kArchiveClear},
      {"zip, cut before its end record", two_clear.substr(0, two_clear.size() - 30), true,
       kArchiveClear},
      {"empty file", "", true, kArchiveClear},
      {"rar 4, clear", Rar4({{"a", false}, {"b", false}}), false, kArchiveClear},
      {"rar 4, member encrypted", Rar4({{"a", false}, {"b", true}}), false, kArchiveEncrypted},
      {"rar 4, headers encrypted", Rar4({{"a", false}}, true), false, kArchiveEncrypted},
      {"rar 5, clear", Rar5({{"a", false}, {"b", false}}), false, kArchiveClear},
      {"rar 5, member encrypted", Rar5({{"a", false}, {"b", true}}), false, kArchiveEncrypted},
      {"rar 5, headers encrypted", Rar5({{"a", false}}, true), false, kArchiveEncrypted},
      {"rar 5, cut short", Rar5({{"a", false}, {"b", true}}).substr(0, 20), false, kArchiveClear},
      {"neither", "not an archive at all", false, kArchiveClear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_.Write("archive", c.bytes);
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(ArchiveEncryption(fd.Get(), c.zip), c.want) << "got/want encryption";
    EXPECT_EQ(lseek(fd.Get(), 0, SEEK_CUR), 0) << "the offset moved";
  }
}

TEST_F(ArchiveMembersTest, ArchivesOfTheRealZipAreRead) {
  // Skipped rather than failed where the program is absent.
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "no zip";
  const std::string folder = folder_.Path(".");
  (void)folder_.Write("a", "alpha\n");
  (void)folder_.Write("b", "beta\n");
  // The password option holds for a whole run of zip, so mixed.zip takes two runs: "a" goes in
  // clear, then "b" encrypted. The cd happens in the shell and leaves the test's own working
  // folder alone.
  const std::string command = "cd '" + folder +
                              "' && /usr/bin/zip -q clear.zip a b && /usr/bin/zip -q mixed.zip a"
                              " && /usr/bin/zip -q -P pw mixed.zip b";
  ASSERT_EQ(std::system(command.c_str()), 0);
  struct Case {
    const char* name;
    int want;
  };
  const Case cases[] = {{"clear.zip", kArchiveClear}, {"mixed.zip", kArchiveEncrypted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd(open((folder + "/" + c.name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(ArchiveEncryption(fd.Get(), true), c.want);
  }
}

// The verdict itself is left open, since a changed byte may set or clear an encryption flag. What
// must hold is that a readable regular file does not come out as unread, however its sizes and
// offsets are damaged.
TEST_F(ArchiveMembersTest, CutOrChangedArchivesAreReadWithinTheirBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool zip;
  };
  const Case cases[] = {
      {"zip", Zip({{"a", false}, {"bb", true}, {"c", false}}), true},
      {"rar 4", Rar4({{"a", false}, {"bb", true}}), false},
      {"rar 5", Rar5({{"a", false}, {"bb", true}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs from the empty file up to and including the whole archive.
    for (std::size_t length = 0; length <= c.bytes.size(); ++length) {
      const std::string path = folder_.Write("cut", c.bytes.substr(0, length));
      UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.Valid());
      const int got = ArchiveEncryption(fd.Get(), c.zip);
      EXPECT_TRUE(got == kArchiveClear || got == kArchiveEncrypted) << "length " << length;
    }
    for (std::size_t at = 0; at < c.bytes.size(); ++at) {
      std::string changed = c.bytes;
      // Flipping all eight bits makes sure that the byte differs from the original.
      changed[at] = static_cast<char>(changed[at] ^ 0xff);
      const std::string path = folder_.Write("changed", changed);
      UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.Valid());
      const int got = ArchiveEncryption(fd.Get(), c.zip);
      EXPECT_TRUE(got == kArchiveClear || got == kArchiveEncrypted) << "byte " << at;
    }
  }
}

// A folder can be opened, but it fails the check for a regular file before any format is looked
// at.
TEST_F(ArchiveMembersTest, WhatIsNoFileIsUnread) {
  UniqueFd fd(open(folder_.Path(".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  EXPECT_EQ(ArchiveEncryption(fd.Get(), true), kArchiveUnread);
}

}  // namespace
