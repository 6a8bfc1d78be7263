/*
 * Turns an i386 COFF object image into code that runs inside this process. LinkModule parses the
 * headers into a CoffView, and LinkState then copies the sections into one mapping, gives each
 * symbol a value, patches the relocated words and sets the page protection. Modules meet through
 * the symbol table they are bound to: publics and common blocks added by one link can satisfy
 * references of a later one. Addresses are kept in 32 bits, the width of a relocated word. When a
 * step fails, UnlinkModule takes back the mapping and the names published so far.
 */
#include "engine/module_linker.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "engine/symbol_table.h"

namespace {

constexpr std::uint16_t kMachineI386 = 0x14C;
// The record sizes are written out because 18-byte symbols and 10-byte relocations follow each
// other unpadded, which an ordinary struct with 32-bit fields would not match.
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 18;
constexpr std::size_t kRelocationSize = 10;
// A base module is a few kilobytes; a larger total stated by a (damaged) image is refused rather
// than mapped.
constexpr std::uint64_t kMaxModuleImage = 16u << 20;

constexpr std::uint32_t kSectionCode = 0x20;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionWrite = 0x80000000;
constexpr std::uint32_t kSectionAlignMask = 0x00F00000;

constexpr std::uint8_t kClassExternal = 2;

// Relocate patches these three types and fails the link on another one.
constexpr std::uint16_t kRelocDir32 = 6;
constexpr std::uint16_t kRelocDir32Nb = 7;
constexpr std::uint16_t kRelocRel32 = 20;

// How a section's copy is protected once the module is linked.
enum class Protection { kExecute, kReadOnly, kWrite };
// MapSections lays the groups out in this order, each from a new page, so ProtectSections can
// change one group without touching its neighbours.
constexpr Protection kProtections[] = {Protection::kExecute, Protection::kReadOnly,
                                       Protection::kWrite};

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Copies the bytes because fields in the image may be unaligned; the value comes out right on a
// little-endian host, the byte order of i386 COFF.
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// CopySections fills these from the section headers, and MapSections adds map_offset. A dropped
// section keeps map_offset 0, which is not a place of its own, so check dropped first.
struct SectionInfo {
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
  std::uint32_t reloc_offset;
  std::uint16_t reloc_count;
  std::uint32_t flags;
  bool dropped;
  Protection protection;
  std::size_t copy_size;
  std::size_t map_offset;
};

// The parsed view of one image, with every table checked against its size.
struct CoffView {
  // The pointers refer into the caller's image and own nothing. Section data and relocation tables
  // are not covered by ReadView; CopySections and Relocate check those.
  const std::uint8_t* image;
  std::size_t size;
  std::uint32_t section_count;
  const std::uint8_t* section_headers;
  const std::uint8_t* symbols;
  std::uint32_t symbol_count;
  const std::uint8_t* strings;  // string table including its 4-byte size field; may be null
  std::uint32_t strings_size;
};

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Divides instead of masking, so any nonzero alignment works: 4097 with 4096 gives 8192 / 4096 *
// 4096 = 8192, and 0 stays 0.
std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

bool ReadView(const std::uint8_t* image, std::size_t size, CoffView* view) {
  if (image == nullptr || size < kFileHeaderSize) return false;
  if (Get16(image) != kMachineI386) return false;
  view->image = image;
  view->size = size;
  view->section_count = Get16(image + 2);
  std::uint32_t symbol_offset = Get32(image + 8);
  view->symbol_count = Get32(image + 12);
  std::uint16_t optional_size = Get16(image + 16);
  // The section headers follow the optional header, whose size the image states itself, so both
  // sizes enter the bound.
  std::uint64_t headers_end = kFileHeaderSize + std::uint64_t{optional_size} +
                              std::uint64_t{view->section_count} * kSectionHeaderSize;
  if (headers_end > size) return false;
  view->section_headers = image + kFileHeaderSize + optional_size;
  // Summed in 64 bits because the count comes from the image: 0x0E38E38F symbols of 18 bytes make
  // 0x10000000E, which 32 bits would cut to 14 and let through.
  std::uint64_t symbols_end =
      std::uint64_t{symbol_offset} + std::uint64_t{view->symbol_count} * kSymbolSize;
  if (view->symbol_count > 0 && symbols_end > size) return false;
  view->symbols = view->symbol_count > 0 ? image + symbol_offset : nullptr;
  view->strings = nullptr;
  view->strings_size = 0;
  // The string table starts right after the symbols. Its stated size is cut to what the image
  // holds, so 500 stated with 120 bytes left gives 120. Without room for the size field there is
  // no table, and SymbolName refuses long names.
  if (view->symbol_count > 0 && symbols_end + 4 <= size) {
    std::uint32_t stated = Get32(image + symbols_end);
    std::uint64_t available = size - symbols_end;
    view->strings = image + symbols_end;
    view->strings_size = static_cast<std::uint32_t>(stated < available ? stated : available);
  }
  return true;
}

// The symbol's name: its short name (made zero-terminated in `short_name`) or a text of the
// string table. Null when the string-table offset is outside the table or the text unterminated.
const char* SymbolName(const CoffView& view, const std::uint8_t* symbol, char short_name[9]) {
  // A nonzero first word means the name sits in the record, with no terminator when it fills all 8
  // bytes. A zero word means the next four bytes are a string-table offset.
  if (Get32(symbol) != 0) {
    std::memcpy(short_name, symbol, 8);
    short_name[8] = '\0';
    return short_name;
  }
  std::uint32_t offset = Get32(symbol + 4);
  // Offsets below 4 would point into the table's own size field.
  if (view.strings == nullptr || offset < 4 || offset >= view.strings_size) return nullptr;
  const void* end = std::memchr(view.strings + offset, '\0', view.strings_size - offset);
  return end == nullptr ? nullptr : reinterpret_cast<const char*>(view.strings + offset);
}

// Compares only the first six bytes of the name, so longer names such as .drectve or .debug$S
// match too.
bool IsDropped(const std::uint8_t* header) {
  return std::memcmp(header, ".drect", 6) == 0 || std::memcmp(header, ".debug", 6) == 0;
}

// Execute is tested before write, so a section with both flags comes out as kExecute and
// CopySections can refuse it.
Protection ProtectionOf(std::uint32_t flags) {
  if ((flags & (kSectionExecute | kSectionCode)) != 0) return Protection::kExecute;
  if ((flags & kSectionWrite) != 0) return Protection::kWrite;
  return Protection::kReadOnly;
}

// A code n stands for 2^(n-1) bytes, raised to at least 16: code 3 means 4 and gives 16, code 7
// gives 64. The largest result is 2048, which a page-aligned mapping satisfies.
std::size_t SectionAlignment(std::uint32_t flags) {
  std::uint32_t code = (flags & kSectionAlignMask) >> 20;
  if (code == 0 || code > 12) return 16;
  std::size_t alignment = std::size_t{1} << (code - 1);
  return alignment < 16 ? 16 : alignment;
}

// Lays out and maps the section copies; every copy starts zero-filled.
bool MapSections(ObjectModule* module, const CoffView& view, SectionInfo* sections) {
  std::size_t offset = 0;
  for (Protection protection : kProtections) {
    // With 4096-byte pages, 100 bytes of code at offset 0 push the read-only group to offset 4096.
    offset = AlignUp(offset, PageSize());
    for (std::uint32_t i = 0; i < view.section_count; ++i) {
      SectionInfo& s = sections[i];
      if (s.dropped || s.protection != protection) continue;
      offset = AlignUp(offset, SectionAlignment(s.flags));
      s.map_offset = offset;
      offset += s.copy_size;
      // Tested after each addition; as CopySections caps each raw size at the same limit, the
      // offset cannot wrap before it is caught.
      if (offset > kMaxModuleImage) return false;
    }
  }
  // An image with no kept section still maps one page, because mmap refuses a length of 0.
  std::size_t total = AlignUp(offset > 0 ? offset : 1, PageSize());
  // Writable and not executable for now: the section bytes and the relocations must still be
  // written.
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  // Stored at once so that UnlinkModule can unmap it if a later step fails.
  module->mapping = mapping;
  module->mapping_size = total;
  return true;
}

// Makes code read-execute and constant data read-only; writable data stays read-write.
bool ProtectSections(ObjectModule* module, const CoffView& view, const SectionInfo* sections) {
  auto* base = static_cast<std::uint8_t*>(module->mapping);
  for (Protection protection : kProtections) {
    if (protection == Protection::kWrite) continue;
    // The range starts inverted, so a group without sections keeps begin >= end and is skipped
    // below.
    std::size_t begin = module->mapping_size;
    std::size_t end = 0;
    for (std::uint32_t i = 0; i < view.section_count; ++i) {
      const SectionInfo& s = sections[i];
      if (s.dropped || s.protection != protection) continue;
      if (s.map_offset < begin) begin = s.map_offset;
      if (s.map_offset + s.copy_size > end) end = s.map_offset + s.copy_size;
    }
    if (begin >= end) continue;
    // mprotect needs a page-aligned start. The rounding stays within the group, since the next one
    // begins on its own page.
    begin = begin / PageSize() * PageSize();
    end = AlignUp(end, PageSize());
    int prot = protection == Protection::kExecute ? PROT_READ | PROT_EXEC : PROT_READ;
    if (mprotect(base + begin, end - begin, prot) != 0) return false;
  }
  return true;
}

void SendFileName(const CoffView& view, std::uint32_t index, std::uint8_t aux_count) {
  // The auxiliary records hold the name without a guaranteed terminator.
  char file_name[kSymbolSize * 4 + 1];
  std::size_t length = 0;
  // Stops at the stated record count, at the end of the symbol table, or after four records, which
  // fill the 72 bytes before the terminator; a longer name is cut.
  for (std::uint32_t a = 1; a <= aux_count && index + a < view.symbol_count && a <= 4; ++a) {
    std::memcpy(file_name + length, view.symbols + (index + a) * kSymbolSize, kSymbolSize);
    length += kSymbolSize;
  }
  file_name[length] = '\0';
  HostMessage(kMsgSourceFile, file_name);
}

// The working tables of one link, freed whichever step fails. The mapping and the published
// symbols belong to the module and outlive this object.
class LinkState {
 public:
  LinkState(ObjectModule* module, const CoffView& view) : module_(module), view_(view) {}
  ~LinkState() {
    std::free(sections_);
    std::free(values_);
    std::free(primary_);
  }
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  // The order matters: symbol values need the addresses of the copies, relocations need the symbol
  // values, and protection comes last because relocations write into code and constant data.
  bool Run() {
    return CopySections() && ResolveSymbols() && Relocate() &&
           ProtectSections(module_, view_, sections_);
  }

