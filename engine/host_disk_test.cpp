/*
 * Checks the geometry and address arithmetic with tables of worked cases, then the disk services
 * on image files and, where the system allows it, on loop devices. The fixture replaces the
 * geometry query with one that answers from two globals and collects the reader's messages in a
 * temporary stream. A test writes an image, pushes its path on the drive table and calls the
 * service; sectors filled with their own number show which ones were really moved. The drive
 * table, the reader and the query outlive a test, so the fixture resets them.
 */
#include "engine/host_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk_image_for_tests.h"
#include "engine/partition_table.h"
#include "gtest/gtest.h"

namespace {

using disk_test::DiskImage;
using testkit::TempFolder;

constexpr std::uint8_t kLinux = 0x83;

// Tests set these two before a call to choose what FakeGeometry answers; the figures are heads,
// sectors per track and cylinders, in that order.
bool fake_answers = true;
DiskGeometry fake_geometry{16, 63, 100};

// Ignores the device and its first sector, so a small image can pass for a disk of any geometry.
// On false the output is left as it was.
bool FakeGeometry(const DiskDevice&, const std::uint8_t*, DiskGeometry* geometry) {
  if (!fake_answers) return false;
  *geometry = fake_geometry;
  return true;
}

// Every test starts with an empty drive table, a quiet reader and a geometry of its choosing,
// and leaves them so.
class HostDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    while (CurrentDriveTable().count > 0) DriveTablePop();
    sink_ = std::tmpfile();
    // Set before any disk is read, so that a complaint about an unreadable disk lands in the sink,
    // where Messages finds it.
    CurrentPartitionReader().SetStreams(sink_, sink_);
    // The query in force is kept, for TearDown to put back.
    previous_query_ = SetDiskGeometryQuery(FakeGeometry);
    fake_answers = true;
    fake_geometry = {16, 63, 100};
    ASSERT_TRUE(folder_.ok());
  }
  void TearDown() override {
    while (CurrentDriveTable().count > 0) DriveTablePop();
    SetDiskGeometryQuery(previous_query_);
    // Forget the disk read last, so that no later test reuses its figures.
    (void)ReadPartitionTable(kPartitionReadQuiet, "");
    // The streams are detached after the last read, which may still print, and before the sink is
    // closed, so the reader is not left with a closed stream.
    CurrentPartitionReader().SetStreams(nullptr, nullptr);
    if (sink_ != nullptr) std::fclose(sink_);
  }

  std::string Messages() const { return disk_test::StreamText(sink_); }

  // Paths in this folder are pushed on the drive table, which refuses more than 20 characters, so
  // the folder's own path has to be short.
  TempFolder folder_ = TempFolder::Short();
  std::FILE* sink_ = nullptr;
  DiskGeometryQuery previous_query_ = nullptr;
};

