/*
 * Turns a detection into an outcome for the object: the scan mode or the host picks the action,
 * and a base module or the kernel's standard cure does the work. For a file the engine opened
 * itself, the sequence is to keep a copy, close, make writable, reopen for writing, cure, close,
 * and then drop the copy or put it back. Results gather in two flag sets, the work area's rflags
 * and the object's result. During a cure a file's deletion is only requested through flags;
 * DeleteObjectFile performs it separately.
 */
#include "engine/curing.h"

#include <sys/stat.h>

#include "engine/base_file.h"
#include "engine/base_format.h"
#include "engine/cached_file.h"
#include "engine/engine.h"
#include "engine/host_file.h"
#include "engine/kept_original.h"
#include "engine/module_linker.h"
#include "engine/object_file.h"
#include "engine/record_fields.h"
#include "engine/record_match.h"

namespace {

// Added to the file's own mode, so its other permission bits are kept: 0444 becomes 0644.
constexpr std::uint32_t kWritableBits = 0200;

// Only the low 16 bits of a module's return value count as its answer, so 0x10001 is read as 1. A
// missing module gives the same answer as one that cannot be called.
std::int32_t CureAnswer(ObjectModule* module) {
  if (module == nullptr) return kCureNotCallable;
  return CallModuleEntry(module, kModuleCure) & 0xFFFF;
}

// Message 266: true when the host answers that the object is to be deleted.
bool HostAgreesToDelete(ScanObject* object) {
  return HostMessage(kMsgCannotCure, object) == kActionDelete;
}

// Keeps the original of the object's file beside it before a cure writes it in place.
bool KeepOriginal(ScanObject* object, FileScan* scan, KeptOriginal* kept) {
  // The device and inode recorded by the scan go along with the path, so the copy can be tied to
  // the file that was scanned.
  const ExpectedFile scanned{scan->has_identity, scan->device, scan->inode};
  return kept->Keep(ObjectPath(object), scanned);
}

// A cure that wrote in place is over: the file is closed (its pages written back) and synced,
// and the kept original goes. False when a step failed and the original was put back instead
// (the file is then open read-only again, as the rest of the object's scan expects).
bool EndKeptCure(ScanEngine* engine, ScanObject* object, FileScan* scan, KeptOriginal* kept) {
  // The close comes first because it writes back the dirty pages, and its result tells Finish
  // whether to drop the copy or restore it. With no copy held there is nothing to restore, and the
  // result is true.
  const bool written = CloseObjectFile(engine, object);
  if (!kept->Held() || kept->Finish(written)) return true;
  (void)ReopenObjectFile(engine, object, scan, false);
  return false;
}

// A cure that did not succeed may have written part of the file: the original goes back.
void PutOriginalBack(ScanEngine* engine, ScanObject* object, FileScan* scan, KeptOriginal* kept) {
  // Nothing is held when the host supplied the handle. Otherwise the close must precede the
  // restore, or dirty pages of the failed cure could be written over the restored file.
  if (!kept->Held()) return;
  (void)CloseObjectFile(engine, object);
  (void)kept->Finish(false);
  (void)ReopenObjectFile(engine, object, scan, false);
}

}  // namespace

// Marks the object infected and merges the flags into its result before the host is told, so the
// host sees them. A mode without a cure action asks the host, where an answer other than disinfect
// or delete means leave; a mode with both action bits also means leave.
std::int32_t DecideAction(ScanEngine* engine, ScanObject* object) {
  EngineWorkArea& area = engine->work_area;
  area.rflags |= ScanResultFlags::kInfected;
  object->result |= area.rflags;
  HostMessage(kMsgVirusFound, object);
  switch (object->mode & ScanModeFlags::kCureAction) {
    case 0: {
      std::int32_t answer = HostMessage(kMsgAskCure, object);
      return answer == kActionDisinfect || answer == kActionDelete ? answer : kActionLeave;
    }
    case ScanModeFlags::kCureDisinfect:
      return kActionDisinfect;
    case ScanModeFlags::kCureDelete:
      return kActionDelete;
    default:
      return kActionLeave;
  }
}