 private:
  // Checks every header before anything is mapped, then copies the data and records one list entry
  // per section.
  bool CopySections() {
    std::uint32_t count = view_.section_count;
    sections_ = static_cast<SectionInfo*>(std::calloc(count > 0 ? count : 1, sizeof(SectionInfo)));
    if (sections_ == nullptr) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* header = view_.section_headers + i * kSectionHeaderSize;
      SectionInfo& s = sections_[i];
      s.raw_size = Get32(header + 16);
      s.raw_offset = Get32(header + 20);
      s.reloc_offset = Get32(header + 24);
      s.reloc_count = Get16(header + 32);
      s.flags = Get32(header + 36);
      s.dropped = IsDropped(header);
      s.protection = ProtectionOf(s.flags);
      // An empty section still gets one byte, so it has an address of its own for symbols to refer
      // to.
      s.copy_size = s.raw_size > 0 ? s.raw_size : 1;
      // Dropped sections skip the checks below, so bad sizes or offsets in them do not fail the
      // link.
      if (s.dropped) {
        s.reloc_count = 0;
        continue;
      }
      // Code that could also be written to is never mapped.
      if (s.protection == Protection::kExecute && (s.flags & kSectionWrite) != 0) return false;
      if (s.raw_size > kMaxModuleImage) return false;
      // A raw offset of 0 means the image holds no data for the section, as with .bss; its copy
      // stays zero-filled.
      if (s.raw_offset != 0 && std::uint64_t{s.raw_offset} + s.raw_size > view_.size) return false;
    }
    if (!MapSections(module_, view_, sections_)) return false;
    auto* base = static_cast<std::uint8_t*>(module_->mapping);
    for (std::uint32_t i = 0; i < count; ++i) {
      SectionInfo& s = sections_[i];
      void* copy = nullptr;
      if (!s.dropped) {
        HostMessage(kMsgProgress, 0);
        copy = base + s.map_offset;
        if (s.raw_offset != 0) std::memcpy(copy, view_.image + s.raw_offset, s.raw_size);
      }
      // Dropped sections are added as null to keep positions aligned: section number n of a symbol
      // is entry n - 1.
      if (module_->sections.Add(copy) < 0) return false;
    }
    return true;
  }

