/*
 * Runs the partition-table reader over disk images built in memory and written to a temporary
 * folder, then compares the result, the stored partitions and the text sent to the reader's
 * streams. The Build functions lay out one disk each; table-driven tests pair them with what a
 * Read must give. Layout tests install FakeGeometry, so that the geometry does not depend on the
 * image, while the derivation, tiny-image and loop-device tests leave the default query in place.
 * The geometry query and the large-seek switch are process-wide: guards set them before the Read
 * and undo them at the end of the scope.
 */
#include "engine/partition_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk_image_for_tests.h"
#include "gtest/gtest.h"

namespace {

using disk_test::DiskImage;
using disk_test::StreamText;
using testkit::TempFolder;

constexpr std::uint8_t kLinux = 0x83;
constexpr std::uint8_t kFat = 0x06;
constexpr std::uint8_t kExtended = kExtendedPartitionType;

// A geometry query whose answer each test chooses.
bool fake_answers = true;
// Both values are globals because DiskGeometryQuery is a plain function pointer and cannot carry a
// test's own data. They keep their last value from one test to the next.
DiskGeometry fake_geometry{16, 63, 100};

// Ignores the device and its first sector. On a refusal `*geometry` is left untouched, so the
// caller sees whatever it held before.
bool FakeGeometry(const DiskDevice&, const std::uint8_t*, DiskGeometry* geometry) {
  if (!fake_answers) return false;
  *geometry = fake_geometry;
  return true;
}

// Installs a geometry query for one scope. The setting is shared by every reader in the process,
// so without the restore a fake would leak into the tests that rely on the default query.
class QueryGuard {
 public:
  explicit QueryGuard(DiskGeometryQuery query) : previous_(SetDiskGeometryQuery(query)) {}
  // Puts back the query that was in force, not simply the default, so guards may nest as long as
  // the inner one ends first.
  ~QueryGuard() { SetDiskGeometryQuery(previous_); }

 private:
  DiskGeometryQuery previous_;
};

// A reader whose notes and errors go to temporary streams.
struct CapturedReader {
  CapturedReader() : reader(std::make_unique<PartitionTableReader>()) {
    out = std::tmpfile();
    err = std::tmpfile();
    reader->SetStreams(out, err);
  }
  ~CapturedReader() {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
  }
  std::string Out() const { return StreamText(out); }
  std::string Err() const { return StreamText(err); }