// Returns 1 when cured, 2 when the host agreed to a deletion, and 0 otherwise. The record's module
// goes first; the kernel's standard cure runs when there is no module or the module answers
// kCureStandard.
int CureFileRecord(ScanEngine* engine, const std::uint8_t* record) {
  EngineWorkArea& area = engine->work_area;
  ScanObject* object = area.scan_object;
  std::uint16_t index = RecordModuleIndex(record, kFileRecord);
  if (index != kNoModule) {
    std::int32_t answer = CureAnswer(BaseModuleAt(engine->current_base, kFileRecord, index));
    switch (answer) {
      case kCureCured:
        area.rflags |= ScanResultFlags::kDisinfected;
        return 1;
      case kCureStandard:
        break;
      case kCureAskDelete:
        if (HostAgreesToDelete(object)) {
          area.rflags |= ScanResultFlags::kDeleteAgreed | ScanResultFlags::kDeleteRequested;
          return 2;
        }
        return 0;
      case kCureNotCallable:
        area.rflags |= ScanResultFlags::kDisinfectFailed;
        return 0;
      default:
        area.rflags |= ScanResultFlags::kBadAnswer;
        return 0;
    }
  }
  // The five 16-bit values lie back to back in the record, at offsets 0, 2, 4, 6 and 8 from
  // kFileCureValues. As with modules, only the low 16 bits of the answer count.
  std::int32_t answer =
      engine->kernel.cure_std_file(
          record[kFileCureMethod], BaseGet16(record + kFileCureValues),
          BaseGet16(record + kFileCureValues + 2), BaseGet16(record + kFileCureValues + 4),
          BaseGet16(record + kFileCureValues + 6), BaseGet16(record + kFileCureValues + 8)) &
      0xFFFF;
  if (answer == kCureCured) {
    area.rflags |= ScanResultFlags::kDisinfected;
    return 1;
  }
  if (answer == kCureAskDelete) {
    if (HostAgreesToDelete(object)) {
      area.rflags |= ScanResultFlags::kDeleteAgreed | ScanResultFlags::kDeleteRequested;
      return 2;
    }
    return 0;
  }
  area.rflags |= ScanResultFlags::kDisinfectFailed;
  return 0;
}

// Returns 1 when cured, else 0. Method 0 means the record chooses, and method 2 needs the host's
// consent. A deletion that was already requested selects method 2 and skips the module.
int CureSectorRecord(ScanEngine* engine, const std::uint8_t* record) {
  EngineWorkArea& area = engine->work_area;
  std::int32_t method = 0;
  if ((area.rflags & ScanResultFlags::kDeleteRequested) != 0) {
    method = 2;
  } else {
    std::uint16_t index = RecordModuleIndex(record, kSectorRecord);
    if (index != kNoModule) {
      switch (CureAnswer(BaseModuleAt(engine->current_base, kSectorRecord, index))) {
        case kCureCured:
          area.rflags |= ScanResultFlags::kDisinfected;
          return 1;
        case kCureStandard:
          method = 0;
          break;
        case kCureAskDelete:
          method = 2;
          break;
        case kCureNotCallable:
          area.rflags |= ScanResultFlags::kDisinfectFailed;
          return 0;
        default:
          area.rflags |= ScanResultFlags::kBadAnswer;
          return 0;
      }
    }
  }
  // The record holds two alternatives, each starting with a mask that is tested against sub_type.
  // The first match wins, so B is looked at only when A does not fit; with no match the answer
  // stays kCureNotCallable and the cure is marked as failed.
  const std::uint8_t* alternative = nullptr;
  if ((record[kSectorCureA] & area.sub_type) != 0) {
    alternative = record + kSectorCureA;
  } else if ((record[kSectorCureB] & area.sub_type) != 0) {
    alternative = record + kSectorCureB;
  }
  std::int32_t answer = kCureNotCallable;
  if (alternative != nullptr) {
    // The low four bits of the byte give the method, so 0x32 gives 2. This comes before the
    // consent check so that a method 2 taken from the record also has to be agreed to.
    if (method == 0) method = alternative[kSectorCureMask] & 0xF;
    if (method == 2 && !HostAgreesToDelete(area.scan_object)) return 0;
    answer = engine->kernel.cure_std_sector(
                 static_cast<std::uint8_t>(method), BaseGet16(alternative + kSectorCureValue1),
                 BaseGet16(alternative + kSectorCureValue2), alternative[kSectorCureByte]) &
             0xFFFF;
  }
  if (answer == kCureCured) {
    area.rflags |= ScanResultFlags::kDisinfected;
    return 1;
  }
  area.rflags |= ScanResultFlags::kDisinfectFailed;
  return 0;
}