TEST(BiosDiskGeometryTest, FormsCxAndDh) {
  struct Case {
    const char* name;
    std::uint32_t cylinders, heads, sectors;
    bool want_known;
    std::uint16_t want_cx;
    std::uint8_t want_dh;
  };
  // With 1,024 cylinders the last is 0x3FF, which sets all ten cylinder bits, and 63 sectors set
  // the other six: 0xFFFF. With 256 the last is 255, which fits the high byte, so bits 6-7 stay
  // clear and CX is 0xFF3F. The refused cases go one past each limit or set one figure to zero.
  const Case cases[] = {
      {"1,024 x 255 x 63", 1024, 255, 63, true, 0xFFFF, 254},
      {"1,025 cylinders", 1025, 255, 63, false, 0, 0},
      {"one cylinder, one head, one sector", 1, 1, 1, true, 0x0001, 0},
      {"256 cylinders", 256, 16, 63, true, 0xFF3F, 15},
      {"257 cylinders (bit 8 of the last)", 257, 16, 63, true, 0x007F, 15},
      {"zero cylinders", 0, 16, 63, false, 0, 0},
      {"zero heads", 10, 0, 63, false, 0, 0},
      {"zero sectors", 10, 16, 0, false, 0, 0},
      {"256 heads", 10, 256, 63, false, 0, 0},
      {"64 sectors", 10, 16, 64, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marker values that none of the accepted cases produce, so an output written on a refusal
    // would show.
    std::uint16_t cx = 0x1234;
    std::uint8_t dh = 0x56;
    ASSERT_EQ(BiosDiskGeometry(c.cylinders, c.heads, c.sectors, &cx, &dh), c.want_known);
    if (!c.want_known) {
      EXPECT_EQ(cx, 0x1234) << "an unknown geometry leaves CX alone";
      continue;
    }
    EXPECT_EQ(cx, c.want_cx) << std::hex << "got 0x" << cx << " want 0x" << c.want_cx;
    EXPECT_EQ(dh, c.want_dh);
  }
}

TEST(ChsByteOffsetTest, AddressesSectors) {
  struct Case {
    const char* name;
    std::uint16_t cx;
    std::uint32_t head, heads, sectors;
    bool want_ok;
    std::uint64_t want_offset;
  };
  // Sector 2 of head 1 is 1 * 63 + 2 - 1 = 64, at byte 32,768. In 0x0041 the 0x40 is bit 8 of the
  // cylinder and the rest is sector 1, so it addresses cylinder 256, not sector 65.
  const Case cases[] = {
      {"first sector", 0x0001, 0, 255, 63, true, 0},
      {"sector 2 of head 1", 0x0002, 1, 255, 63, true, 32768},
      {"cylinder 1", 0x0101, 0, 16, 63, true, 1008 * 512},
      {"cylinder 1023, last head and sector", 0xFFFF, 254, 255, 63, true,
       ((1023ull * 255 + 254) * 63 + 62) * 512},
      {"cylinder 256 (bits 8-9 in CX bits 6-7)", 0x0041, 0, 16, 63, true, 256ull * 1008 * 512},
      {"sector 0", 0x0000, 0, 16, 63, false, 0},
      {"unknown heads", 0x0001, 0, 0, 63, false, 0},
      {"unknown sectors", 0x0001, 0, 16, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t offset = 99;
    ASSERT_EQ(ChsByteOffset(c.cx, c.head, c.heads, c.sectors, &offset), c.want_ok);
    if (c.want_ok) {
      EXPECT_EQ(offset, c.want_offset);
    }
  }
}

TEST(PartitionCylinderCountTest, CountsCylinderBoundaries) {
  struct Case {
    const char* name;
    std::uint64_t start, size;
    std::uint32_t unit;
    bool in_cylinders;
    std::uint32_t want;
  };
  // The count is of cylinder boundaries crossed: ten whole cylinders give 9, sectors 100 to 149
  // give 0, and sectors 16000 to 16099 cross the one at 16065 and give 1. An empty partition and
  // unit 0 return before the division.
  const Case cases[] = {
      {"from head 1 of cylinder 0 to the end of cylinder 9", 63, 16065 * 10 - 63, 16065, true, 9},
      {"whole cylinders 10 to 19", 160650, 160650, 16065, true, 9},
      {"inside one cylinder", 100, 50, 16065, true, 0},
      {"across one boundary", 16000, 100, 16065, true, 1},
      {"empty partition", 63, 0, 16065, true, 0},
      {"unit 0", 63, 100, 0, true, 0},
      {"units not in cylinders", 63, 16065 * 10 - 63, 16065, false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PartitionCylinderCount(c.start, c.size, c.unit, c.in_cylinders), c.want);
  }
}

TEST(SplitDevicePathTest, FindsDiskAndPartition) {
  struct Case {
    const char* path;
    bool want_ok;
    const char* want_disk;
    int want_partition;
  };
  // Only digits at the very end count, so the 1 inside "/tmp/tzd1/d" is part of the disk's name.
  // "/dev/loop0" is refused because its number would be 0, and five digits are more than a
  // partition number may have.
  const Case cases[] = {
      {"/dev/hda", true, "/dev/hda", 0},
      {"/dev/hda1", true, "/dev/hda", 1},
      {"/dev/hdb7", true, "/dev/hdb", 7},
      {"/dev/hda12", true, "/dev/hda", 12},
      {"/tmp/tzd1/d", true, "/tmp/tzd1/d", 0},
      {"/tmp/tzd1/d3", true, "/tmp/tzd1/d", 3},
      {"/dev/loop0", false, "", 0},
      {"/dev/hda12345", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string disk;
    int partition = -1;
    ASSERT_EQ(SplitDevicePath(c.path, &disk, &partition), c.want_ok);
    // A refused path promises nothing about the outputs, so they are not compared.
    if (!c.want_ok) continue;
    EXPECT_EQ(disk, c.want_disk);
    EXPECT_EQ(partition, c.want_partition);
  }
}

TEST_F(HostDiskTest, DriveTableHoldsFiveShortPaths) {
  EXPECT_EQ(DriveTableCurrent(), nullptr);
  DriveTablePop();  // nothing to remove: no effect
  EXPECT_EQ(CurrentDriveTable().count, 0);
  // Twenty characters is the longest path an entry holds; one more must be refused whole.
  const std::string twenty(20, 'a');
  const std::string twenty_one(21, 'a');
  EXPECT_FALSE(DriveTablePush(twenty_one.c_str())) << "a path is never cut to fit";
  EXPECT_FALSE(DriveTablePush(""));
  EXPECT_FALSE(DriveTablePush(nullptr));
  EXPECT_EQ(CurrentDriveTable().count, 0);
  const char* paths[] = {"/dev/hda1", "/dev/hda2", "/dev/hda3", "/dev/hda", twenty.c_str()};
  for (const char* path : paths) {
    ASSERT_TRUE(DriveTablePush(path)) << path;
    EXPECT_STREQ(DriveTableCurrent(), path);
  }
  // The refused push must leave the count at 5, so that the next pop takes away the fifth path and
  // uncovers the fourth.
  EXPECT_FALSE(DriveTablePush("/dev/hdb")) << "five entries are the most";
  EXPECT_EQ(CurrentDriveTable().count, 5);
  DriveTablePop();
  EXPECT_STREQ(DriveTableCurrent(), "/dev/hda");
  EXPECT_EQ(CurrentDriveTable().count, 4);
}

// A 100-cylinder disk of 16 heads x 63 sectors: partition 1 spans cylinders 0-9 from head 1,
// partition 2 is extended from cylinder 10 with one logical partition, partition 3 is empty.
DiskImage BuildDisk() {
  DiskImage image(100 * 1008);
  image.SetEntry(0, 0, kLinux, 63, 10 * 1008 - 63);
  image.SetEntry(0, 1, kExtendedPartitionType, 10 * 1008, 20 * 1008);
  image.Sign(0);
  // This entry's start is relative to sector 10080, where its table lies, so the logical partition
  // begins at sector 10143. It is partition 5, as the numbers up to 4 belong to the four entries
  // of the first table.
  image.SetEntry(10 * 1008, 0, kLinux, 63, 5 * 1008 - 63);
  image.Sign(10 * 1008);
  return image;
}

TEST_F(HostDiskTest, GetDiskGeometryOfDisksAndPartitions) {
  const std::string disk = folder_.Path("d");
  ASSERT_TRUE(BuildDisk().WriteTo(disk));
  struct Case {
    const char* name;
    std::string device;
    bool answers;
    DiskGeometry geometry;
    int want_result;
    std::uint16_t want_cx;
    std::uint8_t want_dh;
  };
  // CX holds the last cylinder, one less than the count: 100 cylinders give 99, or 0x63. Partition
  // 1 runs from cylinder 0 to 9, which counts as 9 and gives 8; partition 5 runs from 10 to 14,
  // which counts as 4 and gives 3. Empty partition 3 counts 0 cylinders and is refused as an
  // unknown geometry, and 6 lies beyond the last partition.
  const Case cases[] = {
      {"whole disk", disk, true, {16, 63, 100}, 1, 0x633F, 15},
      {"whole disk of 1,024 x 255 x 63", disk, true, {255, 63, 1024}, 1, 0xFFFF, 254},
      {"whole disk of 1,025 cylinders", disk, true, {255, 63, 1025}, 0, 0, 0},
      {"whole disk, no geometry", disk, false, {}, 0, 0, 0},
      {"whole disk, zero heads", disk, true, {0, 63, 100}, 0, 0, 0},
      {"whole disk, zero sectors", disk, true, {16, 0, 100}, 0, 0, 0},
      {"whole disk, zero cylinders", disk, true, {16, 63, 0}, 0, 0, 0},
      {"primary partition", disk + "1", true, {16, 63, 100}, 1, 0x083F, 15},
      {"logical partition", disk + "5", true, {16, 63, 100}, 1, 0x033F, 15},
      {"partition with zero geometry", disk + "1", true, {0, 0, 100}, 0, 0, 0},
      {"empty partition", disk + "3", true, {16, 63, 100}, 0, 0, 0},
      {"partition beyond the table", disk + "6", true, {16, 63, 100}, 0, 0, 0},
      {"missing disk", folder_.Path("x") + "1", true, {16, 63, 100}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing the answer between cases is enough here, because GetDiskGeometry asks the reader
    // for the disk again on each call.
    fake_answers = c.answers;
    fake_geometry = c.geometry;
    ASSERT_TRUE(DriveTablePush(c.device.c_str())) << c.device;
    // Neither value is expected by any case, so the zeros wanted on failure must have been written
    // by the call.
    std::uint16_t cx = 0x1111;
    std::uint8_t dh = 0x22;
    EXPECT_EQ(GetDiskGeometry(0x80, 0x22, &cx, &dh), c.want_result);
    EXPECT_EQ(cx, c.want_cx) << std::hex << "got 0x" << cx << " want 0x" << c.want_cx;
    EXPECT_EQ(dh, c.want_dh);
    DriveTablePop();
  }
}

// With no device the outputs are still cleared; with null outputs the call returns before it
// writes anything.
TEST_F(HostDiskTest, GetDiskGeometryWithoutCurrentDevice) {
  std::uint16_t cx = 0x1111;
  std::uint8_t dh = 0x22;
  EXPECT_EQ(GetDiskGeometry(0x80, 2, &cx, &dh), 0);
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(dh, 0);
  EXPECT_EQ(GetDiskGeometry(0x80, 2, nullptr, nullptr), 0);
}

TEST_F(HostDiskTest, GetDiskGeometryOfUnreadableDiskReturnsError) {
  const std::string disk = folder_.Path("d");
  ASSERT_TRUE(DiskImage(0).WriteTo(disk));  // shorter than one sector
  ASSERT_TRUE(DriveTablePush(disk.c_str()));
  std::uint16_t cx = 1;
  std::uint8_t dh = 1;
  EXPECT_EQ(GetDiskGeometry(0x80, 2, &cx, &dh), 0);
  // The exact text also shows that the failure was reported just once.
  EXPECT_EQ(Messages(), "Unable to read " + disk + "\n\n");
}

// Builds the bytes expected from `count` sectors: each repeats the low 16 bits of its number, low
// byte first, so sector 1008 (0x03F0) is F0 03 over and over. Numbers repeat after 65,536 sectors,
// more than these images hold.
std::vector<std::uint8_t> NumberedSectors(std::uint64_t first, int count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 512);
  for (int index = 0; index < count; ++index) {
    const std::uint64_t sector = first + static_cast<std::uint64_t>(index);
    for (std::size_t i = 0; i + 1 < 512; i += 2) {
      bytes[index * 512 + i] = static_cast<std::uint8_t>(sector);
      bytes[index * 512 + i + 1] = static_cast<std::uint8_t>(sector >> 8);
    }
  }
  return bytes;
}

TEST_F(HostDiskTest, ReadsSectors) {
  const std::string disk = folder_.Path("d");
  DiskImage image(2048);
  image.Number(0, 2047);
  ASSERT_TRUE(image.WriteTo(disk));
  ASSERT_TRUE(DriveTablePush(disk.c_str()));
  struct Case {
    const char* name;
    bool chs;
    std::uint16_t cx;
    int head;
    std::uint32_t first_sector;
    int count;
    int want_result;
    std::uint64_t want_first;  // sector whose numbered bytes the buffer must hold
  };
  // The image ends at sector 2047. CX 0x0201 is cylinder 2, sector 1, which is sector 2016, so 64
  // sectors would run to 2079 and the whole request fails although 32 of them exist.
  const Case cases[] = {
      {"CHS first sector", true, 0x0001, 0, 0, 1, 1, 0},
      {"CHS sector 2 of head 1", true, 0x0002, 1, 0, 1, 1, 64},
      {"CHS cylinder 1, three sectors", true, 0x0101, 0, 0, 3, 1, 1008},
      {"CHS sector 0", true, 0x0000, 0, 0, 1, 0, 0},
      {"CHS past the end (short transfer)", true, 0x0201, 0, 0, 64, 0, 0},
      {"CHS negative head", true, 0x0001, -1, 0, 1, 0, 0},
      {"absolute sector 0", false, 0, 0, 0, 1, 1, 0},
      {"absolute sectors 100-103", false, 0, 0, 100, 4, 1, 100},
      {"absolute last sector", false, 0, 0, 2047, 1, 1, 2047},
      {"absolute last sector and one more (short transfer)", false, 0, 0, 2047, 2, 0, 0},
      {"absolute past the end", false, 0, 0, 5000, 1, 0, 0},
      {"negative count", false, 0, 0, 0, -1, 0, 0},
      {"count too large", false, 0, 0, 0, kDiskMaxTransferSectors + 1, 0, 0},
      {"no sectors", false, 0, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The negative and the oversized count are refused before the buffer is used, so one sector of
    // space is enough for them. The 0xEE filling keeps an unread buffer from passing for a read
    // one.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(c.count > 0 && c.count < 100 ? c.count : 1) * 512, 0xEE);
    const int got =
        c.chs ? DiskIoChs(kDiskChsRead, 0x80, c.cx, c.head, c.count, buffer.data())
              : DiskIoAbsolute(kDiskAbsoluteRead, 2, c.first_sector, c.count, buffer.data());
    ASSERT_EQ(got, c.want_result);
    // A request for no sectors succeeds but leaves nothing to compare.
    if (got == 1 && c.count > 0) {
      EXPECT_EQ(buffer, NumberedSectors(c.want_first, c.count));
    }
  }
}

TEST_F(HostDiskTest, WritesSectorsInPlace) {
  const std::string disk = folder_.Path("d");
  DiskImage image(2048);
  image.Number(0, 2047);
  ASSERT_TRUE(image.WriteTo(disk));
  ASSERT_TRUE(DriveTablePush(disk.c_str()));
  // The image as it was on disk; each write is repeated on this copy, so the final comparison also
  // finds a stray change in any other sector.
  std::vector<std::uint8_t> want = disk_test::ReadWholeFile(disk);
  const std::vector<std::uint8_t> ones(512, 0x11);
  const std::vector<std::uint8_t> twos(1024, 0x22);
  // CX 0x0002 head 1: sector 64.
  ASSERT_EQ(DiskIoChs(kDiskChsWrite, 0x80, 0x0002, 1, 1, const_cast<std::uint8_t*>(ones.data())),
            1);
  std::memset(want.data() + 64 * 512, 0x11, 512);
  ASSERT_EQ(DiskIoAbsolute(kDiskAbsoluteWrite, 2, 2000, 2, const_cast<std::uint8_t*>(twos.data())),
            1);
  std::memset(want.data() + 2000 * 512, 0x22, 1024);
  // A write reaching past the end fails and writes nothing: the image keeps its size.
  EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteWrite, 2, 2047, 2, const_cast<std::uint8_t*>(twos.data())),
            0);
  EXPECT_EQ(disk_test::ReadWholeFile(disk), want);
}

TEST_F(HostDiskTest, ChsNeedsAKnownGeometry) {
  const std::string disk = folder_.Path("d");
  DiskImage image(2048);
  image.Number(0, 2047);
  ASSERT_TRUE(image.WriteTo(disk));
  ASSERT_TRUE(DriveTablePush(disk.c_str()));
  std::vector<std::uint8_t> buffer(512);
  struct Case {
    const char* name;
    DiskGeometry geometry;
  };
  const Case cases[] = {{"zero heads", {0, 63, 10}}, {"zero sectors", {16, 0, 10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same path, and DiskIoChs takes the figures the reader already holds for
    // it, so a new fake geometry has no effect until the reader has dropped the disk.
    fake_geometry = c.geometry;
    (void)ReadPartitionTable(kPartitionReadQuiet, "");  // forget the disk read before
    EXPECT_EQ(DiskIoChs(kDiskChsRead, 0x80, 0x0001, 0, 1, buffer.data()), 0);
    EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteRead, 2, 0, 1, buffer.data()), 1)
        << "absolute needs no geometry";
  }
}

TEST_F(HostDiskTest, TransfersNeedACurrentDisk) {
  std::vector<std::uint8_t> buffer(512, 0xEE);
  EXPECT_EQ(DiskIoChs(kDiskChsRead, 0x80, 0x0001, 0, 1, buffer.data()), 0);
  EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteRead, 2, 0, 1, buffer.data()), 0);
  EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteWrite, 2, 0, 1, buffer.data()), 0);
  // The refused read must not have touched the buffer.
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(512, 0xEE));

  // A plain open of a FIFO waits for its other end, so these calls also show that a request on one
  // returns at all.
  const std::string fifo = folder_.Path("f");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(DriveTablePush(fifo.c_str()));
  EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteRead, 2, 0, 1, buffer.data()), 0) << "a FIFO is no disk";
  EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteWrite, 2, 0, 1, buffer.data()), 0) << "a FIFO is no disk";
  std::uint16_t cx = 0;
  std::uint8_t dh = 0;
  EXPECT_EQ(GetDiskGeometry(0x80, 2, &cx, &dh), 0);
  DriveTablePop();

  const std::string disk = folder_.Path("d");
  ASSERT_TRUE(DiskImage(16).WriteTo(disk));
  ASSERT_TRUE(DriveTablePush(disk.c_str()));
  // The device is good and one sector is asked for, which leaves the null buffer as the reason to
  // fail.
  EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteRead, 2, 0, 1, nullptr), 0) << "no buffer";
}

