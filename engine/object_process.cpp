/*
 * Takes a scan object through record matching, unpacking and extraction, and recurses into what
 * these yield. ProcessObject prepares the work area and chooses by object type; for a file,
 * ProcessFile opens it, walks its entry points, then tries unpackers and extractors. UnpackObject
 * and ExtractObject let a module write into a temporary file and call ProcessObject on that file
 * as an open handle. Nested objects share one work area, so handles, names and flags are saved and
 * put back around those calls. Findings gather in rflags and are merged into the object's result,
 * and the engine's stop flag ends the work at the outer levels too.
 */
#include "engine/object_process.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/base_file.h"
#include "engine/base_format.h"
#include "engine/cached_file.h"
#include "engine/curing.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/handle_copy.h"
#include "engine/host_file.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "engine/kept_original.h"
#include "engine/module_linker.h"
#include "engine/object_file.h"
#include "engine/object_limits.h"
#include "engine/record_fields.h"
#include "engine/record_match.h"
#include "engine/sector_object.h"
#include "engine/symbol_table.h"
#include "engine/virus_names.h"

namespace {

constexpr std::uint32_t kHeaderReadSize = 64;
constexpr std::uint32_t kResultSuspicionOrWarning =
    ScanResultFlags::kSuspicious | ScanResultFlags::kWarning;
// _RFlags bits of an extractor that are passed on when it ends or cannot handle the object.
constexpr std::uint32_t kExtractorReportBits = 0x2E020;

bool Infected(const ScanObject* object) {
  return (object->result & ScanResultFlags::kInfected) != 0;
}

// Points _Full_Name, _Name and _Ext at `text` (a path or an object's display name).
void SetNamesFromText(EngineWorkArea& area, const char* text) {
  std::snprintf(area.full_name, sizeof area.full_name, "%s", text != nullptr ? text : "");
  char* name = area.full_name;
  char* slash = std::strrchr(area.full_name, '/');
  char* backslash = std::strrchr(area.full_name, '\\');
  // The later of the two separators wins: "a/b\c.txt" gives the name "c.txt". Without a separator
  // the whole text is the name.
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
  if (slash != nullptr) name = slash + 1;
  area.name = name;
}

void SetExtension(EngineWorkArea& area) {
  char* dot = std::strrchr(area.name, '.');
  // Without a dot the extension points at the terminator, which gives an empty string that still
  // lies inside full_name. The search starts at the name, so a dot in a folder does not count.
  area.ext = dot != nullptr ? dot : area.name + std::strlen(area.name);
}

// Reads 64 bytes at `offset` into _Header (the rest of those 64 bytes zero). False when the read
// fails.
bool ReadHeaderAt(EngineWorkArea& area, std::uint32_t offset) {
  // Cleared first, so that a short read cannot leave bytes of an earlier header to be taken for
  // this one's.
  std::memset(area.header, 0, kHeaderReadSize);
  std::uint32_t got = 0;
  // The seek takes a signed 32-bit position, so a larger offset would turn negative.
  if (offset > 0x7FFFFFFFu ||
      CachedFileSeek(area.object_handle, static_cast<std::int32_t>(offset), nullptr, 0) ==
          kCachedFileFailed ||
      CachedFileRead(area.object_handle, area.header, kHeaderReadSize, &got, nullptr) == 0) {
    return false;
  }
  return true;
}

// A fresh temporary file (prefix TEZ) in the temporary folder, opened read-write.
CachedFile* CreateTempFile(char* path) {
  path[0] = '\0';
  if (HostTempFileName(EngineTempFolder(), "TEZ", 1, path) == 0 || path[0] == '\0') {
    return CachedNoFile();
  }
  CachedFile* file =
      CachedFileOpen(path, kHostAccessReadWrite, 0, nullptr, kHostCreateKeep, 0, nullptr);
  if (!ValidHandle(file)) {
    // The path is deleted and emptied on failure, which makes a later DeleteTempFile on it do
    // nothing.
    HostFileDelete(path);
    path[0] = '\0';
    return CachedNoFile();
  }
  RegisterTempFile(file);
  return file;
}

void CloseTempFile(CachedFile* file) {
  // The charge is found by the handle pointer, so it is dropped while the handle is still open.
  ForgetTempFile(file);
  CachedFileClose(file);
}

void DeleteTempFile(char* path) {
  if (path[0] != '\0') CachedFileDelete(path);
  path[0] = '\0';
}

// Sends `code` with the object's virus-name field naming `name` for the duration of the call.
void SendWithName(ScanObject* object, std::int32_t code, const char* name) {
  const char* saved = object->virus_name;
  object->virus_name = name;
  HostMessage(code, object);
  object->virus_name = saved;
}

// A copy of _Full_Name with the places of _Name and _Ext, put back after a nested object.
struct SavedNames {
  char full_name[kFullNameSize];
  std::ptrdiff_t name = 0;
  std::ptrdiff_t ext = 0;
};

void SaveNames(const EngineWorkArea& area, SavedNames* saved) {
  std::memcpy(saved->full_name, area.full_name, kFullNameSize);
  saved->full_name[kFullNameSize - 1] = '\0';
  std::size_t length = std::strlen(saved->full_name);
  // Turns a pointer into an offset. One that lies outside the current text becomes the offset of
  // its terminator, so that RestoreNames yields an empty string instead of a stray pointer.
  auto place = [&](const char* p) -> std::ptrdiff_t {
    if (p < area.full_name || p > area.full_name + length)
      return static_cast<std::ptrdiff_t>(length);
    return p - area.full_name;
  };
  saved->name = place(area.name);
  saved->ext = place(area.ext);
}

void RestoreNames(EngineWorkArea& area, const SavedNames& saved) {
  std::memcpy(area.full_name, saved.full_name, kFullNameSize);
  area.name = area.full_name + saved.name;
  area.ext = area.full_name + saved.ext;
}

// How a walk ended: kDone lets ProcessFile go on to unpacking and extraction, kRescan makes it
// open and walk the file again, and kEndObject leaves it at once without further messages from it.
enum class WalkEnd { kDone, kRescan, kEndObject };

// The entry walk of one pass (the object is open, _GetFirstEntry has answered non-zero).
WalkEnd WalkEntries(ScanEngine* engine, ScanObject* object, FileScan* scan) {
  EngineWorkArea& area = engine->work_area;
  if (void* slot = FindSymbol(&engine->symbols, "_gr01", false); slot != nullptr) {
    *static_cast<void**>(slot) = reinterpret_cast<void*>(&ExecSpecial);
  }
  for (;;) {
    // Picks up flags raised while the kernel moved to this entry, before they are cleared for the
    // matching below.
    object->result |= area.rflags;
    area.rflags = 0;
    HostMessage(kMsgProgress, 0);
    if ((object->mode & ScanModeFlags::kGoOnAfterDetection) != 0) {
      object->entry_index = scan->entry;
    }
    BuildPrefixTables(&area);
    const std::uint8_t* record = MatchRecords(engine, 4);
    if (record != nullptr) {
      switch (HandleInfectedFile(engine, object, scan, record)) {
        case InfectedOutcome::kRescan:
          return WalkEnd::kRescan;
        case InfectedOutcome::kEndObject:
          return WalkEnd::kEndObject;
        case InfectedOutcome::kContinue:
          break;
      }
    } else {
      bool sector_match = false;
      if (!scan->sector_records_tried && (area.sub_type & 0x30) == 0) {
        // Set before the match, so sector records are tried once in a pass whether or not they
        // hit; ProcessFile clears it for the next pass.
        scan->sector_records_tried = true;
        if (MatchRecords(engine, 3) != nullptr) {
          sector_match = true;
          std::int32_t action = DecideAction(engine, object);
          // A match on sector records is not cured here. A wish to disinfect becomes a question to
          // the host, and any answer other than delete leaves the file as it is.
          if (action == kActionDisinfect) {
            action =
                HostMessage(kMsgCannotCure, object) == kActionDelete ? kActionDelete : kActionLeave;
          }
          if (action == kActionDelete) {
            area.rflags |= ScanResultFlags::kDeleteRequested;
            return WalkEnd::kEndObject;
          }
        }
      }
      if (!sector_match) {
        // The unpacker found at the first entry is remembered for the whole object: it holds back
        // the heuristics there, clears suspicion below, and makes ProcessFile unpack after the
        // walk.
        if (scan->entry == 0 && (object->mode & ScanModeFlags::kUnpack) != 0) {
          scan->first_unpacker = MatchRecords(engine, 6);
        }
        bool exempt_now = false;
        // An exemption lasts for the remaining entries and passes. It withdraws suspicion and
        // warning from both the work area and the result, but does not touch an infection.
        if (!scan->exempt && CheckExemptions(engine) == 1) {
          scan->exempt = true;
          exempt_now = true;
          area.rflags &= ~kResultSuspicionOrWarning;
          object->result &= ~kResultSuspicionOrWarning;
        }
        if (!scan->exempt) {
          // Heuristics are skipped at the first entry of a packed file, and where this entry
          // already raised suspicion or a warning, unless the mode asks to go on after a
          // detection.
          if ((object->mode & ScanModeFlags::kCodeAnalyser) != 0 &&
              !(scan->entry == 0 && scan->first_unpacker != nullptr) &&
              ((object->mode & ScanModeFlags::kGoOnAfterDetection) != 0 ||
               (area.rflags & kResultSuspicionOrWarning) == 0)) {
            RunHeuristics(engine);
          }
        }
        // The kernel is asked again at later entries for as long as the answer stays -1; the first
        // other value is kept.
        if (!exempt_now && engine->kernel.get_arch_offs != nullptr && scan->archive_offset == -1 &&
            (object->mode & ScanModeFlags::kArchives) != 0) {
          scan->archive_offset = engine->kernel.get_arch_offs();
        }
      }
    }
    if ((object->mode & ScanModeFlags::kSendWorkArea) != 0) HostMessage(kMsgEntryExamined, &area);
    // What looked suspicious at the start of a packed file is dropped, since the unpacked image is
    // scanned as an object of its own.
    if (scan->entry == 0 && scan->first_unpacker != nullptr) {
      area.rflags &= ~kResultSuspicionOrWarning;
    }
    // Must come before the flags are cleared for the next entry, or this entry's findings would be
    // lost.
    object->result |= area.rflags;
    if (engine->stop != 0) return WalkEnd::kDone;
    if (Infected(object) && (object->mode & ScanModeFlags::kGoOnAfterDetection) == 0) {
      return WalkEnd::kDone;
    }
    area.rflags = 0;
    if (engine->kernel.get_next_entry() == 0) return WalkEnd::kDone;
    ++scan->entry;
  }
}

// Extraction at the start of the file, after a DOS image and at the embedded archive's offset.
bool RunExtraction(ScanEngine* engine, ScanObject* object, FileScan* scan) {
  EngineWorkArea& area = engine->work_area;
  // Up to three places are tried, and the first success ends the search. The header is read again
  // for each place, so that it shows the bytes at the offset being tried.
  bool extracted = ReadHeaderAt(area, 0) && ExtractObject(engine, object, scan) == 1;
  if (!ValidHandle(area.object_handle)) return extracted;
  if (!extracted && engine->stop == 0 &&
      (object->mode &
       (ScanModeFlags::kArchives | ScanModeFlags::kMailBases | ScanModeFlags::kPlainMail)) != 0 &&
      ((area.header[0] == 'M' && area.header[1] == 'Z') ||
       (area.header[0] == 'Z' && area.header[1] == 'M'))) {
    std::uint32_t pages = BaseGet16(area.header + 4);
    std::uint32_t last = BaseGet16(area.header + 2) & 0x1FF;
    // Computes where the DOS image ends from its count of 512-byte pages and the bytes used in the
    // last one. With 3 pages and 80 bytes in the last it is 2 * 512 + 80 = 1104; with 0 bytes
    // noted the last page is full and it is 3 * 512 = 1536.
    std::uint32_t end = (last != 0 && pages != 0 ? pages - 1 : pages) * 512 + last;
    // There must be data after the image. An end equal to the archive offset is left to the next
    // step, which would otherwise try the same place twice.
    if (end < area.file_length && static_cast<std::int64_t>(end) != scan->archive_offset &&
        ReadHeaderAt(area, end)) {
      extracted = ExtractObject(engine, object, scan) == 1;
    }
  }
  // Offset 0 was already covered by the first attempt, and -1 means that no archive was found.
  if (!extracted && engine->stop == 0 && ValidHandle(area.object_handle) &&
      scan->archive_offset != -1 && scan->archive_offset != 0 &&
      ReadHeaderAt(area, static_cast<std::uint32_t>(scan->archive_offset))) {
    extracted = ExtractObject(engine, object, scan) == 1;
  }
  return extracted;
}

void ProcessFile(ScanEngine* engine, ScanObject* object, FileScan* scan) {
  EngineWorkArea& area = engine->work_area;
  // Name and mode.
  if (object->open_handle != nullptr) {
    // With an open handle the name serves for display and matching, so it is not resolved to a
    // full path.
    SetNamesFromText(area, object->name);
  } else if (object->temporary_path != nullptr) {
    // A file the host hands over by its name in its folder is named as a file opened by its
    // path would be: its name starts after the last "/" alone.
    SetNamesFromText(area, object->name);
    char* slash = std::strrchr(area.full_name, '/');
    area.name = slash != nullptr ? slash + 1 : area.full_name;
  } else {
    char* file_part = nullptr;
    object->name[sizeof object->name - 1] = '\0';
    if (HostFullPathName(object->name, kFullNameSize, area.full_name, &file_part) == 0) {
      object->result |= ScanResultFlags::kCannotOpen;
      return;
    }
    area.name = file_part != nullptr ? file_part : area.full_name;
    object->file_mode = HostGetAttributes(object->name);
    // A folder, a FIFO, a device or a socket is no file object: it is never opened (a FIFO would
    // block the scan).
    if (object->file_mode != 0 && !S_ISREG(object->file_mode)) {
      object->result |= ScanResultFlags::kCannotOpen | ScanResultFlags::kNotScanned;
      return;
    }
  }
  SetExtension(area);

  for (;;) {  // one pass; repeated after each successful cure
    scan->entry = 0;
    area.sub_type = 255;
    scan->sector_records_tried = false;
    // Unpacked images are exempt from the masks, because they carry the name of the file they came
    // from, which was already checked. Archive entries are matched by their own names.
    if (object->packer_nesting == 0 && MatchObjectMasks(engine, area.name) == 0) {
      object->result |= ScanResultFlags::kNotScanned;
      return;
    }
    if (object->open_handle != nullptr) {
      area.object_handle = object->open_handle;
    } else {
      bool not_regular = false;
      // The identity is recorded on the first open alone. A pass after a cure has to find the same
      // device and inode again.
      area.object_handle = OpenObjectPath(ObjectPath(object), false, scan,
                                          scan->passes == 0 && !scan->opened_by_path, &not_regular);
      if (!ValidHandle(area.object_handle)) {
        object->result |= ScanResultFlags::kCannotOpen;
        if (not_regular) object->result |= ScanResultFlags::kNotScanned;
        return;
      }
    }
    if ((object->mode & ScanModeFlags::kOpenOnly) != 0) {
      object->result |= ScanResultFlags::kOpenedOnly;
      return;
    }
    std::uint32_t length = CachedFileSize(area.object_handle);
    if (length == kCachedFileFailed) {
      object->result |= ScanResultFlags::kCannotOpen;
      return;
    }
    area.file_length = length;
    if (length == 0) {
      object->result |= ScanResultFlags::kNotScanned;
      return;
    }
    if (!ReadHeaderAt(area, 0)) {
      object->result |= ScanResultFlags::kCannotOpen;
      return;
    }
    // The outermost object sets the budget and what is nested in it draws on the same one; a fresh
    // budget per level would let a deep archive unpack without bound.
    if (object->packer_nesting == 0 && object->archive_nesting == 0) {
      SetUnpackBudget(BudgetForLength(length));
    }
    bool not_program = false;
    std::uint32_t mask_mode = object->mode & ScanModeFlags::kFileMaskMode;
    if (scan->passes == 0 && object->packer_nesting == 0 &&
        (mask_mode == ScanModeFlags::kFileMaskPrograms ||
         mask_mode == ScanModeFlags::kFileMaskStrictPrograms)) {
      // A zero in the low 16 bits means no program, and the strict mode also wants bit 0. An
      // answer of 2 therefore passes under kFileMaskPrograms and fails under
      // kFileMaskStrictPrograms. A refused file skips the entry walk and unpacking but still
      // reaches extraction.
      std::int32_t answer = engine->kernel.is_program(&area, area.ext);
      if ((answer & 0xFFFF) == 0 ||
          (mask_mode == ScanModeFlags::kFileMaskStrictPrograms && (answer & 1) == 0)) {
        object->result |= ScanResultFlags::kNotScanned;
        not_program = true;
      }
    }
    if (!not_program) {
      if (HostMessage(kMsgBeforeObject, object->name) == 17) {
        object->result |= ScanResultFlags::kNotScanned;
        return;
      }
      ++scan->passes;
      area.rflags = 0;
      if (engine->kernel.get_first_entry() == 0) return;
      WalkEnd end = WalkEntries(engine, object, scan);
      if (end == WalkEnd::kRescan) {
        if (engine->stop != 0) return;
        // Starts over with opening the file, so that length, header and entries are those of the
        // cured file.
        continue;
      }
      if (end == WalkEnd::kEndObject) return;
      // Unpacking.
      if (!Infected(object) && engine->stop == 0) {
        // Here the kernel still stands at the entry where the walk ended. An unpacker matching
        // there is run first, unless it is the same record as that of the first entry, which is
        // handled next.
        if (scan->entry > 0 && (object->mode & ScanModeFlags::kUnpack) != 0) {
          const std::uint8_t* unpacker = MatchRecords(engine, 6);
          if (unpacker != nullptr && unpacker != scan->first_unpacker) {
            UnpackObject(engine, object, scan);
          }
        }
        if (scan->first_unpacker != nullptr && !Infected(object) && engine->stop == 0) {
          // UnpackObject matches its record anew at the current entry, so the kernel has to be
          // moved back to the first one.
          if (scan->entry > 0) engine->kernel.get_first_entry();
          UnpackObject(engine, object, scan);
        }
      }
    }
    // Extraction.
    bool extracted = false;
    if (!Infected(object) && engine->stop == 0 && ValidHandle(area.object_handle)) {
      extracted = RunExtraction(engine, object, scan);
      scan->reported = extracted;
    }
    // Budget and final messages.
    if (!Infected(object)) {
      // Nesting past the limit is treated like a spent budget: the value -1 leads straight into
      // the branch below.
      if (object->archive_nesting > kMaxNesting || object->packer_nesting > kMaxNesting) {
        SetUnpackBudget(-1);
      }
      if (UnpackBudget() < 0) {
        engine->stop = 1;
        if (object->archive_nesting == 0) {
          // Extraction may have marked the object as reported, which would suppress the suspicion
          // message sent further down.
          scan->reported = false;
          object->suspicion_name = kMailBombName;
          object->result |= ScanResultFlags::kSuspicious;
        }
      }
      if (!extracted && object->packer_nesting == 0 &&
          (object->mode & ScanModeFlags::kRedundant) != 0 && engine->stop == 0 &&
          ValidHandle(area.object_handle)) {
        WholeFileScan(engine, object);
        object->result |= area.rflags;
      }
      if (!Infected(object) && object->packer_nesting == 0 && !scan->reported) {
        if ((object->result & ScanResultFlags::kWarning) != 0 &&
            (object->mode & ScanModeFlags::kWarningsPerEntry) == 0) {
          HostMessage(kMsgWarningFound, object);
        }
        // Sent when suspicion stands alone. With both bits set the comparison fails, so the object
        // is not announced a second time after its warning.
        if ((object->result & kResultSuspicionOrWarning) == ScanResultFlags::kSuspicious) {
          HostMessage(kMsgSuspicionFound, object);
        }
      }
    }
    return;
  }
}

}  // namespace

