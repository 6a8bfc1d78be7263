/*
 * Builds base files for tests, either from parts gathered in a BaseWriter or from a text
 * description with one directive per line. The Add methods only collect names, records and
 * modules; Build then lays out the header, the stored blocks and the block table, and fills in the
 * header's table fields last. BuildBaseFromDescription drives a BaseWriter line by line, so a name
 * must stand above the record that refers to it, while the date, header offset and compression
 * take effect in Build wherever they stand.
 */
#include "testkit/bases/base_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/base_checksum.h"
#include "engine/base_format.h"
#include "testkit/bases/lz_pack.h"

// Stores the low byte first and grows `bytes` with zeros when the field lies past its end.
void Put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// As Put16, for four bytes: 0x11223344 is stored as 44 33 22 11.
void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void BaseWriter::SetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  year_ = year;
  month_ = month;
  day_ = day;
}

// Returns where the line starts in the names text, the value a record's name field holds. `line`
// must not contain a line break, which would split it in two while counting as one.
std::uint32_t BaseWriter::AddName(const std::string& line) {
  auto offset = static_cast<std::uint32_t>(names_.size());
  names_ += line;
  names_ += '\n';
  ++names_count_;
  return offset;
}

// Compares whole lines, so part of a name is not found; of equal lines the first one counts. Gives
// -1 when there is none.
std::int64_t BaseWriter::NameOffset(const std::string& line) const {
  std::size_t start = 0;
  while (start < names_.size()) {
    // Finds an end for the last line too, because AddName closes each line with a line break.
    std::size_t end = names_.find('\n', start);
    if (names_.compare(start, end - start, line) == 0 && end - start == line.size()) {
      return static_cast<std::int64_t>(start);
    }
    start = end + 1;
  }
  return -1;
}

// `type` is used as an index unchecked, so the caller must keep it from 0 to below
// kRecordTypeCount.
void BaseWriter::AddRecord(int type, const Bytes& record) { records_[type].push_back(record); }

// An entry is its header, `skip` zero bytes, the module and zeros up to a multiple of 4. The order
// of the calls for a type gives the modules their indexes.
void BaseWriter::AddModule(int type, const Bytes& coff, std::uint32_t skip) {
  Bytes entry(kModuleEntryHeaderSize + skip, 0);
  entry.insert(entry.end(), coff.begin(), coff.end());
  while (entry.size() % 4 != 0) entry.push_back(0);
  // Set after the padding, so the size covers the whole entry and leads to the start of the next
  // one.
  Put32(entry, 0, static_cast<std::uint32_t>(entry.size()));
  Put32(entry, 4, skip);
  modules_[type].push_back(std::move(entry));
}

Bytes StoreBlock(const Bytes& data, bool compressed) {
  if (!compressed) return data;
  Bytes stored = LzPack(data.data(), data.size());
  // The XOR goes over the packed bytes, so a reader must undo it before unpacking. It uses the low
  // byte of the position: byte 0 stays as it is, and byte 257 is XORed with 1.
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] ^= static_cast<std::uint8_t>(i & 0xFF);
  return stored;
}