// Tells the caller to continue, rescan or end the object. A delete action sets only the request
// flag here and ends the object.
InfectedOutcome HandleInfectedFile(ScanEngine* engine, ScanObject* object, FileScan* scan,
                                   const std::uint8_t* record) {
  EngineWorkArea& area = engine->work_area;
  std::int32_t action = DecideAction(engine, object);
  if (object->archive_nesting > 0 && action != kActionLeave) {
    // An archive entry is not cured in place; the archive may be cured as a whole.
    object->result |= ScanResultFlags::kDisinfectFailed;
    // A delete action is not downgraded: it still sets the request, and DeleteObjectFile decides
    // what becomes of it for an archive entry.
    if (action == kActionDisinfect) action = kActionLeave;
  }
  if (action == kActionDelete) {
    area.rflags |= ScanResultFlags::kDeleteRequested;
    return InfectedOutcome::kEndObject;
  }
  if (action != kActionDisinfect) return InfectedOutcome::kContinue;
  // A cure that keeps "succeeding" while the file stays infected ends here.
  if (scan->cures >= kMaxCurePasses) {
    area.rflags |= ScanResultFlags::kDisinfectFailed;
    return InfectedOutcome::kEndObject;
  }
  KeptOriginal kept;
  // A handle supplied by the host is used as it is: no copy is kept, and the mode is not changed.
  if (object->open_handle == nullptr) {
    // Not a byte of the file changes before its whole original is kept beside it.
    if (!KeepOriginal(object, scan, &kept)) {
      area.rflags |= ScanResultFlags::kDisinfectFailed;
      return InfectedOutcome::kEndObject;
    }
    CloseObjectFile(engine, object);
    // The permission has to change before the reopen, which asks for write access.
    HostSetAttributes(ObjectPath(object), object->file_mode | kWritableBits);
    object->write_enabled = 1;
    // Nothing has been written yet, so the copy is removed rather than restored. Scanning goes on
    // if the file can at least be opened read-only again.
    if (!ReopenObjectFile(engine, object, scan, true)) {
      (void)kept.RemoveCopy();
      object->result |= ScanResultFlags::kCannotOpen | ScanResultFlags::kDisinfectFailed;
      if (!ReopenObjectFile(engine, object, scan, false)) return InfectedOutcome::kEndObject;
      return InfectedOutcome::kContinue;
    }
  }
  const int cure = CureFileRecord(engine, record);
  // This also covers answer 2: the original is back in place before any deletion is carried out.
  if (cure != 1) PutOriginalBack(engine, object, scan, &kept);
  switch (cure) {
    case 1:
      ++scan->cures;
      if (!EndKeptCure(engine, object, scan, &kept)) {
        // CureFileRecord has already set kDisinfected, which no longer holds once the original was
        // put back.
        area.rflags &= ~ScanResultFlags::kDisinfected;
        area.rflags |= ScanResultFlags::kDisinfectFailed;
        return InfectedOutcome::kEndObject;
      }
      // These two flags are cleared before the merge, so that this step does not carry them into
      // the result of a cured object. The rescan then looks for a further infection unless a stop
      // was requested.
      area.rflags &= ~(ScanResultFlags::kSuspicious | ScanResultFlags::kWarning);
      object->result |= area.rflags;
      HostMessage(kMsgDisinfected, object);
      return engine->stop != 0 ? InfectedOutcome::kEndObject : InfectedOutcome::kRescan;
    case 2:
      return InfectedOutcome::kEndObject;
    default:
      area.rflags |= ScanResultFlags::kDisinfectFailed;
      return InfectedOutcome::kEndObject;
  }
}