// Runs the unpacker that matches the current entry and scans the image it writes. The module works
// with p_handle as the packed source and object_handle as the image. Returns 1 when an image was
// scanned, whatever was found in it, and 0 otherwise.
int UnpackObject(ScanEngine* engine, ScanObject* object, FileScan* scan) {
  EngineWorkArea& area = engine->work_area;
  if (object->packer_nesting > kMaxNesting) {
    SetUnpackBudget(-1);
    engine->stop = 1;
  }
  if (engine->stop != 0 || !ValidHandle(area.object_handle)) return 0;
  CachedFileSeek(area.object_handle, 0, nullptr, 0);
  const std::uint8_t* record = MatchRecords(engine, 6);
  if (record == nullptr) {
    object->result &= ~ScanResultFlags::kEncrypted;
    return 0;
  }
  // Every unpacked image counts as an entry of the top-level object.
  if (!CountObjectEntry(engine)) return 0;
  const char* unpacker_name = RecordName(record, 6);
  ObjectModule* module = BaseModuleAt(engine->current_base, kUnpackerRecord,
                                      RecordModuleIndex(record, kUnpackerRecord));
  object->result = (object->result & ~ScanResultFlags::kSuspicious) | area.rflags;
  SendWithName(object, kMsgPacked, unpacker_name);
  object->result &= ~ScanResultFlags::kEncrypted;

  CachedFile* saved_p = area.p_handle;
  CachedFile* saved_object = area.object_handle;
  area.p_handle = saved_object;
  char image_path[kHostPathMax] = "";
  char v_path[kHostPathMax] = "";
  bool created_v = false;
  int unpacked = 0;
  CachedFile* image = CachedNoFile();
  // A second work file left open by an outer level is emptied and used again. created_v remembers
  // who made it, so that an inner call does not close the file of an outer one.
  if (ValidHandle(area.v_handle)) {
    if (CachedFileSeek(area.v_handle, 0, nullptr, 0) == kCachedFileFailed ||
        CachedFileSetEnd(area.v_handle) == 0) {
      area.rflags |= ScanResultFlags::kIoError;
    }
  } else {
    area.v_handle = CreateTempFile(v_path);
    created_v = ValidHandle(area.v_handle);
    if (!created_v) area.v_handle = nullptr;
  }
  if (ValidHandle(area.v_handle)) image = CreateTempFile(image_path);
  if (!ValidHandle(image) || module == nullptr) {
    area.rflags |= ScanResultFlags::kIoError;
    object->result |= ScanResultFlags::kIoError;
  } else {
    // Set before the module call and again after it, so that the image is the current file even if
    // the module has changed the handle.
    area.object_handle = image;
    ServiceChSize(engine, 0);
    area.p_n = 1;
    std::int32_t answer = CallModuleEntry(module, kModuleDetect) & 0xFFFF;
    area.object_handle = image;
    if (answer == 0) {
      if ((object->mode & ScanModeFlags::kSendWorkArea) != 0) {
        // Written pages are put into the file before the host is given the work area.
        CachedFileFlush(image);
        HostMessage(kMsgUnpackedObject, &area);
      }
      const char* saved_path = object->temporary_path;
      CachedFile* saved_handle = object->open_handle;
      std::uint16_t saved_nesting = object->packer_nesting;
      std::uint32_t old_result = object->result;
      std::uint16_t saved_aflags = area.aflags;
      SavedNames names;
      SaveNames(area, &names);
      // The same object is lent to the image: its path, handle, nesting and result are swapped for
      // the nested call. The open handle makes ProcessObject treat it as nested, so the work area,
      // limits and stop flag are not reset.
      object->temporary_path = nullptr;
      object->open_handle = image;
      object->packer_nesting = static_cast<std::uint16_t>(saved_nesting + 1);
      object->result = 0;
      ProcessObject(engine, object);
      std::uint32_t nested_result = object->result;
      object->temporary_path = saved_path;
      object->open_handle = saved_handle;
      object->packer_nesting = saved_nesting;
      area.scan_object = object;
      area.aflags = saved_aflags;
      area.object_handle = saved_object;
      RestoreNames(area, names);
      if ((nested_result & ScanResultFlags::kDisinfected) != 0) {
        // After a cure the nested result replaces the earlier one, as the former findings no
        // longer describe the file. In the other case both are merged.
        object->result = nested_result;
        if (saved_nesting > 0) {
          // Inside another unpacker: the cured image goes back over the outer image.
          if (saved_handle != nullptr && !CopyHandleToHandle(image, saved_handle)) {
            object->result |= ScanResultFlags::kIoError;
          }
        } else {
          // The packed file itself is overwritten with the cured image: the file that was
          // scanned, or the host's own handle of it.
          CloseObjectFile(engine, object);
          // Adds the owner's write permission, so mode 0444 becomes 0644 for the replacement. The
          // former mode is set again below, whether or not the writing succeeded.
          HostSetAttributes(ObjectPath(object), object->file_mode | 0200);
          object->write_enabled = 1;
          bool written;
          if (object->open_handle != nullptr) {
            written = CopyHandleToHandle(image, object->open_handle);
          } else {
            // The original stays whole beside the file until the cured image is.
            const ExpectedFile scanned{scan->has_identity, scan->device, scan->inode};
            KeptOriginal kept;
            // The copy runs only if the original could be kept, so a failure to keep it leaves the
            // file untouched. Both steps are given the identity of the scanned file.
            written = kept.Keep(ObjectPath(object), scanned) &&
                      CopyHandleToFile(image, ObjectPath(object), &scanned) == 1;
            // Finish is told how the copy went, and its answer replaces the outcome.
            if (kept.Held()) written = kept.Finish(written);
          }
          // The image was cured but the file on disk was not, so the result may not claim a
          // disinfection.
          if (!written) {
            object->result &= ~ScanResultFlags::kDisinfected;
            object->result |= ScanResultFlags::kCannotOpen | ScanResultFlags::kDisinfectFailed;
          }
          HostSetAttributes(ObjectPath(object), object->file_mode);
          if (!ReopenObjectFile(engine, object, scan, false)) {
            object->result |= ScanResultFlags::kCannotOpen | ScanResultFlags::kDisinfectFailed;
          } else {
            std::uint32_t length = CachedFileSize(area.object_handle);
            if (length != kCachedFileFailed) area.file_length = length;
          }
          // The earlier handle was closed above. Without this line the cleanup at the end would
          // put a closed handle back into the work area.
          saved_object = area.object_handle;
        }
      } else {
        object->result = nested_result | old_result;
      }
      unpacked = 1;
    } else if (answer == 1) {
      SendWithName(object, kMsgCannotHandle, unpacker_name);
      // What was recognised and not unpacked was not scanned whole, unless the unpacker told why
      // (damaged) or a limit stopped it (told for the top-level object).
      if ((area.rflags & kExtractorReportBits) == 0 && engine->stop == 0) {
        object->result |= ScanResultFlags::kNotWhole;
      }
    } else if (answer == 3) {
      object->result |= ScanResultFlags::kIoError;
    }
  }
  if (ValidHandle(image)) CloseTempFile(image);
  // Files are closed before their paths are deleted. If the second file was taken over from an
  // outer level, v_path is still empty and nothing is deleted for it.
  if (created_v) {
    CloseTempFile(area.v_handle);
    area.v_handle = nullptr;
  }
  area.object_handle = saved_object;
  area.p_handle = saved_p;
  area.p_n = 0;
  DeleteTempFile(image_path);
  DeleteTempFile(v_path);
  object->result &= ~ScanResultFlags::kEncrypted;
  return unpacked;
}

