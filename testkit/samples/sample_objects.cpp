/*
 * Builds the sample objects in memory as byte vectors: texts and programs by appending strings,
 * sectors by writing fields at fixed offsets of a 512-byte buffer. CurableInfected and
 * InfectSector each work on a copy of a clean object, so the caller still holds the original.
 * Nothing reaches the disk until WriteFile is called.
 */
#include "testkit/samples/sample_objects.h"

#include <cstdio>
#include <cstring>

namespace sample_objects {

namespace {

void Append(Bytes& bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// Stores the low byte first, so 512 becomes 00 02. Both bytes must already exist, as nothing here
// grows the vector.
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The body of the curable sample: its signature, the kept bytes at offset 26, inert filler.
constexpr char kCureSignature[] = "VXCURESAMPLE-INERT-BODY-01";
constexpr std::size_t kCureKeptOffset = 26;
constexpr std::size_t kCureKeptCount = 3;
// The minus one leaves out the literal's terminating zero. A signature of another length would
// move the kept bytes away from offset 26 of the body.
static_assert(sizeof kCureSignature - 1 == kCureKeptOffset);

}  // namespace

Bytes TestFile() {
  Bytes bytes;
  Append(bytes, "X5O!P%@AP[4\\PZX54(P^)7CC)7}$");
  Append(bytes, "EICAR-STANDARD-");
  Append(bytes, "ANTIVIRUS-TEST-FILE!");
  Append(bytes, "$H+H*");
  return bytes;
}

Bytes SpacedTestFile() {
  Bytes bytes = TestFile();
  bytes.resize(128, ' ');
  return bytes;
}

Bytes CurableOriginal() {
  // mov ah,4Ch; int 21h: the program ends at once. The text after it is never run.
  Bytes bytes = {0xB4, 0x4C, 0xCD, 0x21};
  Append(bytes, "clean host program of the cure test\r\n");
  while (bytes.size() < 100) bytes.push_back('.');
  return bytes;
}

Bytes CurableInfected(const Bytes& original) {
  Bytes bytes = original;
  const std::size_t body = original.size();
  bytes[0] = 0xE9;
  // A near jump counts from the end of its own three bytes, hence the minus 3: for the 100-byte
  // original the displacement is 97 and the file starts with E9 61 00.
  Put16(bytes, 1, static_cast<std::uint16_t>(body - 3));
  Append(bytes, kCureSignature);
  // Taken from `original`, since the start of `bytes` already holds the jump. For the 100-byte
  // program they land at 100 + 26 = 126.
  bytes.insert(bytes.end(), original.begin(), original.begin() + kCureKeptCount);
  Append(bytes, " (inert test body, not a program)");
  return bytes;
}

Bytes WarningVariant() {
  Bytes bytes;
  Append(bytes, "VXWARNTEST-changed variant of the warning sample\n");
  return bytes;
}

Bytes SuspiciousFile() {
  Bytes bytes;
  Append(bytes, "harmless text that carries the marker VXSUSPECT for the code analyser\n");
  return bytes;
}

Bytes ExemptFile() {
  Bytes bytes;
  Append(bytes, "VXEXEMPT: a file with VXSUSPECT that the exemption record declares clean\n");
  return bytes;
}

Bytes CleanText() {
  Bytes bytes;
  Append(bytes, "A clean text file of the Vexilor samples.\n");
  return bytes;
}

Bytes CleanBootSector(std::uint32_t sectors, std::uint32_t hidden) {
  Bytes s(512, 0);
  // A short jump over the parameter block: 2 + 0x3C = 0x3E, which is kBootMarkerOffset.
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  std::memcpy(&s[3], "MSWIN4.1", 8);
  Put16(s, 11, 512);  // bytes per sector
  s[13] = 4;          // sectors per cluster
  Put16(s, 14, 4);    // reserved sectors: the sample keeps the original in one of them
  s[16] = 2;          // file allocation tables
  Put16(s, 17, 512);  // root entries
  // Only one of the two sector counts is filled: 24 sectors go here and leave 0 in the 32-bit
  // field at 32; from 65536 on it is the reverse.
  Put16(s, 19, sectors < 65536 ? static_cast<std::uint16_t>(sectors) : 0);
  s[21] = 0xF8;
  Put16(s, 22, 16);  // sectors per table
  Put16(s, 24, 63);  // sectors per track
  Put16(s, 26, 16);  // heads
  Put32(s, 28, hidden);
  Put32(s, 32, sectors < 65536 ? 0 : sectors);
  s[36] = 0x80;
  s[38] = 0x29;
  Put32(s, 39, 0x12345678);
  std::memcpy(&s[43], "SAMPLE     ", 11);
  std::memcpy(&s[54], "FAT16   ", 8);
  const char message[] = "clean sample boot sector";
  std::memcpy(&s[kBootMarkerOffset], message, sizeof message - 1);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Bytes CleanMbr(std::uint32_t start, std::uint32_t size) {
  Bytes s(512, 0);
  const char message[] = "clean sample master boot record";
  std::memcpy(&s[kBootMarkerOffset], message, sizeof message - 1);
  Put32(s, 0x1B8, 0xA1B2C3D4);  // disk signature
  std::uint8_t* entry = &s[446];
  entry[0] = 0x80;
  entry[4] = 6;
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    entry[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Bytes InfectSector(const Bytes& original, std::uint16_t saved_sector) {
  Bytes s = original;
  s.resize(512, 0);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  const char text[] = "VXTESTBOOT-inert-sample-boot-record (harmless test data)";
  // Stops short of 0x1B0, so the disk signature at 0x1B8 and the partition table from 446 on
  // survive.
  std::memset(&s[kBootMarkerOffset], 0, kBootSavedSectorOffset - kBootMarkerOffset);
  std::memcpy(&s[kBootMarkerOffset], text, sizeof text - 1);
  Put16(s, kBootSavedSectorOffset, saved_sector);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered bytes may fail to reach the file only then.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace sample_objects
