// The whole-file filter check eight positions at a time, with AVX2. The checksums are summed
// byte by byte in eight lanes at once (one lane per position), so no rolling tables are needed,
// and the eight filter words are read with one gather. Only called when the processor has AVX2.

#include <immintrin.h>

#include <cstdint>

#include "engine/record_index.h"

bool WholeFileWideCheckAvailable() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}

namespace {

// `value` in every lane.
__attribute__((target("avx2"))) __m256i Splat(std::uint32_t value) {
  return _mm256_set1_epi32(static_cast<int>(value));
}

// The bit numbered by the 5-bit field of each lane of k that starts at bit `first`.
template <int first>
__attribute__((target("avx2"))) __m256i FieldBit(__m256i k) {
  const __m256i field = _mm256_and_si256(_mm256_srli_epi32(k, first), Splat(31));
  return _mm256_sllv_epi32(Splat(1), field);
}

// The filter's answers for the eight positions whose checksums of `method` bytes are `sums`:
// bit i set when position i may match. The same hash as WholeFileFilterBlock, lane by lane.
__attribute__((target("avx2"))) std::uint32_t FilterHits8(const WholeFileIndex& index,
                                                          std::uint32_t method, __m256i sums) {
  using namespace whole_file_hash;
  __m256i k = _mm256_xor_si256(sums, Splat(method * kSalt));
  k = _mm256_mullo_epi32(k, Splat(kMix));
  k = _mm256_xor_si256(k, _mm256_srli_epi32(k, kFold));
  k = _mm256_mullo_epi32(k, Splat(kMix2));
  const __m256i bits =
      _mm256_or_si256(_mm256_or_si256(FieldBit<kBitFields[0]>(k), FieldBit<kBitFields[1]>(k)),
                      _mm256_or_si256(FieldBit<kBitFields[2]>(k), FieldBit<kBitFields[3]>(k)));
  const __m256i mixed =
      _mm256_mullo_epi32(_mm256_xor_si256(k, _mm256_srli_epi32(k, kWordFold)), Splat(kWordMix));
  const __m256i block =
      _mm256_srl_epi32(mixed, _mm_cvtsi32_si128(static_cast<int>(index.block_shift)));
  const __m256i words =
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(index.filter), block, 4);
  const __m256i hit = _mm256_cmpeq_epi32(_mm256_and_si256(words, bits), bits);
  return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
}

// The bytes at `at` to `at` + 7, one a lane.
__attribute__((target("avx2"))) __m256i Bytes8(const std::uint8_t* at) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

}  // namespace

__attribute__((target("avx2"))) std::uint32_t WholeFileMaybeWide(const WholeFileIndex& index,
                                                                 const std::uint8_t* bytes,
                                                                 std::uint32_t count) {
  std::uint32_t maybe = 0;
  for (std::uint32_t group = 0; group < count; group += 8) {
    const std::uint8_t* at = bytes + group;
    __m256i sums = _mm256_setzero_si256();
    std::uint32_t done = 0;
    std::uint32_t hits = 0;
    // The methods ascend, so each one's checksums go on from the last one's.
    for (std::uint32_t m = 0; m < index.method_count; ++m) {
      const std::uint32_t method = index.methods[m];
      for (; done < method && done < 4; ++done) {
        sums =
            _mm256_xor_si256(_mm256_xor_si256(sums, _mm256_slli_epi32(sums, 8)), Bytes8(at + done));
      }
      for (; done < method; ++done) {
        sums =
            _mm256_xor_si256(_mm256_xor_si256(sums, _mm256_slli_epi32(sums, 1)), Bytes8(at + done));
      }
      hits |= FilterHits8(index, method, sums);
    }
    maybe |= hits << group;
  }
  return count >= 32 ? maybe : maybe & ((1u << count) - 1);
}