  std::unique_ptr<PartitionTableReader> reader;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

// The expected raw figures of one entry. `start` stays relative to the table holding the entry: a
// logical partition at sector 2563 whose record is at 2500 is written as start 63, table_offset
// 2500.
struct WantPartition {
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t size;
  std::uint64_t table_offset;
};

// Replaces each occurrence of `from`. `from` must not be empty, since find would then match at
// every step and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that itself contains `from`, such as a
  // path with PATH in it, is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Primary partitions: a Linux one and an extended one at sector 2000 of a 4000-sector disk.
void PrimaryWithExtended(DiskImage& image) {
  image.SetEntry(0, 0, kLinux, 63, 1000);
  image.SetEntry(0, 1, kExtended, 2000, 1900);
  image.Sign(0);
}

// The two partitions touch: the first covers sectors 63 to 1062 and the second starts at 1063.
// With no extended entry there is no chain to follow.
void BuildPrimaries(DiskImage& image) {
  image.SetEntry(0, 0, kLinux, 63, 1000);
  image.SetEntry(0, 1, kFat, 1063, 500);
  image.Sign(0);
}

// Shows the two bases a chain uses. A link's start counts from the first extended partition, so
// 500 and 1000 lead to records at 2000 + 500 = 2500 and 2000 + 1000 = 3000. A data entry's start
// counts from its own record, so each of them can be 63. Three records after the four primary
// slots make seven partitions.
void BuildChainOfThree(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(2000, 0, kLinux, 63, 100);
  image.SetEntry(2000, 1, kExtended, 500, 300);
  image.Sign(2000);
  image.SetEntry(2500, 0, kLinux, 63, 200);
  image.SetEntry(2500, 1, kExtended, 1000, 300);
  image.Sign(2500);
  image.SetEntry(3000, 0, kLinux, 63, 300);
  image.Sign(3000);
}

// The link's start of 0 resolves to 2000 + 0, the very record that holds it. The chain has no end
// of its own, so only the reader's limit on partitions stops it.
void BuildLoopToItself(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(2000, 0, kLinux, 63, 100);
  image.SetEntry(2000, 1, kExtended, 0, 300);
  image.Sign(2000);
}

// The record at 2000 links to 2500, and the link there, with start 0, leads back to 2000.
// Comparing a link only with its own record would not notice this loop.
void BuildLoopOfTwo(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(2000, 0, kLinux, 63, 100);
  image.SetEntry(2000, 1, kExtended, 500, 300);
  image.Sign(2000);
  image.SetEntry(2500, 0, kLinux, 63, 200);
  image.SetEntry(2500, 1, kExtended, 0, 300);
  image.Sign(2500);
}

// The link resolves to 2000 + 10000 = 12000 on a disk of 4000 sectors. The Read must fail, yet the
// logical partition found in the record at 2000 has to stay in the state, which gives a count of
// 5.
void BuildChainPastEnd(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(2000, 0, kLinux, 63, 100);
  image.SetEntry(2000, 1, kExtended, 10000, 300);
  image.Sign(2000);
}

// Adds no entry and no signature. The outcome then depends on the kind: the host's read succeeds
// with an empty table and a note, the quiet check returns kPartitionTableMissing without a word,
// and the reporting check returns the same with a message.
void BuildBlank(DiskImage&) {}

// An extended partition starting at 0 would make the chain begin at the primary table itself. The
// reader is expected to note the bad offset, keep the entry and add no logical partitions.
void BuildExtendedAtZero(DiskImage& image) {
  image.SetEntry(0, 0, kLinux, 63, 1000);
  image.SetEntry(0, 1, kExtended, 0, 1900);
  image.Sign(0);
}

// Only the first extended entry is followed. The second, in slot 2, stays listed as a primary
// partition, and the note calls it partition 3 because messages count from 1.
void BuildTwoExtended(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(0, 2, kExtended, 3500, 400);
  image.SetEntry(2000, 0, kLinux, 63, 100);
  image.Sign(2000);
}

// A record has room for one data entry and one link; here all four slots are filled. The first of
// each kind wins: the data at slot 0 and the link to 2000 + 500 = 2500. The FAT entry and the link
// with start 900 are dropped, with a warning for each.
void BuildExtraDataAndLink(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(2000, 0, kLinux, 63, 100);
  image.SetEntry(2000, 1, kFat, 200, 50);
  image.SetEntry(2000, 2, kExtended, 500, 300);
  image.SetEntry(2000, 3, kExtended, 900, 300);
  image.Sign(2000);
  image.SetEntry(2500, 0, kLinux, 63, 200);
  image.Sign(2500);
}

// The record at 2000 gets an entry but no signature, so its flag word reads 0000. The reader warns
// and still takes the partition.
void BuildUnsignedLogical(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(2000, 0, kLinux, 63, 100);
}

// The link sits in slot 0 and there is no data entry. The record still takes up a logical slot:
// index 4 is expected with type, start and size 0 but table_offset 2000, and the partition from
// the record at 2500 comes after it at index 5.
void BuildLinkOnlyRecord(DiskImage& image) {
  PrimaryWithExtended(image);
  image.SetEntry(2000, 0, kExtended, 500, 300);
  image.Sign(2000);
  image.SetEntry(2500, 0, kLinux, 63, 200);
  image.Sign(2500);
}

// Four primary slots, then the same logical entry at indexes 4 to 59: the record at 2000 is read
// 56 times before the limit of 60 is reached.
std::vector<WantPartition> LoopingPartitions() {
  std::vector<WantPartition> want = {
      {kLinux, 63, 1000, 0}, {kExtended, 2000, 1900, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int index = 4; index < kMaxPartitions; ++index) want.push_back({kLinux, 63, 100, 2000});
  return want;
}

std::vector<WantPartition> LoopingPairPartitions() {
  std::vector<WantPartition> want = {
      {kLinux, 63, 1000, 0}, {kExtended, 2000, 1900, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int index = 4; index < kMaxPartitions; ++index) {
    // The walk alternates between the two records, beginning with the one at 2000. Index 4
    // therefore comes from 2000, index 5 from 2500, and so on up to index 59, which comes from
    // 2500.
    want.push_back(index % 2 == 0 ? WantPartition{kLinux, 63, 100, 2000}
                                  : WantPartition{kLinux, 63, 200, 2500});
  }
  return want;
}

TEST(PartitionTableTest, ReadsLayouts) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  fake_geometry = {16, 63, 100};
  struct Case {
    const char* name;
    void (*build)(DiskImage&);
    std::uint64_t total_sectors;
    int kind;
    int want_result;
    int want_count;
    // May be shorter than want_count: only the listed entries are compared, and an empty list
    // compares none.
    std::vector<WantPartition> want_partitions;
    const char* want_out;
    const char* want_err;  // PATH stands for the image's path
  };
  // The four primary slots are counted even when empty, so a disk without a chain has 4 partitions
  // and the first logical one is at index 4.
  const std::vector<Case> cases = {
      {"primary partitions",
       BuildPrimaries,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       4,
       {{kLinux, 63, 1000, 0}, {kFat, 1063, 500, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       "",
       ""},
      {"extended chain of three",
       BuildChainOfThree,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       7,
       {{kLinux, 63, 1000, 0},
        {kExtended, 2000, 1900, 0},
        {0, 0, 0, 0},
        {0, 0, 0, 0},
        {kLinux, 63, 100, 2000},
        {kLinux, 63, 200, 2500},
        {kLinux, 63, 300, 3000}},
       "",
       ""},
      {"chain looping to itself ends at the limit", BuildLoopToItself, 4000, kPartitionReadForHost,
       kPartitionTableRead, kMaxPartitions, LoopingPartitions(),
       "Warning: deleting partitions after 60\n", ""},
      {"chain looping between two records", BuildLoopOfTwo, 4000, kPartitionReadForHost,
       kPartitionTableRead, kMaxPartitions, LoopingPairPartitions(),
       "Warning: deleting partitions after 60\n", ""},
      {"chain pointing past the disk's end",
       BuildChainPastEnd,
       4000,
       kPartitionReadForHost,
       kPartitionTableReadFailed,
       5,
       {{kLinux, 63, 1000, 0},
        {kExtended, 2000, 1900, 0},
        {0, 0, 0, 0},
        {0, 0, 0, 0},
        {kLinux, 63, 100, 2000}},
       "",
       "Unable to read PATH\n\n"},
      {"disk shorter than one sector",
       BuildBlank,
       0,
       kPartitionReadForHost,
       kPartitionTableReadFailed,
       4,
       {},
       "",
       "Unable to read PATH\n\n"},
      {"blank disk for the host",
       BuildBlank,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       4,
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       "Device contains neither a valid DOS partition table, nor Sun disklabel\n"
       "Building a new DOS disklabel. Changes will remain in memory only,\n"
       "until you decide to write them.\n",
       ""},
      {"blank disk, quiet check",
       BuildBlank,
       4000,
       kPartitionReadQuiet,
       kPartitionTableMissing,
       4,
       {},
       "",
       ""},
      {"blank disk, reporting check",
       BuildBlank,
       4000,
       kPartitionReadReport,
       kPartitionTableMissing,
       4,
       {},
       "Disk doesn't contain any valid partition table\n",
       ""},
      {"extended partition at sector 0",
       BuildExtendedAtZero,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       4,
       {{kLinux, 63, 1000, 0}, {kExtended, 0, 1900, 0}},
       "Bad offset in primary extended partition\n",
       ""},
      {"second extended partition ignored",
       BuildTwoExtended,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       5,
       {{kLinux, 63, 1000, 0},
        {kExtended, 2000, 1900, 0},
        {kExtended, 3500, 400, 0},
        {0, 0, 0, 0},
        {kLinux, 63, 100, 2000}},
       "Ignoring extra extended partition 3\n",
       ""},
      {"extra data and link entries",
       BuildExtraDataAndLink,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       6,
       {{kLinux, 63, 1000, 0},
        {kExtended, 2000, 1900, 0},
        {0, 0, 0, 0},
        {0, 0, 0, 0},
        {kLinux, 63, 100, 2000},
        {kLinux, 63, 200, 2500}},
       "Warning: ignoring extra data in partition table 5\n"
       "Warning: extra link pointer in partition table 5\n",
       ""},
      {"logical table without signature",
       BuildUnsignedLogical,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       5,
       {{kLinux, 63, 1000, 0},
        {kExtended, 2000, 1900, 0},
        {0, 0, 0, 0},
        {0, 0, 0, 0},
        {kLinux, 63, 100, 2000}},
       "Warning: invalid flag 0000 of partition table 5 will be corrected by w(rite)\n",
       ""},
      {"record holding only a link",
       BuildLinkOnlyRecord,
       4000,
       kPartitionReadForHost,
       kPartitionTableRead,
       6,
       {{kLinux, 63, 1000, 0},
        {kExtended, 2000, 1900, 0},
        {0, 0, 0, 0},
        {0, 0, 0, 0},
        {0, 0, 0, 2000},
        {kLinux, 63, 200, 2500}},
       "",
       ""},
  };
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskImage image(c.total_sectors);
    c.build(image);
    const std::string path = folder.Path("disk");
    ASSERT_TRUE(image.WriteTo(path));
    CapturedReader captured;
    EXPECT_EQ(captured.reader->Read(c.kind, path.c_str()), c.want_result);
    // The reader must also remember the result it returned, on failures as well as on success.
    EXPECT_EQ(captured.reader->last_result(), c.want_result);
    EXPECT_EQ(captured.reader->partition_count(), c.want_count);
    for (std::size_t index = 0; index < c.want_partitions.size(); ++index) {
      SCOPED_TRACE("partition " + std::to_string(index + 1));
      const PartitionEntry& got = captured.reader->partition(static_cast<int>(index));
      const WantPartition& want = c.want_partitions[index];
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.start, want.start);
      EXPECT_EQ(got.size, want.size);
      EXPECT_EQ(got.table_offset, want.table_offset);
    }
    EXPECT_EQ(captured.Out(), c.want_out);
    // The path is only known once the temporary folder exists, so it is filled into the expected
    // message here.
    EXPECT_EQ(captured.Err(), Replace(c.want_err, "PATH", path));
  }
}

TEST(PartitionTableTest, MarksLogicalTableWithoutSignatureAsChanged) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(4000);
  BuildChainOfThree(image);
  // Spoils the signature of the second record only. The two bytes form a little-endian word, so
  // 0x12 followed by 0x34 is reported as 3412.
  image.At(2500)[510] = 0x12;
  image.At(2500)[511] = 0x34;
  const std::string path = folder.Path("disk");
  ASSERT_TRUE(image.WriteTo(path));
  CapturedReader captured;
  ASSERT_EQ(captured.reader->Read(kPartitionReadForHost, path.c_str()), kPartitionTableRead);
  // Indexes 4, 5 and 6 belong to the records at 2000, 2500 and 3000. Only the middle one may be
  // marked, and the warning names it table 6, counting from 1.
  EXPECT_FALSE(captured.reader->partition(4).changed);
  EXPECT_TRUE(captured.reader->partition(5).changed);
  EXPECT_FALSE(captured.reader->partition(6).changed);
  EXPECT_EQ(captured.Out(),
            "Warning: invalid flag 3412 of partition table 6 will be corrected by w(rite)\n");
}

TEST(PartitionTableTest, BlankDiskIsNotModified) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(64);
  image.Number(0, 63);
  const std::string path = folder.Path("blank");
  ASSERT_TRUE(image.WriteTo(path));
  // Taken after the image is written and before the Read, so that the comparison at the end shows
  // whether the reader changed the file.
  const std::vector<std::uint8_t> before = disk_test::ReadWholeFile(path);
  CapturedReader captured;
  ASSERT_EQ(captured.reader->Read(kPartitionReadForHost, path.c_str()), kPartitionTableRead);
  // The disk is open for writing at this point, so unchanged bytes are not merely the effect of a
  // read-only open.
  EXPECT_TRUE(captured.reader->writable());
  EXPECT_EQ(captured.reader->label(), DiskLabel::kDos);
  EXPECT_EQ(disk_test::ReadWholeFile(path), before);
}

TEST(PartitionTableTest, RefusesWhatIsNotADisk) {
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  const std::string fifo = folder.Path("fifo");
  // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a reader that
  // opens it in the ordinary way would hang the test rather than fail it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing file", folder.Path("missing")},
      {"FIFO (must not block)", fifo},
      {"folder", folder.Path("")},
      {"empty path", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedReader captured;
    EXPECT_EQ(captured.reader->Read(kPartitionReadForHost, c.path.c_str()),
              kPartitionTableOpenFailed);
    EXPECT_EQ(captured.Err(), "Unable to open " + c.path + "\n\n");
    // The read ends at the open, before a geometry is stored. This is why the test installs no
    // fake query.
    EXPECT_EQ(captured.reader->geometry().heads, 0u);
  }
}

TEST(PartitionTableTest, WarnsAboutGeometry) {
  QueryGuard guard(FakeGeometry);
  struct Case {
    const char* name;
    bool answers;
    DiskGeometry geometry;
    const char* want_out;
    std::uint32_t want_cylinder_size;
  };
  // The cylinder size is heads x sectors, so it is 255 x 63 = 16065 for the last two cases and 0
  // as soon as either figure is 0. The pair 1024 and 1025 fixes the limit: 1024 cylinders draw no
  // warning, one more does.
  const Case cases[] = {
      {"no answer",
       false,
       {},
       "You must set heads, sectors and cylinders. You can do this from the extra functions "
       "menu.\n",
       0},
      {"zero heads",
       true,
       {0, 63, 100},
       "You must set heads. You can do this from the extra functions menu.\n",
       0},
      {"zero sectors and cylinders",
       true,
       {16, 0, 0},
       "You must set sectors and cylinders. You can do this from the extra functions menu.\n",
       0},
      {"1,024 cylinders", true, {255, 63, 1024}, "", 16065},
      {"1,025 cylinders",
       true,
       {255, 63, 1025},
       "The number of cylinders for this disk is set to 1025.\n"
       "This is larger than 1024, and may cause problems with:\n"
       "1) software that runs at boot time (e.g., old versions of LILO)\n"
       "2) booting and partitioning software from other OSs\n"
       "   (e.g., DOS FDISK, OS/2 FDISK)\n",
       16065},
  };
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(100);
  // A signature with no entries makes a valid, empty DOS table, so the output holds the geometry
  // warning and no note about a missing table.
  image.Sign(0);
  const std::string path = folder.Path("disk");
  ASSERT_TRUE(image.WriteTo(path));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_answers = c.answers;
    fake_geometry = c.geometry;
    CapturedReader captured;
    ASSERT_EQ(captured.reader->Read(kPartitionReadForHost, path.c_str()), kPartitionTableRead);
    EXPECT_EQ(captured.Out(), c.want_out);
    EXPECT_EQ(captured.reader->cylinder_size(), c.want_cylinder_size);
    EXPECT_EQ(captured.reader->geometry().heads, c.answers ? c.geometry.heads : 0u);
  }
  // The switch outlives this test, so it is set back whatever case stands last in the table.
  fake_answers = true;
}

