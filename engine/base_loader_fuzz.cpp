// Fuzz target of the base loader: the input is either a whole base file or a list of byte edits
// applied to a valid compressed base (so that mutations reach the blocks behind the checksums).
#include <cstdint>
#include <cstring>

#include "engine/base_checksum.h"
#include "engine/base_file.h"
#include "engine/engine.h"
#include "testkit/bases/base_writer.h"

namespace {

Bytes SeedBase(bool compress) {
  BaseWriter writer;
  writer.SetCompress(compress);
  std::uint32_t name = writer.AddName("Alpha");
  writer.AddName("# comment");
  writer.AddName(".Beta");
  Bytes module;
  ReadFileBytes(std::string(TEZ_TEST_MODULES_DIR) + "/static_data.o", &module);
  writer.AddModule(4, module, 3);
  for (int type = 1; type < 8; ++type) {
    Bytes record(kRecordSizes[type], 0);
    record[0] = 10;
    if (kRecordNameOffsets[type] != 0) Put32(record, kRecordNameOffsets[type], name);
    writer.AddRecord(type, record);
  }
  return writer.Build();
}

// Seals every block again so that edits inside blocks pass the checksum test.
void Reseal(Bytes& base) {
  if (base.size() < 64 + kBaseHeaderSize) return;
  std::uint32_t table = BaseGet32(base.data() + 64 + kHeaderTableOffset);
  std::uint32_t count = BaseGet32(base.data() + 64 + kHeaderBlockCount);
  for (std::uint32_t i = 0; i < count && table + (i + 1) * kBlockEntrySize <= base.size(); ++i) {
    std::uint8_t* entry = base.data() + table + i * kBlockEntrySize;
    std::uint32_t offset = BaseGet32(entry + kBlockOffset);
    std::uint32_t size = BaseGet32(entry + kBlockStoredSize);
    if (std::uint64_t{offset} + size > base.size()) continue;
    std::uint32_t sum = BaseCheckSum(base.data() + offset, size);
    std::memcpy(entry + kBlockCheckSum, &sum, 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = EngineInit() == 1;
  static const Bytes seeds[2] = {SeedBase(false), SeedBase(true)};
  if (!ready) return 0;
  Bytes base;
  if (size > 0 && (data[0] & 3) == 0) {
    base.assign(data + 1, data + size);
  } else {
    base = seeds[size > 0 ? data[0] & 1 : 0];
    // Edits of three bytes: a 16-bit position and a value.
    for (std::size_t i = 1; i + 3 <= size; i += 3) {
      std::size_t at = (data[i] | (data[i + 1] << 8)) % base.size();
      base[at] = data[i + 2];
    }
    if (size > 0 && (data[0] & 2) != 0) Reseal(base);
  }
  BaseFile* file = NewBaseFile(g_scan_engine);
  if (file == nullptr) return 0;
  LoadBaseFile(file, "fuzz.tzb", base.data(), static_cast<std::uint32_t>(base.size()),
               g_scan_engine);
  DestroyBaseFile(file);
  return 0;
}
