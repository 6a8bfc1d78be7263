// Fuzz target of the sample bases' ZIP extractor and VXPK unpacker, run inside the engine: the
// input picks a sample archive (or the packed sample) and edits its bytes (pairs of a 16-bit
// offset and a value, or a cut), and the result is scanned with archives and unpacking on.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testkit/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kSeeds[] = {"eicar_deflated.zip", "eicar_stored.zip", "nested.zip", "eicar.vxp",
                              "clean.zip"};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Setup {
  Setup() {
    if (!folder.ok()) return;
    if (EngineInit() != 1 || EngineLoadBases(TEZ_SAMPLE_SET) != 1) return;
    for (const char* seed : kSeeds)
      seeds.push_back(ReadAll(std::string(TEZ_SAMPLES_DIR) + "/" + seed));
    ready = true;
  }
  ~Setup() { EngineDone(); }
  testkit::TempFolder folder;
  bool ready = false;
  std::vector<Bytes> seeds;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (!setup.ready || size == 0) return 0;
  Bytes file = setup.seeds[data[0] % setup.seeds.size()];
  if (file.empty()) return 0;
  for (std::size_t i = 1; i + 2 < size; i += 3) {
    const std::size_t offset = (data[i] | (data[i + 1] << 8)) % file.size();
    if (data[i + 2] == 0xFF && (data[i] & 1) != 0) {
      file.resize(offset);  // a cut
      if (file.empty()) return 0;
    } else {
      file[offset] = data[i + 2];
    }
  }
  const std::string path = setup.folder.Path("object");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
  }
  ScanObject object{};
  object.object_type = kObjectFile;
  object.mode = ScanModeFlags::kFileMaskAll | ScanModeFlags::kCureReportOnly |
                ScanModeFlags::kArchives | ScanModeFlags::kUnpack;
  std::snprintf(object.name, sizeof object.name, "%s", path.c_str());
  (void)EngineProcessObject(&object);
  return 0;
}