// A Sun label of `cylinders` x `heads` x `sectors` with two partitions, its words stored
// big-endian (as written on the label's own machines) or little-endian.
void BuildSunLabel(DiskImage& image, bool big_endian, bool good_checksum) {
  std::uint8_t* label = image.At(0).data();
  // Stores the high byte first or last. For 500, which is 0x01F4, big-endian order gives 01 F4 and
  // little-endian order gives F4 01.
  auto put16 = [&](std::size_t offset, std::uint16_t value) {
    label[offset + (big_endian ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
    label[offset + (big_endian ? 1 : 0)] = static_cast<std::uint8_t>(value);
  };
  auto put32 = [&](std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      label[offset + (big_endian ? i : 3 - i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
  };
  put16(432, 500);
  put16(436, 16);
  put16(438, 63);
  put32(444, 0);
  put32(448, 1000);
  put32(452, 10);
  put32(456, 2016);
  // The label's magic number goes through put16 too, so its byte order tells a reader which way
  // round the other words are stored.
  put16(508, 0xDABE);
  std::uint16_t checksum = 0;
  // XORs the 255 words before the checksum's own place, which makes the XOR over all 256 words
  // zero. XOR never carries between bytes, so reading and storing the words low byte first is
  // right for both label orders.
  for (std::size_t offset = 0; offset < 510; offset += 2) {
    checksum ^= static_cast<std::uint16_t>(label[offset] | (label[offset + 1] << 8));
  }
  // Flipping one bit makes the XOR over the whole sector nonzero while every other field stays as
  // it was.
  if (!good_checksum) checksum ^= 1;
  label[510] = static_cast<std::uint8_t>(checksum);
  label[511] = static_cast<std::uint8_t>(checksum >> 8);
}

TEST(PartitionTableTest, ReadsSunLabels) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  // Differs from the label in heads and cylinders, so the checks below pass only if the label's
  // figures replace the queried ones.
  fake_geometry = {255, 63, 900};
  struct Case {
    const char* name;
    bool big_endian;
    bool good_checksum;
    const char* want_out;
  };
  const Case cases[] = {
      {"big-endian label", true, true, ""},
      {"little-endian label", false, true, ""},
      {"wrong checksum", true, false,
       "Detected sun disklabel with wrong checksum.\n"
       "Probably you'll have to set all the values,\n"
       "e.g. heads, sectors, cylinders and partitions\n"
       "or force a fresh label (s command in main menu)\n"},
  };
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskImage image(1000);
    BuildSunLabel(image, c.big_endian, c.good_checksum);
    const std::string path = folder.Path("sun");
    ASSERT_TRUE(image.WriteTo(path));
    CapturedReader captured;
    // Even the reporting check accepts the label with a wrong checksum: it prints its warning, and
    // the same geometry and partitions are expected as from a good one.
    ASSERT_EQ(captured.reader->Read(kPartitionReadReport, path.c_str()), kPartitionTableRead);
    const PartitionTableReader& reader = *captured.reader;
    EXPECT_EQ(reader.label(), DiskLabel::kSun);
    EXPECT_EQ(reader.geometry().cylinders, 500u);
    EXPECT_EQ(reader.geometry().heads, 16u);
    EXPECT_EQ(reader.geometry().sectors, 63u);
    EXPECT_EQ(reader.cylinder_size(), 1008u);
    EXPECT_EQ(reader.partition_count(), kSunPartitionCount);
    EXPECT_EQ(reader.partition(0).start, 0u);
    EXPECT_EQ(reader.partition(0).size, 1000u);
    // The start is converted from cylinders to sectors, 10 x 1008 = 10080, while the size is
    // already in sectors. Both are reported as the label gives them, although the image has only
    // 1000 sectors.
    EXPECT_EQ(reader.partition(1).start, 10u * 1008u);
    EXPECT_EQ(reader.partition(1).size, 2016u);
    EXPECT_EQ(captured.Out(), c.want_out);
  }
}

TEST(PartitionTableTest, DerivesGeometryOfImages) {
  struct Case {
    const char* name;
    std::uint64_t total_sectors;
    void (*build)(DiskImage&);
    bool want_answer;
    DiskGeometry want;
  };
  // Where the table gives no usable answer the size decides. 4096 sectors make two cylinders of 64
  // x 32 = 2048. 6291456 sectors would make 3072 of them, more than 1,024, so 255 x 63 is used:
  // 6291456 / 16065 gives 391, rounded down.
  const Case cases[] = {
      {"table written for 255 x 63",
       3 * 16065,
       [](DiskImage& image) {
         // The partition fills cylinders 0 and 1: 63 + (2 x 16065 - 63) = 32130, a whole number of
         // cylinders. Its recorded end therefore agrees with its last sector for 255 x 63.
         image.SetEntry(0, 0, kLinux, 63, 2 * 16065 - 63, 255, 63);
         image.Sign(0);
       },
       true,
       {255, 63, 3}},
      {"table written for 16 x 63",
       20 * 1008,
       [](DiskImage& image) {
         // Both entries end on a cylinder boundary, at 5 x 1008 and 15 x 1008 sectors, and both
         // point to 16 x 63. The size of 20 x 1008 then gives 20 cylinders.
         image.SetEntry(0, 0, kLinux, 63, 5 * 1008 - 63, 16, 63);
         image.SetEntry(0, 1, kFat, 5 * 1008, 10 * 1008, 16, 63);
         image.Sign(0);
       },
       true,
       {16, 63, 20}},
      {"table ends that disagree",
       20 * 1008,
       [](DiskImage& image) {
         // One end speaks for 16 heads and the other for 255. Neither is taken: the size is
         // translated instead, and 20160 / 2048 gives 9 cylinders, rounded down.
         image.SetEntry(0, 0, kLinux, 63, 5 * 1008 - 63, 16, 63);
         image.SetEntry(0, 1, kFat, 16065, 16065, 255, 63);
         image.Sign(0);
       },
       true,
       {64, 32, 9}},
      {"table ending inside a cylinder",
       4096,
       [](DiskImage& image) {
         // The last sector is 2048 + 1000 - 1 = 3047, inside the second cylinder of 2048 sectors.
         // The expected answer is the same as the plain translation of the size, 4096 / 2048 = 2.
         image.SetEntry(0, 0, kLinux, 2048, 1000, 64, 32);
         image.Sign(0);
       },
       true,
       {64, 32, 2}},
      {"blank small disk", 4096, BuildBlank, true, {64, 32, 2}},
      {"blank disk over 1 GiB", 6291456, BuildBlank, true, {255, 63, 391}},
      {"empty file", 0, BuildBlank, false, {}},
  };
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskImage image(c.total_sectors);
    c.build(image);
    const std::string path = folder.Path("image");
    ASSERT_TRUE(image.WriteTo(path));
    DiskDevice device;
    ASSERT_EQ(device.Open(path.c_str(), O_RDONLY), 0);
    std::uint8_t sector0[512] = {};
    // An empty file has no first sector to read, so the query is handed the zeroed buffer.
    if (c.total_sectors > 0) {
      ASSERT_TRUE(device.ReadAt(0, sector0, sizeof sector0));
    }
    // This must fail for a regular file, which means the DefaultDiskGeometry call below tests the
    // derived geometry.
    DiskGeometry kernel;
    EXPECT_FALSE(KernelDiskGeometry(device, sector0, &kernel))
        << "an image file has no kernel geometry";
    DiskGeometry got;
    ASSERT_EQ(DefaultDiskGeometry(device, sector0, &got), c.want_answer);
    if (!c.want_answer) continue;
    EXPECT_EQ(got.heads, c.want.heads);
    EXPECT_EQ(got.sectors, c.want.sectors);
    EXPECT_EQ(got.cylinders, c.want.cylinders);
  }
}

// One sector divided by 2048 gives 0 cylinders, but heads and sectors are still known, which is
// why the warning names cylinders alone. An empty file differs: there the query gives no answer at
// all.
TEST(PartitionTableTest, EmptyImageHasUnknownGeometry) {
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(1);  // one sector: too small for a single cylinder
  image.Sign(0);
  const std::string path = folder.Path("tiny");
  ASSERT_TRUE(image.WriteTo(path));
  CapturedReader captured;
  ASSERT_EQ(captured.reader->Read(kPartitionReadForHost, path.c_str()), kPartitionTableRead);
  EXPECT_EQ(captured.reader->geometry().cylinders, 0u);
  EXPECT_EQ(captured.Out(),
            "You must set cylinders. You can do this from the extra functions menu.\n");
}

// Makes the 64-bit seek appear missing for one scope. The destructor sets the switch to false
// instead of restoring an earlier value, so these guards must not be nested.
class LargeSeekGuard {
 public:
  explicit LargeSeekGuard(bool missing) { Seek64SetLargeSeekMissing(missing); }
  ~LargeSeekGuard() { Seek64SetLargeSeekMissing(false); }
};

TEST(PartitionTableTest, ExtendedRecordBeyondTwoGigabytes) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  fake_geometry = {255, 63, 380};
  // In bytes this is 5000000 x 512 = 2560000000, above 2147483647, the largest offset a signed
  // 32-bit seek can take.
  constexpr std::uint32_t kFarSector = 5000000;  // 2.56 GB into the disk
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(6000000);
  image.SetEntry(0, 0, kLinux, 63, 1000);
  image.SetEntry(0, 1, kExtended, kFarSector, 900000);
  image.Sign(0);
  image.SetEntry(kFarSector, 0, kLinux, 63, 1000);
  image.Sign(kFarSector);
  const std::string path = folder.Path("large");
  ASSERT_TRUE(image.WriteTo(path));
  struct Case {
    const char* name;
    bool large_seek_missing;
    int want_result;
    int want_count;
    const char* want_err;
  };
  // Without the 64-bit seek the primary table at sector 0 is still read, so 4 partitions remain.
  // The failure comes at the jump to the extended record, before a fifth is added.
  const Case cases[] = {
      {"kernel with the 64-bit seek", false, kPartitionTableRead, 5, ""},
      {"kernel without the 64-bit seek", true, kPartitionTableSeekFailed, 4,
       "Unable to seek on PATH\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LargeSeekGuard seek(c.large_seek_missing);
    CapturedReader captured;
    EXPECT_EQ(captured.reader->Read(kPartitionReadForHost, path.c_str()), c.want_result);
    EXPECT_EQ(captured.reader->partition_count(), c.want_count);
    EXPECT_EQ(captured.Err(), Replace(c.want_err, "PATH", path));
  }
}

// The farthest record is at 3000 x 512 = 1536000 bytes, well within 32 bits, so the chain must be
// read in full even when the large seek is missing.
TEST(PartitionTableTest, SmallSeekWorksWithoutLargeSeek) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  LargeSeekGuard seek(true);
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(4000);
  BuildChainOfThree(image);
  const std::string path = folder.Path("disk");
  ASSERT_TRUE(image.WriteTo(path));
  CapturedReader captured;
  EXPECT_EQ(captured.reader->Read(kPartitionReadForHost, path.c_str()), kPartitionTableRead);
  EXPECT_EQ(captured.reader->partition_count(), 7);
}