// False means that no cure was attempted, because the host owns the handle or the extractor has no
// cure entry. True covers failed attempts too; the outcome is then in the flags.
bool CureArchive(ScanEngine* engine, ScanObject* object, FileScan* scan, ObjectModule* extractor) {
  if (object->open_handle != nullptr || extractor == nullptr || extractor->cure_entry == nullptr) {
    return false;
  }
  EngineWorkArea& area = engine->work_area;
  KeptOriginal kept;
  const bool kept_whole = KeepOriginal(object, scan, &kept);
  bool writable = false;
  if (kept_whole) {
    CloseObjectFile(engine, object);
    HostSetAttributes(ObjectPath(object), object->file_mode | kWritableBits);
    object->write_enabled = 1;
    writable = ReopenObjectFile(engine, object, scan, true);
    if (!writable) {
      (void)kept.RemoveCopy();
      area.rflags |= ScanResultFlags::kCannotOpen;
      (void)ReopenObjectFile(engine, object, scan, false);
    }
  }
  std::int32_t answer = kCureNotCallable;
  if (writable) {
    std::uint32_t length = CachedFileSize(area.object_handle);
    // A failed size query returns 0xFFFFFFFF, which must not become the length, so the earlier
    // value stays.
    if (length != kCachedFileFailed) area.file_length = length;
    CachedFile* saved_p = area.p_handle;
    // The object's file takes this place only for the module call. The old handle is put back
    // before the file is closed below, so that no closed handle stays behind here.
    area.p_handle = area.object_handle;
    answer = CallModuleEntry(extractor, kModuleCure) & 0xFFFF;
    area.p_handle = saved_p;
    // An answer that asks for deletion also restores the original, so the host is asked with the
    // unmodified archive in place.
    if (answer != kCureCured) {
      PutOriginalBack(engine, object, scan, &kept);
    } else if (!EndKeptCure(engine, object, scan, &kept)) {
      // The cure was undone, so the answer is changed to make the code below report a failure.
      answer = kCureNotCallable;
    } else {
      (void)ReopenObjectFile(engine, object, scan, false);
    }
  }
  if (answer == kCureCured) {
    // Curing an entry inside an archive sets this flag in HandleInfectedFile; a cure of the whole
    // archive replaces that result.
    object->result &= ~ScanResultFlags::kDisinfectFailed;
    object->result |= ScanResultFlags::kDisinfected;
    HostMessage(kMsgDisinfected, object);
  } else if (answer == kCureAskDelete) {
    // The archive is deleted only when the host agreed to delete it.
    if (HostAgreesToDelete(object)) {
      area.rflags |= ScanResultFlags::kDeleteAgreed;
      object->result |= ScanResultFlags::kDeleteRequested;
    }
  } else {
    object->result |= ScanResultFlags::kDisinfectFailed;
    HostMessage(kMsgCureFailed, object);
  }
  return true;
}

void DeleteObjectFile(ScanEngine* engine, ScanObject* object, const FileScan* scan) {
  (void)engine;
  if (object->packer_nesting > 0) {
    object->result |= ScanResultFlags::kReported;
    return;
  }
  if (object->archive_nesting > 0) {
    // An entry cannot be removed through this path, so its request is dropped unless the mode asks
    // to keep it.
    if ((object->mode & ScanModeFlags::kKeepArchiveDeletes) == 0) {
      object->result &= ~ScanResultFlags::kDeleteRequested;
    }
    return;
  }
  // A handle the host opened is the host's: nothing is deleted through it.
  if (object->open_handle != nullptr || scan == nullptr || !scan->opened_by_path) return;
  const char* path = ObjectPath(object);
  // Only the file that was scanned is deleted, never whatever the path names by now. (A memory
  // file of the engine has no inode; its registered name cannot be taken over.)
  struct stat st {};
  if (scan->has_identity) {
    // lstat does not follow a symbolic link, so a link now at this path fails the regular-file
    // test. Device and inode must both match, since an inode number is unique only within its
    // device.
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_dev) != scan->device ||
        static_cast<std::uint64_t>(st.st_ino) != scan->inode) {
      return;
    }
  } else if (lstat(path, &st) == 0) {
    // Without a recorded identity, a name that exists on disk cannot be matched to the scanned
    // file, so it is left alone.
    return;
  }
  bool deleted = HostFileDelete(path) != 0;
  if (!deleted) {
    // The mode is changed only after a first delete failed, and the delete is tried once more.
    // kDeleted and the message follow only when one of the two succeeded.
    HostSetAttributes(path, object->file_mode | kWritableBits);
    deleted = HostFileDelete(path) != 0;
  }
  if (deleted) {
    object->result |= ScanResultFlags::kDeleted;
    HostMessage(kMsgDeleted, object);
  }
}
