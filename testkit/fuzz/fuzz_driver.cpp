// A small mutation driver for fuzz targets built with gcc, where libFuzzer is not at hand.
// Usage: <target> [-runs=N] [-seed=S] [seed files...]
// Each run takes a seed input (or an empty one), applies a few random byte edits, cuts or
// duplications, and hands it to the target. A crash or a sanitizer report ends the run with
// failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Mutate(std::vector<uint8_t>& data, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!data.empty()) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set a byte to an interesting value
        if (!data.empty()) {
          static const uint8_t kValues[] = {0, 1, 0x7f, 0x80, 0xff, 0xfe, 0x20, 0x0a};
          data[rng() % data.size()] = kValues[rng() % sizeof(kValues)];
        }
        break;
      case 2:  // cut the tail
        if (!data.empty()) data.resize(rng() % data.size());
        break;
      case 3:  // insert random bytes
      {
        size_t at = data.empty() ? 0 : rng() % (data.size() + 1);
        size_t n = 1 + rng() % 16;
        for (size_t k = 0; k < n; ++k) data.insert(data.begin() + at, static_cast<uint8_t>(rng()));
        break;
      }
      case 4:  // overwrite a 32-bit word with a large or small number
        if (data.size() >= 4) {
          static const uint32_t kWords[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x10000};
          uint32_t w = kWords[rng() % 6];
          std::memcpy(&data[rng() % (data.size() - 3)], &w, 4);
        }
        break;
      default:  // duplicate a slice
        if (!data.empty() && data.size() < (1u << 20)) {
          size_t from = rng() % data.size();
          size_t n = 1 + rng() % (data.size() - from);
          std::vector<uint8_t> slice(data.begin() + from, data.begin() + from + n);
          data.insert(data.begin() + rng() % (data.size() + 1), slice.begin(), slice.end());
        }
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  unsigned seed = 12345;
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-runs=", 6) == 0) {
      runs = std::strtol(argv[i] + 6, nullptr, 10);
    } else if (std::strncmp(argv[i], "-seed=", 6) == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i] + 6, nullptr, 10));
    } else {
      seeds.push_back(ReadWhole(argv[i]));
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  std::mt19937 rng(seed);
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  for (long r = 0; r < runs; ++r) {
    std::vector<uint8_t> data = seeds[rng() % seeds.size()];
    Mutate(data, rng);
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("fuzz: %ld runs over %zu seeds, no failure\n", runs, seeds.size());
  return 0;
}
