// The harmless synthetic objects that the sample bases detect, for the tests and the demo. Every
// "virus" here is an inert test string; none of them runs or spreads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sample_objects {

using Bytes = std::vector<std::uint8_t>;

// The industry's standard anti-virus test file (68 bytes), put together from pieces so that no
// source file holds it.
Bytes TestFile();
// The test file followed by blanks up to 128 bytes (as its definition allows), so that an
// archiver compresses it.
Bytes SpacedTestFile();

// A small clean program, and the same program with the curable sample's body appended: its
// first three bytes are replaced by a near jump to the body, which keeps them.
Bytes CurableOriginal();
Bytes CurableInfected(const Bytes& original);

// A changed variant of the warning sample (the first ten bytes of its signature, not the rest).
Bytes WarningVariant();
// A file that the sample code analyser finds suspicious.
Bytes SuspiciousFile();
// A file that the exemption record declares clean.
Bytes ExemptFile();
// A clean text file.
Bytes CleanText();

// Offsets in a sector of the boot-sector sample.
constexpr std::size_t kBootMarkerOffset = 0x3E;
constexpr std::size_t kBootSavedSectorOffset = 0x1B0;

// A FAT16 boot sector for a partition of `sectors` sectors starting at `hidden`.
Bytes CleanBootSector(std::uint32_t sectors, std::uint32_t hidden);
// A master boot record with one primary partition entry (type 6) of `size` sectors at `start`.
Bytes CleanMbr(std::uint32_t start, std::uint32_t size);
// `original` (a boot sector or master boot record) with the boot-sector sample planted in it: a
// jump over the parameter block, the sample's text at 0x3E and, at 0x1B0, the number of the
// sector where the sample kept the original. The parameter block and the partition table stay.
Bytes InfectSector(const Bytes& original, std::uint16_t saved_sector);

// Writes `bytes` to `path`; false on failure.
bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace sample_objects
