// Fuzz target: mount-table lines, read from memory, and type matching of what they give.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scandriver/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  std::vector<char> copy(data, data + size);
  if (copy.empty()) copy.push_back('\n');
  std::FILE* file = fmemopen(copy.data(), copy.size(), "r");
  if (file == nullptr) return 0;
  std::vector<MountEntry> entries;
  (void)ReadMountLines(file, "fuzz", sink, &entries);
  std::fclose(file);

  std::vector<std::string> types;
  for (const MountEntry& entry : entries) types.push_back(entry.type);
  for (const MountEntry& entry : entries) {
    (void)MatchFsType(entry.type.c_str(), nullptr);
    (void)MatchFsType(entry.type.c_str(), &types);
  }
  const std::string line(reinterpret_cast<const char*>(data), size);
  MountEntry entry;
  (void)ParseMountLine(line.c_str(), &entry);
  return 0;
}
