// make_samples: writes the sample objects of the test kit into a folder (the archives and the
// packed sample are made from them by the build with zip and vxpack).
//
//   make_samples <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/samples/sample_objects.h"

using sample_objects::Bytes;

namespace {

// A small disk image: the boot-sector sample planted in the master boot record, the original
// kept in sector 1, and a partition of 24 sectors at sector 8 with a clean boot sector.
Bytes DiskImage() {
  constexpr std::uint32_t kStart = 8;
  constexpr std::uint32_t kSize = 24;
  Bytes image((kStart + kSize) * 512, 0);
  const Bytes mbr = sample_objects::CleanMbr(kStart, kSize);
  const Bytes infected = sample_objects::InfectSector(mbr, 1);
  const Bytes boot = sample_objects::CleanBootSector(kSize, kStart);
  std::copy(infected.begin(), infected.end(), image.begin());
  std::copy(mbr.begin(), mbr.end(), image.begin() + 512);
  std::copy(boot.begin(), boot.end(), image.begin() + kStart * 512);
  return image;
}

// A sample file: its name in the folder and its bytes.
struct SampleFile {
  const char* name;
  Bytes bytes;
};

// Every sample file of the folder, in the order they are written.
std::vector<SampleFile> SampleFiles() {
  const Bytes original = sample_objects::CurableOriginal();
  return {
      {"clean.txt", sample_objects::CleanText()},
      {"eicar.com", sample_objects::TestFile()},
      {"eicar_spaced.com", sample_objects::SpacedTestFile()},
      {"cure_original.com", original},
      {"cure.com", sample_objects::CurableInfected(original)},
      {"warning.txt", sample_objects::WarningVariant()},
      {"suspect.txt", sample_objects::SuspiciousFile()},
      {"exempt.txt", sample_objects::ExemptFile()},
      {"boot.img", DiskImage()},
  };
}

// Writes every sample into the folder; returns the exit status (1 at the first not written).
int WriteSamples(const std::string& folder) {
  for (const SampleFile& file : SampleFiles()) {
    const std::string path = folder + "/" + file.name;
    if (!sample_objects::WriteFile(path, file.bytes)) {
      std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples <folder>\n");
    return 2;
  }
  return WriteSamples(argv[1]);
}
