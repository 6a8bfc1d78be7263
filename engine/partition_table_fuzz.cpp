// Fuzz target: the partition-table reader over a small disk image held in memory. The input is
// laid over an image that already holds a table with an extended chain, so that mutations reach
// the chain, the Sun label and the geometry derivation.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/host_disk.h"
#include "engine/partition_table.h"
#include "testkit/temp_folder.h"

namespace {

constexpr std::size_t kImageSectors = 16;

void PutEntry(std::vector<std::uint8_t>& image, std::size_t sector, int slot, std::uint8_t type,
              std::uint32_t start, std::uint32_t size) {
  std::uint8_t* entry = image.data() + sector * 512 + 446 + 16 * slot;
  entry[4] = type;
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    entry[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  image[sector * 512 + 510] = 0x55;
  image[sector * 512 + 511] = 0xAA;
}

std::vector<std::uint8_t> TemplateImage() {
  std::vector<std::uint8_t> image(kImageSectors * 512, 0);
  PutEntry(image, 0, 0, 0x83, 1, 1);
  PutEntry(image, 0, 1, 5, 2, 14);
  PutEntry(image, 2, 0, 0x83, 1, 1);
  PutEntry(image, 2, 1, 5, 4, 2);
  PutEntry(image, 6, 0, 0x83, 1, 1);
  return image;
}

}  // namespace

// A private folder holding the image as "d" and links "d1" to "d6" standing for its partitions.
// Its paths are short, as the drive table's are.
struct ImageFolder {
  ImageFolder() : disk(folder.Path("d")) {
    if (!folder.ok()) return;
    for (int partition = 1; partition <= 6; ++partition) {
      (void)symlink(disk.c_str(), (disk + std::to_string(partition)).c_str());
    }
  }
  testkit::TempFolder folder = testkit::TempFolder::Short();
  std::string disk;
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> kTemplate = TemplateImage();
  static std::FILE* sink = std::fopen("/dev/null", "w");
  static ImageFolder images;
  if (!images.folder.ok()) return 0;
  std::vector<std::uint8_t> image = kTemplate;
  for (std::size_t i = 0; i < size; ++i) image[(446 + i) % image.size()] ^= data[i];
  if (size > 0 && data[0] == 0xFF) image.resize(size % (image.size() + 1));

  std::FILE* file = std::fopen(images.disk.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written =
      image.empty() || std::fwrite(image.data(), 1, image.size(), file) == image.size();
  std::fclose(file);
  if (!written) return 0;

  PartitionTableReader& reader = CurrentPartitionReader();
  reader.SetStreams(sink, sink);
  for (int kind = kPartitionReadForHost; kind <= kPartitionReadReport; ++kind) {
    (void)reader.Read(kind, images.disk.c_str());
  }
  const std::uint16_t cx_in = static_cast<std::uint16_t>(size > 1 ? data[0] | (data[1] << 8) : 1);
  const int head = size > 2 ? data[2] : 0;
  const std::uint32_t first = size > 3 ? data[3] : 0;
  for (int partition = 0; partition <= 6; ++partition) {
    const std::string device =
        partition == 0 ? images.disk : images.disk + std::to_string(partition);
    if (!DriveTablePush(device.c_str())) continue;
    std::uint16_t cx = 0;
    std::uint8_t dh = 0;
    (void)GetDiskGeometry(0x80, 2, &cx, &dh);
    std::uint8_t buffer[2 * 512];
    (void)DiskIoChs(kDiskChsRead, 0x80, cx_in, head, 2, buffer);
    (void)DiskIoAbsolute(kDiskAbsoluteRead, 2, first, 2, buffer);
    DriveTablePop();
  }
  return 0;
}