// Changes nothing in the writer, so it can be called again after more parts are added. Blocks come
// in a fixed order: records by type, modules by type, names, then the extra blocks.
Bytes BaseWriter::Build() const {
  std::vector<BaseBlock> blocks;
  for (int type = 0; type < kRecordTypeCount; ++type) {
    // A type without records gets no block at all, rather than an empty one.
    if (records_[type].empty()) continue;
    BaseBlock block;
    block.kind = kBlockRecords;
    block.record_type = static_cast<std::uint16_t>(type);
    for (const Bytes& record : records_[type])
      block.data.insert(block.data.end(), record.begin(), record.end());
    // Counts records, not bytes.
    block.count = static_cast<std::uint32_t>(records_[type].size());
    block.compressed = compress_;
    blocks.push_back(std::move(block));
  }
  for (int type = 0; type < kRecordTypeCount; ++type) {
    if (modules_[type].empty()) continue;
    BaseBlock block;
    block.kind = kBlockModules;
    block.record_type = static_cast<std::uint16_t>(type);
    for (const Bytes& entry : modules_[type])
      block.data.insert(block.data.end(), entry.begin(), entry.end());
    block.count = static_cast<std::uint32_t>(modules_[type].size());
    block.compressed = compress_;
    blocks.push_back(std::move(block));
  }
  if (names_count_ > 0) {
    BaseBlock block;
    block.kind = kBlockNames;
    block.data.assign(names_.begin(), names_.end());
    block.count = names_count_;
    block.compressed = compress_;
    blocks.push_back(std::move(block));
  }
  blocks.insert(blocks.end(), extra_blocks_.begin(), extra_blocks_.end());

  Bytes file(header_offset_ + kBaseHeaderSize, 0);
  const char kBanner[] = "Vexilor test base";
  // Copies the terminating zero as well, 18 bytes in all. The header is written after it and wins
  // where the two overlap.
  std::memcpy(file.data(), kBanner, sizeof(kBanner));
  std::memcpy(file.data() + header_offset_, kBaseMagic, 4);
  Put16(file, header_offset_ + kHeaderYear, year_);
  Put16(file, header_offset_ + kHeaderMonth, month_);
  Put16(file, header_offset_ + kHeaderDay, day_);

  // Kept apart from the file, because the table follows the last block and its place is not known
  // until then.
  Bytes table;
  for (const BaseBlock& block : blocks) {
    // A block marked as stored goes in byte for byte with the unpacked size it states, so the two
    // need not agree.
    Bytes stored = block.data_is_stored ? block.data : StoreBlock(block.data, block.compressed);
    std::uint32_t unpacked =
        block.data_is_stored ? block.unpacked_size : static_cast<std::uint32_t>(block.data.size());
    std::size_t entry = table.size();
    table.resize(entry + kBlockEntrySize, 0);
    Put16(table, entry + kBlockKind, block.kind);
    Put16(table, entry + kBlockRecordType, block.record_type);
    // The file's present end is where this block will start, so this must come before the insert
    // below.
    Put32(table, entry + kBlockOffset, static_cast<std::uint32_t>(file.size()));
    Put32(table, entry + kBlockStoredSize, static_cast<std::uint32_t>(stored.size()));
    Put32(table, entry + kBlockUnpackedSize, unpacked);
    Put16(table, entry + kBlockCompressed, block.compressed ? 1 : 0);
    Put32(table, entry + kBlockCount, block.count);
    // Taken over the stored bytes, so it can be checked without unpacking.
    Put32(table, entry + kBlockCheckSum, BaseCheckSum(stored.data(), stored.size()));
    file.insert(file.end(), stored.begin(), stored.end());
  }
  // Must come before the table is appended, while the file's size is still the table's offset.
  Put32(file, header_offset_ + kHeaderTableOffset, static_cast<std::uint32_t>(file.size()));
  Put32(file, header_offset_ + kHeaderBlockCount, static_cast<std::uint32_t>(blocks.size()));
  file.insert(file.end(), table.begin(), table.end());
  return file;
}