TEST(PartitionTableTest, ReadsLoopDevices) {
  if (!disk_test::LoopDevicesAvailable())
    GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(40960);  // 20 MB, written for 64 heads x 32 sectors
  // Both primary entries end on a boundary of 2048-sector cylinders, at 10240 and 40960, so the
  // geometry can be worked out from them. 40960 / 2048 gives the 20 cylinders expected below.
  image.SetEntry(0, 0, kLinux, 2048, 8192, 64, 32);
  image.SetEntry(0, 1, kExtended, 10240, 30720, 64, 32);
  image.Sign(0);
  image.SetEntry(10240, 0, kLinux, 2048, 4096, 64, 32);
  image.Sign(10240);
  const std::string path = folder.Path("disk");
  ASSERT_TRUE(image.WriteTo(path));
  disk_test::LoopDevice loop(path, "");
  if (!loop.ok()) GTEST_SKIP() << "losetup could not attach the image";
  CapturedReader captured;
  ASSERT_EQ(captured.reader->Read(kPartitionReadForHost, loop.path().c_str()), kPartitionTableRead);
  EXPECT_TRUE(captured.reader->writable());
  EXPECT_EQ(captured.reader->partition_count(), 5);
  EXPECT_EQ(captured.reader->partition(0).start, 2048u);
  // The start is counted from the record at 10240, so the partition really begins at sector 12288
  // of the disk.
  EXPECT_EQ(captured.reader->partition(4).start, 2048u);
  EXPECT_EQ(captured.reader->partition(4).table_offset, 10240u);
  // A loop device answers no geometry request: the geometry comes from the table's ends.
  EXPECT_EQ(captured.reader->geometry().heads, 64u);
  EXPECT_EQ(captured.reader->geometry().sectors, 32u);
  EXPECT_EQ(captured.reader->geometry().cylinders, 20u);
  EXPECT_EQ(captured.Out(), "");
}