TEST_F(HostDiskTest, ChsOnAPartitionUsesTheDisksGeometry) {
  // The partition device holds the partition's own sectors; CHS addresses count from its start
  // with the whole disk's heads and sectors per track.
  const std::string disk = folder_.Path("d");
  // Both files are needed: the geometry comes from "d", the name without its digit, and the
  // sectors come from "d1".
  ASSERT_TRUE(BuildDisk().WriteTo(disk));
  const std::string partition = folder_.Path("d1");
  DiskImage partition_image(10 * 1008 - 63);
  partition_image.Number(0, 10 * 1008 - 64);
  ASSERT_TRUE(partition_image.WriteTo(partition));
  ASSERT_TRUE(DriveTablePush(partition.c_str()));
  std::uint16_t cx = 0;
  std::uint8_t dh = 0;
  ASSERT_EQ(GetDiskGeometry(0x80, 2, &cx, &dh), 1);
  EXPECT_EQ(cx, 0x083F);
  EXPECT_EQ(dh, 15);
  std::vector<std::uint8_t> buffer(512);
  // CX 0x0102 is cylinder 1, sector 2; with head 3 that is (16 + 3) * 63 + 1 = 1198, counted from
  // the start of the partition. Counted from the start of the disk the same sector would be 1261.
  ASSERT_EQ(DiskIoChs(kDiskChsRead, 0x80, 0x0102, 3, 1, buffer.data()), 1);
  EXPECT_EQ(buffer, NumberedSectors((1 * 16 + 3) * 63 + 1, 1));
}

