// Fuzz target of the module linker: the input is either a whole COFF image or byte edits applied
// to a module compiled by mingw. Linked code is never called.
#include <cstdint>
#include <string>

#include "engine/module_linker.h"
#include "engine/symbol_table.h"
#include "testkit/bases/base_writer.h"

namespace {

int g_dummy = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Bytes seeds[2] = {
      [] {
        Bytes b;
        ReadFileBytes(std::string(TEZ_TEST_MODULES_DIR) + "/static_data.o", &b);
        return b;
      }(),
      [] {
        Bytes b;
        ReadFileBytes(std::string(TEZ_TEST_MODULES_DIR) + "/common_a.o", &b);
        return b;
      }()};
  Bytes image;
  if (size > 0 && (data[0] & 3) == 0) {
    image.assign(data + 1, data + size);
  } else {
    image = seeds[size > 0 ? data[0] & 1 : 0];
    for (std::size_t i = 1; i + 3 <= size && !image.empty(); i += 3) {
      std::size_t at = (data[i] | (data[i + 1] << 8)) % image.size();
      image[at] = data[i + 2];
    }
  }
  PointerArray table;
  AddSymbol(&table, "_Printf", &g_dummy, nullptr, 0);
  ObjectModule* module = NewObjectModule(&table);
  if (module != nullptr) {
    if (LinkModule(module, image.data(), image.size()) == 1) UnlinkModule(module);
    DestroyObjectModule(module);
  }
  ClearSymbols(&table);
  return 0;
}
