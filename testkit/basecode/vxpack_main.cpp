// vxpack: packs a file in the test kit's "VXPK" format.
//
//   vxpack <input> <output>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "testkit/basecode/vx_packer.h"

// Exits with 2 on wrong usage, 1 when a file or its size is refused, and 0 when packed.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vxpack <input> <output>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vxpack: cannot read %s\n", argv[1]);
    return 1;
  }
  // The extra parentheses keep this from being read as a function declaration.
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> packed = VxPack(data, 0xA5);
  // An empty input still packs to a 16-byte header, so an empty result means refusal.
  if (packed.empty()) {
    std::fprintf(stderr, "vxpack: %s is too large\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packed.data()),
            static_cast<std::streamsize>(packed.size()));
  // Closing flushes the buffer, so the check below also sees a late write error.
  out.close();
  if (!out) {
    std::fprintf(stderr, "vxpack: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