TEST_F(HostDiskTest, ServesLoopDevices) {
  if (!disk_test::LoopDevicesAvailable())
    GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  SetDiskGeometryQuery(nullptr);  // the real query: loop devices have no kernel geometry
  const std::string image_path = folder_.Path("image");
  DiskImage image(40960);  // 20 MB written for 64 heads x 32 sectors
  image.SetEntry(0, 0, kLinux, 2048, 8192, 64, 32);
  image.Sign(0);
  // Sectors carry their number on the whole disk, so sector 0 of the partition reads as 2048.
  image.Number(2048, 2048 + 8191);
  ASSERT_TRUE(image.WriteTo(image_path));
  disk_test::LoopDevice whole(image_path, "");
  // The offset is 2,048 sectors of 512 bytes and the limit 8,192 sectors, the same range as the
  // partition's entry.
  disk_test::LoopDevice first(image_path, "-o 1048576 --sizelimit 4194304");
  if (!whole.ok() || !first.ok()) GTEST_SKIP() << "losetup could not attach the image";
  // The drive table names the disk and its partition through short links.
  const std::string disk = folder_.Path("d");
  // The links also give the names the form SplitDevicePath needs, "d1" for partition 1 of "d"; a
  // loop device's own number would be taken for a partition number.
  const std::string partition = folder_.Path("d1");
  ASSERT_EQ(symlink(whole.path().c_str(), disk.c_str()), 0);
  ASSERT_EQ(symlink(first.path().c_str(), partition.c_str()), 0);

  ASSERT_TRUE(DriveTablePush(disk.c_str()));
  std::uint16_t cx = 0;
  std::uint8_t dh = 0;
  // A cylinder is 64 * 32 = 2,048 sectors, so the 40,960 of the image make 20; the last is 19, or
  // 0x13, and 32 sectors are 0x20.
  ASSERT_EQ(GetDiskGeometry(0x80, 2, &cx, &dh), 1);
  EXPECT_EQ(cx, 0x1320) << std::hex << "got 0x" << cx;  // 20 cylinders, 32 sectors
  EXPECT_EQ(dh, 63);
  DriveTablePop();

  ASSERT_TRUE(DriveTablePush(partition.c_str()));
  // Sectors 2048 to 10239 lie in cylinders 1 to 4, which counts as 3, so the last cylinder is 2.
  ASSERT_EQ(GetDiskGeometry(0x80, 2, &cx, &dh), 1);
  EXPECT_EQ(cx, 0x0220) << std::hex << "got 0x" << cx;  // sectors 2048-10239: 3 cylinders
  std::vector<std::uint8_t> buffer(512);
  ASSERT_EQ(DiskIoAbsolute(kDiskAbsoluteRead, 2, 0, 1, buffer.data()), 1);
  EXPECT_EQ(buffer, NumberedSectors(2048, 1));
  const std::vector<std::uint8_t> mark(512, 0x5A);
  // Head 1, sector 1 is sector 32 of the partition; it is read back by the same address to show
  // that the mark reached the device.
  ASSERT_EQ(DiskIoChs(kDiskChsWrite, 0x80, 0x0001, 1, 1, const_cast<std::uint8_t*>(mark.data())),
            1);
  ASSERT_EQ(DiskIoChs(kDiskChsRead, 0x80, 0x0001, 1, 1, buffer.data()), 1);
  EXPECT_EQ(buffer, mark);
  std::vector<std::uint8_t> past(2 * 512);
  // Sector 8191 is the partition's last, so the second sector asked for lies outside the loop
  // device's limit, although the image goes on.
  EXPECT_EQ(DiskIoAbsolute(kDiskAbsoluteRead, 2, 8191, 2, past.data()), 0) << "short transfer";
  DriveTablePop();
}

}  // namespace
