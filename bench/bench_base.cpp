#include "bench/bench_base.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/base_checksum.h"
#include "testkit/bases/base_record.h"
#include "testkit/samples/sample_objects.h"

namespace {

// A copy of the bench module whose public is named _Bf<number>.
Bytes RenamedModule(const Bytes& module, int number) {
  Bytes copy = module;
  const char kName[] = "_Bf0000";
  auto at = std::search(copy.begin(), copy.end(), kName, kName + 7);
  if (at != copy.end()) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%04d", number % 10000);
    std::copy(digits, digits + 4, at + 3);
  }
  return copy;
}

// A record of types 4 to 7 (every sub-type) whose tests match `object`: `method` bytes at
// `offset` (the first two of them are the record's value), and `length2` bytes at `offset2` for
// the second sum.
Bytes PatternRecord(int type, const Bytes& object, std::uint16_t offset, std::uint8_t method,
                    std::uint16_t offset2, std::uint8_t length2, std::uint16_t module,
                    std::uint32_t name) {
  return EncodeRecord(
      type, {.method = method,
             .offset = offset,
             .value = static_cast<std::uint16_t>(object[offset] | (object[offset + 1u] << 8)),
             .sum = BaseCheckSum(object.data() + offset, method),
             .length2 = length2,
             .offset2 = offset2,
             .sum2 = length2 == 0 ? 0 : BaseCheckSum(object.data() + offset2, length2),
             .module = module,
             .name = name});
}

}  // namespace

bool GenerateBenchBase(const BenchBaseOptions& options, Bytes* base, std::string* error) {
  const int records = options.records;
  const int modules = options.modules;
  Bytes kernel;
  Bytes module;
  if (!ReadFileBytes(options.kernel_module, &kernel)) {
    *error = "cannot read " + options.kernel_module;
    return false;
  }
  if (!ReadFileBytes(options.bench_module, &module)) {
    *error = "cannot read " + options.bench_module;
    return false;
  }
  Bytes zip;
  if (!options.zip_module.empty() && !ReadFileBytes(options.zip_module, &zip)) {
    *error = "cannot read " + options.zip_module;
    return false;
  }
  BaseWriter writer;
  writer.SetCompress(true);
  writer.SetDate(2026, 12, 17);
  writer.AddModule(0, kernel);
  for (int m = 0; m < modules; ++m) writer.AddModule(4, RenamedModule(module, m));
  if (!zip.empty()) writer.AddModule(7, zip);
  std::vector<std::uint32_t> names;
  names.push_back(writer.AddName("Bench"));
  for (int family = 0; family < records / 10; ++family) {
    names.push_back(writer.AddName(".Family" + std::to_string(family)));
    names.push_back(writer.AddName("..A"));
  }
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < records; ++i) {
    int kind = i % 20;
    std::uint32_t name = names[static_cast<std::size_t>(i) % names.size()];
    if (kind < 16) {
      // The generator's values are drawn in the order of the fields.
      RecordFields r{.method = static_cast<std::uint8_t>(kind < 8 ? 10 : 3), .length2 = 16};
      r.offset = static_cast<std::uint16_t>(next() % 64);
      r.value = static_cast<std::uint16_t>(next());
      r.sum = next();
      r.offset2 = static_cast<std::uint16_t>(next() % 4000);
      r.sum2 = next();
      if (kind >= 8) r.module = static_cast<std::uint16_t>(next() % modules);
      r.name = name;
      writer.AddRecord(4, EncodeRecord(4, r));
    } else {
      const int kOtherTypes[4] = {3, 5, 6, 7};
      const int type = kOtherTypes[kind - 16];
      const auto value = static_cast<std::uint16_t>(next());
      writer.AddRecord(
          type,
          EncodeRecord(type, {.method = 4, .value = value, .sub_type_mask = 0, .name = name}));
    }
  }
  if (options.test_file_record) {
    // The same tests as the sample base's record: ten bytes at the start, forty after them.
    const Bytes test_file = sample_objects::TestFile();
    writer.AddRecord(
        4, PatternRecord(4, test_file, 0, 10, 10, 40, 0xFFFF, writer.AddName("EICAR-Test-File")));
  }
  if (!zip.empty()) {
    // The extractor takes every file that starts with a local header, "PK\3\4".
    const Bytes local_header = {'P', 'K', 3, 4};
    writer.AddRecord(7, PatternRecord(7, local_header, 0, 4, 0, 0, 0, writer.AddName("ZIP")));
  }
  *base = writer.Build();
  return true;
}

bool WriteBenchBaseSet(const std::string& folder, const Bytes& base, std::string* set_path) {
  const std::string set_text = "bench.tzb\n";
  *set_path = folder + "/tez.set";
  return WriteFileBytes(folder + "/bench.tzb", base) &&
         WriteFileBytes(*set_path, Bytes(set_text.begin(), set_text.end()));
}