// Also gives false when the file cannot be opened, as the write then leaves the stream in its
// failed state.
bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// `*bytes` is left alone when the file cannot be opened.
bool ReadFileBytes(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

namespace {

// Place and width in bytes of a named field within a record.
struct Field {
  std::uint32_t offset;
  std::uint32_t size;
};

// The maps are static, so the returned reference stays valid. A type without named fields gets an
// empty map and can be described only with raw=.
const std::map<std::string, Field>& FieldsOf(int type) {
  static const std::map<std::string, Field> kJump = {
      {"length", {0, 1}}, {"mask_lo", {1, 4}}, {"mask_hi", {5, 4}}, {"first", {9, 2}},
      {"sum", {11, 4}},   {"module", {15, 2}}, {"a", {17, 1}},      {"b", {18, 2}},
      {"c", {20, 2}},     {"d", {22, 2}}};
  static const std::map<std::string, Field> kMemory = {{"name", {13, 4}}};
  // Without a submask, `sum` starts at 5 here and at 6 in the file record. Up to `name`, these
  // offsets have to agree with those EncodeRecord writes.
  static const std::map<std::string, Field> kSector = {
      {"method", {0, 1}},  {"offset", {1, 2}},   {"value", {3, 2}}, {"sum", {5, 4}},
      {"len2", {9, 1}},    {"offset2", {10, 2}}, {"sum2", {12, 4}}, {"module", {16, 2}},
      {"name", {18, 4}},   {"a_mask", {22, 1}},  {"a_v1", {23, 2}}, {"a_v2", {25, 2}},
      {"a_byte", {27, 1}}, {"b_mask", {28, 1}},  {"b_v1", {29, 2}}, {"b_v2", {31, 2}},
      {"b_byte", {33, 1}}};
  static const std::map<std::string, Field> kFile = {
      {"method", {0, 1}},  {"offset", {1, 2}}, {"value", {3, 2}},    {"submask", {5, 1}},
      {"sum", {6, 4}},     {"len2", {10, 1}},  {"offset2", {11, 2}}, {"sum2", {13, 4}},
      {"module", {17, 2}}, {"name", {19, 4}},  {"c1", {23, 1}},      {"c2", {24, 2}},
      {"c3", {26, 2}},     {"c4", {28, 2}},    {"c5", {30, 2}},      {"c6", {32, 2}}};
  static const std::map<std::string, Field> kOther = {
      {"method", {0, 1}},  {"offset", {1, 2}}, {"value", {3, 2}},    {"submask", {5, 1}},
      {"sum", {6, 4}},     {"len2", {10, 1}},  {"offset2", {11, 2}}, {"sum2", {13, 4}},
      {"module", {17, 2}}, {"name", {19, 4}}};
  static const std::map<std::string, Field> kNone;
  switch (type) {
    case 1:
      return kJump;
    case 2:
      return kMemory;
    case 3:
      return kSector;
    case 4:
      return kFile;
    case 5:
    case 6:
    case 7:
      return kOther;
    default:
      return kNone;
  }
}

// Empty text is accepted and gives no bytes.
bool ParseHex(const std::string& text, Bytes* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], '\0'};
    char* end = nullptr;
    unsigned long value = std::strtoul(pair, &end, 16);
    // strtoul stops at the first character that is no hex digit, so "4G" ends after one character
    // and is refused.
    if (end != pair + 2) return false;
    bytes->push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

bool ParseNumber(const std::string& text, std::uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "16" and "0x10" are both 16, while "010" is 8. The 64-bit
  // result lets 0x100000000 be seen as too large instead of being cut to 0.
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<std::uint32_t>(parsed);
  return true;
}

// Expects `words` to stand just past the record type. Fields are applied from left to right, so a
// repeated one takes its last value.
bool ParseRecord(int type, std::istringstream& words, const BaseWriter& writer, Bytes* record,
                 std::string* error) {
  // A type with no fixed size starts out with 16 zero bytes.
  std::uint32_t size = kRecordSizes[type] > 0 ? kRecordSizes[type] : 16;
  record->assign(size, 0);
  const auto& fields = FieldsOf(type);
  auto module = fields.find("module");
  // Left at zero, a record that names no module would point at module 0.
  if (module != fields.end()) Put16(*record, module->second.offset, 0xFFFF);
  std::string word;
  while (words >> word) {
    std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      *error = "field without '=': " + word;
      return false;
    }
    std::string key = word.substr(0, equals);
    std::string text = word.substr(equals + 1);
    if (key == "raw") {
      Bytes raw;
      if (!ParseHex(text, &raw)) {
        *error = "bad hex: " + text;
        return false;
      }
      *record = raw;
      // Raw bytes replace what earlier words set, and later words can still change them. Types
      // above 0 are cut or filled with zeros to their fixed size, which keeps the field offsets
      // inside the record; type 0 keeps the length given and has no named fields.
      if (type > 0 && record->size() != kRecordSizes[type]) record->resize(kRecordSizes[type], 0);
      continue;
    }
    auto field = fields.find(key);
    if (field == fields.end()) {
      *error = "unknown field " + key + " for record type " + std::to_string(type);
      return false;
    }
    std::uint32_t value = 0;
    if (key == "name") {
      // Searches only the names added so far. Words are split at white space, so a names line
      // containing a space cannot be referred to here.
      std::int64_t offset = writer.NameOffset(text);
      if (offset < 0) {
        *error = "no names line " + text;
        return false;
      }
      value = static_cast<std::uint32_t>(offset);
    } else if (!text.empty() && text[0] == '@') {
      Bytes pattern;
      if (!ParseHex(text.substr(1), &pattern)) {
        *error = "bad hex: " + text;
        return false;
      }
      // '@' followed by hex stands for the checksum of those bytes, so a description can give the
      // pattern itself instead of its sum.
      value = BaseCheckSum(pattern.data(), pattern.size());
    } else if (!ParseNumber(text, &value)) {
      *error = "bad number: " + text;
      return false;
    }
    // Stores the low bytes that fit the field: 0x12345 in a two-byte field becomes 45 23.
    for (std::uint32_t i = 0; i < field->second.size; ++i) {
      (*record)[field->second.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  return true;
}

}  // namespace

// On failure `*error` starts with the line's number and `*base` keeps its old content, as it is
// assigned only after the last line.
bool BuildBaseFromDescription(const std::string& text, const std::string& module_dir, Bytes* base,
                              std::string* error) {
  BaseWriter writer;
  std::istringstream lines(text);
  std::string line;
  int line_number = 0;
  while (std::getline(lines, line)) {
    ++line_number;
    // Drops the carriage return of a line ending in CR LF, which would otherwise become part of a
    // name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string directive;
    // Blank lines and comments are skipped after being counted, so the numbers in errors match the
    // text.
    if (!(words >> directive) || directive[0] == '#') continue;
    std::string where = "line " + std::to_string(line_number) + ": ";
    if (directive == "header") {
      std::uint32_t offset = 0;
      std::string value;
      words >> value;
      if (!ParseNumber(value, &offset)) {
        *error = where + "bad header offset";
        return false;
      }
      writer.SetHeaderOffset(offset);
    } else if (directive == "date") {
      unsigned year = 0, month = 0, day = 0;
      if (!(words >> year >> month >> day)) {
        *error = where + "bad date";
        return false;
      }
      writer.SetDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                     static_cast<std::uint16_t>(day));
    } else if (directive == "compress") {
      std::string value;
      words >> value;
      // Any word other than "on" turns compression off. The last such line decides for all blocks
      // made from collected parts, including those described above it.
      writer.SetCompress(value == "on");
    } else if (directive == "name") {
      std::string rest;
      // Takes the rest of the line, so a name may contain spaces; only those before it are
      // dropped.
      std::getline(words >> std::ws, rest);
      writer.AddName(rest);
    } else if (directive == "module" || directive == "record") {
      int type = -1;
      // This range check is what keeps the array indexing in ParseRecord, AddRecord and AddModule
      // within bounds.
      if (!(words >> type) || type < 0 || type >= kRecordTypeCount) {
        *error = where + "bad record type";
        return false;
      }
      if (directive == "module") {
        std::string file;
        words >> file;
        Bytes coff;
        // An absolute name is used as it is and a relative one is looked up in `module_dir`. An
        // empty name stays empty instead of turning into the folder's own path.
        std::string path = file.empty() || file[0] == '/' ? file : module_dir + "/" + file;
        if (!ReadFileBytes(path, &coff)) {
          *error = where + "cannot read " + path;
          return false;
        }
        writer.AddModule(type, coff);
      } else {
        Bytes record;
        std::string field_error;
        if (!ParseRecord(type, words, writer, &record, &field_error)) {
          *error = where + field_error;
          return false;
        }
        writer.AddRecord(type, record);
      }
    } else {
      *error = where + "unknown directive " + directive;
      return false;
    }
  }
  *base = writer.Build();
  return true;
}