  // Visits only the symbol records; auxiliary slots keep primary_ at 0, which Relocate uses to
  // refuse relocations that name them.
  bool ResolveSymbols() {
    std::uint32_t count = view_.symbol_count;
    values_ =
        static_cast<std::uint32_t*>(std::calloc(count > 0 ? count : 1, sizeof(std::uint32_t)));
    primary_ = static_cast<std::uint8_t*>(std::calloc(count > 0 ? count : 1, 1));
    if (values_ == nullptr || primary_ == nullptr) return false;
    for (std::uint32_t i = 0; i < count;) {
      const std::uint8_t* symbol = view_.symbols + i * kSymbolSize;
      std::uint8_t aux_count = symbol[17];
      // Stored before the call because ResolveSymbol reads it back as a section offset or a common
      // size, then replaces it.
      values_[i] = Get32(symbol + 8);
      primary_[i] = 1;
      if (!ResolveSymbol(i, symbol)) return false;
      // A symbol at 5 with two auxiliary records leads on to 8. A count reaching past the table
      // just ends the loop.
      i += std::uint32_t{aux_count} + 1;
    }
    return true;
  }

  // Replaces the raw value at `index` by an address where the symbol has one. True also covers
  // symbols left as they are; false fails the whole link.
  bool ResolveSymbol(std::uint32_t index, const std::uint8_t* symbol) {
    std::uint16_t section = Get16(symbol + 12);
    std::uint16_t type = Get16(symbol + 14);
    std::uint8_t storage_class = symbol[16];
    // Six bytes include the terminator, so a name such as .files does not match. This comes before
    // the filter below, which would skip the record.
    if (std::memcmp(symbol, ".file\0", 6) == 0) SendFileName(view_, index, symbol[17]);
    // Section numbers are read unsigned, so COFF's -1 (absolute) and -2 (debug) become 65535 and
    // 65534. Above the section count, they keep their raw value, and relocations use it unchanged.
    if ((storage_class & 0x60) != 0 || section > view_.section_count) return true;
    char short_name[9];
    const char* name = SymbolName(view_, symbol, short_name);
    if (name == nullptr) return false;

    if (section > 0) {
      void* copy = module_->sections.Get(section - 1);
      std::uint32_t offset = values_[index];
      // Offset 0x20 in a copy at 0x50001000 gives 0x50001020. For a dropped section the copy is
      // null and the bare offset remains.
      std::uint32_t value =
          offset + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(copy));
      values_[index] = value;
      // Names without the leading underscore of C symbols, such as .text, are not published, but
      // relocations can already use the value stored above.
      if (value == 0 || name[0] != '_') return true;
      // A symbol of a dropped section has no address to publish; one past the end of its section
      // would publish an address outside the module.
      if (copy == nullptr) return true;
      if (offset > sections_[section - 1].copy_size) return false;
      // Entries are matched before the storage class is looked at, so static ones count too. They
      // are not published, which lets each module have its own. If both _decode and _jmp exist,
      // the later record wins.
      bool is_cure = std::strcmp(name, "_cure") == 0;
      bool is_detect = std::strcmp(name, "_decode") == 0 || std::strcmp(name, "_jmp") == 0;
      if (is_cure || is_detect) {
        // An entry is called as code: it must lie inside an executable copy.
        const SectionInfo& s = sections_[section - 1];
        if (s.protection != Protection::kExecute || offset >= s.copy_size) {
          return false;
        }
        auto entry = reinterpret_cast<ModuleEntry>(static_cast<std::uintptr_t>(value));
        (is_cure ? module_->cure_entry : module_->detect_entry) = entry;
        return true;
      }
      // A static symbol stays private to its module: published, it would shadow another module's
      // public (or a kernel procedure) of the same name.
      if (storage_class != kClassExternal) return true;
      // The module is passed as owner so that UnlinkModule can remove the name again.
      AddSymbol(module_->symbol_table, name,
                reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)), module_, 0);
      return true;
    }

    void* resolved = nullptr;
    // Section 0 means the symbol is not defined here. A nonzero value then is the size of a common
    // block.
    std::uint32_t common_size = values_[index];
    // A function (type bit 0x20) or a value of 0 is a plain reference, which must already be in
    // the table; link order therefore matters.
    if ((type & 0x20) != 0 || common_size == 0) {
      resolved = FindSymbol(module_->symbol_table, name, false);
    } else {
      EngineSymbol* existing = FindSymbolEntry(module_->symbol_table, name);
      if (existing != nullptr) {
        // A common block declared larger than the block already made would let this module's code
        // write past it.
        if (existing->common_size == 0 || existing->common_size >= common_size) {
          resolved = existing->value;
        }
      } else if (common_size <= kMaxModuleImage) {
        resolved = AddSymbol(module_->symbol_table, name, nullptr, module_, common_size);
      }
    }
    // Covers a missing name, a common block that is too small or too large, and a failed
    // allocation; each is reported as unresolved.
    if (resolved == nullptr) {
      HostMessage(kMsgSymbolUnresolved, name);
      return false;
    }
    values_[index] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(resolved));
    return true;
  }

  bool Relocate() {
    for (std::uint32_t i = 0; i < view_.section_count; ++i) {
      const SectionInfo& s = sections_[i];
      auto* copy = static_cast<std::uint8_t*>(module_->sections.Get(static_cast<std::int32_t>(i)));
      if (copy == nullptr || s.reloc_count == 0) continue;
      HostMessage(kMsgProgress, 0);
      std::uint64_t table_end =
          std::uint64_t{s.reloc_offset} + std::uint64_t{s.reloc_count} * kRelocationSize;
      // Checked here, not with the headers, so only sections that are really relocated need a
      // valid table.
      if (table_end > view_.size) return false;
      for (std::uint32_t r = 0; r < s.reloc_count; ++r) {
        const std::uint8_t* entry = view_.image + s.reloc_offset + r * kRelocationSize;
        std::uint32_t address = Get32(entry);
        std::uint32_t symbol_index = Get32(entry + 4);
        std::uint16_t type = Get16(entry + 8);
        // Added in 64 bits: an address of 0xFFFFFFFE plus 4 would wrap to 2 and pass.
        if (std::uint64_t{address} + 4 > s.copy_size) return false;
        if (symbol_index >= view_.symbol_count || primary_[symbol_index] == 0) return false;
        std::uint8_t* word_address = copy + address;
        // The word already holds an addend, so the target is added to it: 8 with target 0x50001000
        // gives 0x50001008.
        std::uint32_t word = Get32(word_address);
        std::uint32_t target = values_[symbol_index];
        if (type == kRelocDir32 || type == kRelocDir32Nb) {
          word += target;
        } else if (type == kRelocRel32) {
          // The processor counts from the end of the operand. For an operand at 0x50000010, target
          // 0x50000100 and addend 0, the word becomes 0x100 - 0x14 = 0xEC. Targets further back
          // wrap to a negative displacement.
          word += target -
                  (static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(word_address)) + 4);
        } else {
          // Leaving the word as it is would give code that jumps or reads at random once called.
          char short_name[9];
          const char* name =
              SymbolName(view_, view_.symbols + symbol_index * kSymbolSize, short_name);
          HostMessage(kMsgBadRelocation, name != nullptr ? name : "");
          return false;
        }
        std::memcpy(word_address, &word, 4);
      }
    }
    return true;
  }

  ObjectModule* module_;
  // A reference to LinkModule's local view, which must outlive this object.
  const CoffView& view_;
  SectionInfo* sections_ = nullptr;
  std::uint32_t* values_ = nullptr;  // each symbol's value, resolved in place of the image's
  std::uint8_t* primary_ = nullptr;  // 1 for a symbol record, 0 for an auxiliary record
};

}  // namespace