// Calls the matching extractor in a loop; an answer of 0 means that one entry was written to the
// temporary file, and it is scanned as a nested object. Returns 1 when the archive counts as
// handled, which keeps RunExtraction from trying another offset, and 0 when nothing matched or the
// work could not be done.
int ExtractObject(ScanEngine* engine, ScanObject* object, FileScan* scan) {
  EngineWorkArea& area = engine->work_area;
  // As for unpackers: nesting deeper than the limit exhausts the budget before anything more is
  // extracted, so that no archive recurses without end.
  if (object->archive_nesting > kMaxNesting) {
    SetUnpackBudget(-1);
    engine->stop = 1;
  }
  if (engine->stop != 0 || !ValidHandle(area.object_handle)) return 0;
  const std::uint8_t* record = MatchRecords(engine, 7);
  if (record == nullptr) return 0;
  const char* extractor_name = RecordName(record, 7);
  ObjectModule* module = BaseModuleAt(engine->current_base, kExtractorRecord,
                                      RecordModuleIndex(record, kExtractorRecord));
  object->result |= ScanResultFlags::kExtracting;
  object->result &= ~ScanResultFlags::kReported;
  SendWithName(object, kMsgArchive, extractor_name);
  HostMessage(kMsgBeforeObject, object->name);

  auto* nested = static_cast<ScanObject*>(EngineAlloc(sizeof(ScanObject)));
  char temp_path[kHostPathMax] = "";
  CachedFile* saved_p = area.p_handle;
  CachedFile* saved_object = area.object_handle;
  std::uint32_t saved_rflags = area.rflags;
  area.p_handle = saved_object;
  // Without memory for the nested object no file is created, and the invalid handle leads into the
  // failure branch.
  CachedFile* temp = nested != nullptr ? CreateTempFile(temp_path) : CachedNoFile();
  if (!ValidHandle(temp) || module == nullptr) {
    object->result |= ScanResultFlags::kIoError;
    if (ValidHandle(temp)) CloseTempFile(temp);
    DeleteTempFile(temp_path);
    EngineFree(nested);
    area.p_handle = saved_p;
    area.rflags = saved_rflags;
    return 0;
  }
  std::memset(nested, 0, sizeof *nested);
  SavedNames names;
  SaveNames(area, &names);
  int handled = 0;
  for (;;) {
    area.rflags = 0;
    area.object_handle = temp;
    // One temporary file serves all entries, so it is emptied first; otherwise a short entry would
    // be followed by the tail of a longer one.
    if (CachedFileSeek(temp, 0, nullptr, 0) == kCachedFileFailed || CachedFileSetEnd(temp) == 0) {
      area.rflags |= ScanResultFlags::kIoError;
    }
    // Gives back the pool space of the previous entry. The file stays registered, so writes for
    // the next one are charged again from zero.
    ReleaseTempFile(temp);
    RestoreNames(area, names);
    // Scanning an entry overwrote the length in the work area, and the extractor needs that of the
    // archive.
    std::uint32_t p_length = CachedFileSize(area.p_handle);
    area.file_length = p_length != kCachedFileFailed ? p_length : 0;
    area.p_n = 1;
    area.zip_name[0] = '\0';
    std::int32_t answer = CallModuleEntry(module, kModuleDetect) & 0xFFFF;
    area.zip_name[kZipNameSize - 1] = '\0';
    area.object_handle = temp;
    if (answer == 0) {
      // An entry past the object's limits is not scanned; the object is told as cut short.
      if (!CountObjectEntry(engine)) {
        // Counts as handled, so that no further offset is tried after a limit has cut the object.
        handled = 1;
        break;
      }
      if ((object->mode & ScanModeFlags::kSendWorkArea) != 0) {
        CachedFileFlush(temp);
        HostMessage(kMsgExtractedEntry, &area);
      }
      *nested = *object;
      nested->temporary_path = nullptr;
      nested->result = 0;
      nested->write_enabled = 0;
      nested->virus_name = nested->suspicion_name = nested->warning_name = nullptr;
      MakeEntryDisplayName(object->name, area.zip_name, nested->name, sizeof nested->name);
      // Such an entry is reported with its flags and not scanned, and the loop moves on.
      if ((area.rflags & ScanResultFlags::kPasswordProtected) != 0) {
        nested->result |= area.rflags;
        HostMessage(kMsgObjectDone, nested);
      } else {
        std::uint16_t saved_aflags = area.aflags;
        nested->archive_nesting = static_cast<std::uint16_t>(object->archive_nesting + 1);
        // The handle marks the entry as nested for ProcessObject and also keeps CloseObjectFile
        // from closing the temporary file, which is needed for the next entry.
        nested->open_handle = temp;
        std::uint32_t entry_length = CachedFileSize(temp);
        nested->size = entry_length != kCachedFileFailed ? entry_length : 0;
        ProcessObject(engine, nested);
        area.scan_object = object;
        area.aflags = saved_aflags;
        // A damaged entry, or one not scanned whole, was told on its own line.
        object->result |=
            nested->result & ~(ScanResultFlags::kCorrupted | ScanResultFlags::kReported |
                               ScanResultFlags::kNotWhole);
        if ((nested->result & ScanResultFlags::kInfected) != 0) {
          object->virus_name = nested->virus_name;
          // In the outermost archive one failed cure is enough to stop, because the archive is
          // then handed to CureArchive as a whole.
          if (object->archive_nesting == 0 &&
              (object->result & ScanResultFlags::kDisinfectFailed) != 0) {
            handled = 1;
            break;
          }
        } else {
          if ((nested->result & ScanResultFlags::kWarning) != 0) {
            object->warning_name = nested->warning_name;
          }
          if ((nested->result & ScanResultFlags::kSuspicious) != 0) {
            object->suspicion_name = nested->suspicion_name;
          }
        }
      }
      if (engine->stop != 0) {
        handled = 1;
        break;
      }
      continue;
    }
    if (answer == 1) {
      if ((area.rflags & kExtractorReportBits) != 0) {
        object->result |= area.rflags & kExtractorReportBits;
      } else {
        SendWithName(object, kMsgCannotHandle, extractor_name);
        // Members the extractor passed over (a method it does not know, ...) were not scanned.
        if (engine->stop == 0) object->result |= ScanResultFlags::kNotWhole;
      }
      handled = 1;
    } else if (answer == 3) {
      // The flags go into the result here because the work area's own are put back to their old
      // value below.
      area.rflags |= ScanResultFlags::kDiskFull | ScanResultFlags::kIoError;
      object->result |= area.rflags;
      handled = 0;
    } else {
      if ((area.rflags & kExtractorReportBits) != 0) object->result |= area.rflags;
      handled = 1;
    }
    break;
  }
  CloseTempFile(temp);
  DeleteTempFile(temp_path);
  area.object_handle = saved_object;
  area.p_handle = saved_p;
  area.p_n = 0;
  // Flags of the last entry must not leak into the archive's own, which the caller merges later.
  area.rflags = saved_rflags;
  RestoreNames(area, names);
  if ((object->result & ScanResultFlags::kDisinfectFailed) != 0) {
    // The failure message goes out when the archive could not be cured either, except for
    // extractors whose name begins with "Embe". It carries the nested object, so that one is freed
    // afterwards.
    if (!CureArchive(engine, object, scan, module) &&
        std::strncmp(extractor_name != nullptr ? extractor_name : "", "Embe", 4) != 0) {
      HostMessage(kMsgCureFailed, nested);
    }
  }
  EngineFree(nested);
  return handled;
}