TEST(PartitionTableTest, ReadOnlyDiskIsReadWithANote) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  fake_geometry = {16, 63, 100};
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(4000);
  BuildChainOfThree(image);
  const std::string path = folder.Path("disk");
  ASSERT_TRUE(image.WriteTo(path));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The child gives up root's rights and must still reach the file, so others need the execute
  // right on the folder.
  ASSERT_EQ(chmod(path.substr(0, path.rfind('/')).c_str(), 0711), 0);
  // Opened before the fork, so parent and child share one open file and the parent can read what
  // the child wrote.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Root may write any file, so the reading runs in a child without root's rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    PartitionTableReader reader;
    reader.SetStreams(out, out);
    const int result = reader.Read(kPartitionReadForHost, path.c_str());
    // _exit does not flush stdio buffers, so without this call the note would be lost. _exit is
    // used so that the child does not run the parent's exit handlers or the clean-up of the
    // temporary folder.
    std::fflush(out);
    _exit(result == kPartitionTableRead && !reader.writable() && reader.partition_count() == 7 ? 0
                                                                                               : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to look at, so that case is caught first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: table not read read-only; 3: could not drop root";
  // Notes and errors share this stream in the child, so an exact match also shows that no error
  // was printed.
  EXPECT_EQ(StreamText(out), "You will not be able to write the partition table.\n");
  std::fclose(out);
}

TEST(PartitionTableTest, ProcessReaderIsShared) {
  QueryGuard guard(FakeGeometry);
  fake_answers = true;
  fake_geometry = {16, 63, 100};
  TempFolder folder = TempFolder::Short();
  ASSERT_TRUE(folder.ok());
  DiskImage image(4000);
  BuildChainOfThree(image);
  const std::string path = folder.Path("disk");
  ASSERT_TRUE(image.WriteTo(path));
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  CurrentPartitionReader().SetStreams(sink, sink);
  EXPECT_EQ(ReadPartitionTable(kPartitionReadForHost, path.c_str()), kPartitionTableRead);
  // The read went through the free function, and its state is looked up through
  // CurrentPartitionReader: both must use the same object.
  EXPECT_EQ(CurrentPartitionReader().device(), path);
  EXPECT_EQ(CurrentPartitionReader().partition_count(), 7);
  // The process's reader outlives this test, so it has to let go of the stream before the stream
  // is closed.
  CurrentPartitionReader().SetStreams(nullptr, nullptr);
  std::fclose(sink);
}

}  // namespace