// The table is borrowed and must outlive the module, since unlinking removes names from it.
ObjectModule* NewObjectModule(PointerArray* symbol_table) {
  auto* module = new (std::nothrow) ObjectModule;
  if (module != nullptr) module->symbol_table = symbol_table;
  return module;
}

void DestroyObjectModule(ObjectModule* module) {
  if (module == nullptr) return;
  UnlinkModule(module);
  delete module;
}

int LinkModule(ObjectModule* module, const std::uint8_t* image, std::size_t size) {
  if (module == nullptr) return 0;
  // Releases the earlier link first, or its mapping would be lost. A module whose relink fails is
  // therefore left with nothing linked.
  if (module->linked != 0 || module->mapping != nullptr) UnlinkModule(module);
  module->image = image;
  CoffView view{};
  bool linked = false;
  if (ReadView(image, size, &view)) {
    module->symbols = view.symbols;
    module->section_headers = view.section_headers;
    LinkState state(module, view);
    linked = state.Run();
  }
  // The section bytes were copied, so nothing refers to the caller's image after this and it may
  // be freed.
  module->image = nullptr;
  module->symbols = nullptr;
  module->section_headers = nullptr;
  if (!linked) {
    UnlinkModule(module);
    HostMessage(kMsgStepDone, 0);
    return 0;
  }
  module->linked = 1;
  HostMessage(kMsgStepDone, 0);
  return 1;
}

// An entry's own result is passed through unchanged, so a returned 2 looks the same as
// kModuleNoDetectEntry.
std::int32_t CallModuleEntry(ObjectModule* module, int selector) {
  HostMessage(kMsgProgress, 0);
  if (module == nullptr || module->linked == 0) return kModuleNotLinked;
  if (selector == kModuleDetect) {
    return module->detect_entry != nullptr ? module->detect_entry() : kModuleNoDetectEntry;
  }
  if (selector == kModuleCure) {
    return module->cure_entry != nullptr ? module->cure_entry() : kModuleNoCureEntry;
  }
  return kModuleNotLinked;
}

// Also works on a half-linked or already unlinked module, as each field is reset. Words patched
// into other modules are not revisited, so code that refers to this module's sections must not run
// afterwards.
void UnlinkModule(ObjectModule* module) {
  if (module == nullptr) return;
  HostMessage(kMsgProgress, 0);
  if (module->mapping != nullptr) munmap(module->mapping, module->mapping_size);
  module->mapping = nullptr;
  module->mapping_size = 0;
  module->sections.Clear();
  RemoveModuleSymbols(module->symbol_table, module);
  module->detect_entry = nullptr;
  module->cure_entry = nullptr;
  module->linked = 0;
}