// Runs one object of any type and returns the engine's stop flag. An object without an open handle
// is taken as top-level and starts with fresh limits and a cleared work area; one with a handle
// continues in the state of its caller.
std::int32_t ProcessObject(ScanEngine* engine, ScanObject* object) {
  EngineWorkArea& area = engine->work_area;
  HostMessage(kMsgObjectBegins, object);
  const bool top_level = object->open_handle == nullptr;
  if (top_level) {
    engine->stop = 0;
    StartObjectLimits();
    FreeSaveStack(engine);
    std::memset(&area, 0, sizeof area);
    object->name[sizeof object->name - 1] = '\0';
    std::snprintf(area.full_name, sizeof area.full_name, "%s", object->name);
    // Clearing the area also wiped these pointers, so they are aimed at the buffer again before
    // anything reads them.
    area.name = area.full_name;
    area.ext = area.full_name + std::strlen(area.full_name);
  }
  area.scan_object = object;
  area.area_owner = engine;
  area.disk = object->disk;
  area.drive = object->drive;
  area.object_type = object->object_type;
  area.sub_type = 255;
  ClearDiskFull();
  const char* temp_folder = HostPrivateTempFolder();
  SetTempFolder(temp_folder != nullptr ? temp_folder : "");

  // Created for sector and memory objects too, where its defaults leave the checks after the
  // switch without effect.
  FileScan scan;
  switch (object->object_type) {
    case kObjectFile:
      ProcessFile(engine, object, &scan);
      CloseObjectFile(engine, object);
      // A cure may have changed the permissions; they are put back once the file is closed.
      if (object->write_enabled != 0 && object->open_handle == nullptr) {
        HostSetAttributes(ObjectPath(object), object->file_mode);
      }
      if (object->open_handle == nullptr) FreeSaveStack(engine);
      break;
    case kObjectMasterBootRecord:
    case kObjectBootSector:
      ProcessSectorObject(engine, object);
      break;
    case kObjectMemory:
      ProcessMemoryObject(engine, object);
      break;
    default:
      object->result |= area.rflags | ScanResultFlags::kUnknownType;
      return 1;
  }
  // End of every object.
  object->result |= area.rflags;
  // Deletion waits until the file has been closed, and gets the scan state with the identity noted
  // at the open.
  if ((object->result & ScanResultFlags::kDeleteRequested) != 0 &&
      object->object_type == kObjectFile) {
    DeleteObjectFile(engine, object, &scan);
  }
  if (scan.reported) object->result |= ScanResultFlags::kReported;
  if (DiskFull()) object->result |= ScanResultFlags::kDiskFull;
  // A cut applies to the whole top-level object, so it is noted there and not on the entry that
  // happened to reach the limit.
  if (top_level && ObjectCutShort() != ObjectCut::kNone) {
    object->result |= ScanResultFlags::kNotWhole;
  }
  // An unpacked image sends no closing message, since its findings are merged into the object it
  // came from; archive entries do send one. The engine's lists are freed at the outermost level,
  // because outer objects may still use them while a nested one ends.
  if (object->packer_nesting == 0) {
    if ((object->result & ScanResultFlags::kDisinfectFailed) != 0 && object->archive_nesting == 0) {
      HostMessage(kMsgCureFailed, object);
    }
    HostMessage(kMsgObjectDone, object);
    if (object->archive_nesting == 0) {
      FreeAllocationList();
      FreeSaveStack(engine);
    }
  }
  return engine->stop;
}
