#include "engine/sector_object.h"

#include <cstring>

#include "engine/curing.h"
#include "engine/engine.h"
#include "engine/host_disk.h"
#include "engine/host_memory.h"
#include "engine/host_runtime.h"
#include "engine/record_match.h"

namespace {

constexpr std::uint32_t kSectorLength = 512;
// The memory image a host may fill: conventional memory and the high area (1 MB + 64 KB).
constexpr std::uint32_t kMemoryImageSize = 1114112;
// Successful cures of one sector after which no further pass is restarted.
constexpr std::uint32_t kMaxSectorCures = 2;
constexpr std::int32_t kAnswerSkip = 17;
constexpr std::uint32_t kSuspicionOrWarning =
    ScanResultFlags::kSuspicious | ScanResultFlags::kWarning;

// What the entry does after the action on a detection.
enum class AfterAction { kGoOn, kRestartPass, kVerifyPass };

// The name, extension and length of a sector or memory object.
void NameObject(EngineWorkArea& area, std::uint32_t length) {
  area.name = area.full_name;
  area.ext = area.full_name + strnlen(area.full_name, sizeof area.full_name - 1);
  area.file_length = length;
}

// Counts a successful cure or overwrite: a further pass is restarted while few enough cures were
// made; past that, a last pass only checks that the sector is clean now.
AfterAction CountCure(ScanEngine* engine, std::uint32_t* cures) {
  if (engine->stop != 0) return AfterAction::kGoOn;
  ++*cures;
  return *cures <= kMaxSectorCures ? AfterAction::kRestartPass : AfterAction::kVerifyPass;
}

// Overwrites the sector (a cure with deletion requested).
AfterAction OverwriteSector(ScanEngine* engine, ScanObject* object, const std::uint8_t* record,
                            std::uint32_t* cures) {
  EngineWorkArea& area = engine->work_area;
  area.rflags |= ScanResultFlags::kDeleteRequested;
  if (CureSectorRecord(engine, record) == 0) {
    area.rflags |= ScanResultFlags::kDisinfectFailed;
    return AfterAction::kGoOn;
  }
  area.rflags |= ScanResultFlags::kDeleted;
  HostMessage(kMsgDeleted, object);
  area.rflags &= ~kSuspicionOrWarning;
  object->result |= area.rflags;
  return CountCure(engine, cures);
}

// The action on a sector that a type-3 record matched.
AfterAction ActOnInfectedSector(ScanEngine* engine, ScanObject* object, const std::uint8_t* record,
                                std::uint32_t* cures) {
  EngineWorkArea& area = engine->work_area;
  const std::int32_t action = DecideAction(engine, object);
  if (action == kActionDisinfect) {
    if (CureSectorRecord(engine, record) == 0) {
      return OverwriteSector(engine, object, record, cures);
    }
    area.rflags &= ~kSuspicionOrWarning;
    object->result |= area.rflags;
    HostMessage(kMsgDisinfected, object);
    if (engine->stop != 0) return AfterAction::kGoOn;
    if (*cures < kMaxSectorCures) return CountCure(engine, cures);
    // The third successful cure of the same sector: it is overwritten instead.
    ++*cures;
    return OverwriteSector(engine, object, record, cures);
  }
  if (action == kActionDelete) return OverwriteSector(engine, object, record, cures);
  return AfterAction::kGoOn;
}

// Checks a sector after its last cure or overwrite: when a record still matches, the cure did not
// work, whatever the cure routine answered.
void VerifySector(ScanEngine* engine, ScanObject* object) {
  EngineWorkArea& area = engine->work_area;
  area.rflags = 0;
  if (engine->kernel.get_first_entry() == 0) return;
  BuildPrefixTables(&area);
  const char* virus_name = object->virus_name;
  const char* warning_name = object->warning_name;
  const std::uint8_t* record = MatchRecords(engine, 3);
  object->warning_name = warning_name;
  area.rflags &= ~ScanResultFlags::kWarning;
  if (record == nullptr) return;
  object->virus_name = virus_name;
  object->result &= ~(ScanResultFlags::kDisinfected | ScanResultFlags::kDeleted);
  object->result |= ScanResultFlags::kDisinfectFailed;
}

}  // namespace

std::int32_t ProcessSectorObject(ScanEngine* engine, ScanObject* object) {
  EngineWorkArea& area = engine->work_area;
  const std::uint32_t mode = object->mode;
  if (object->object_type == kObjectMasterBootRecord) {
    object->drive = object->disk;
    area.drive = object->disk;
  }
  std::uint16_t cx = 0;
  std::uint8_t dh = 0;
  const int known = GetDiskGeometry(object->disk, object->drive, &cx, &dh);
  area.disk_max_cx = cx;
  area.disk_max_dh = dh;
  if (known == 0) {
    object->result |= ScanResultFlags::kCannotOpen | ScanResultFlags::kNotScanned;
    return engine->stop;
  }
  if (HostMessage(kMsgBeforeObject, object->name) == kAnswerSkip) {
    object->result |= ScanResultFlags::kNotScanned;
    return engine->stop;
  }
  NameObject(area, kSectorLength);

  std::uint32_t cures = 0;
  bool reported = false;
  bool pass = true;
  while (pass && engine->stop == 0) {
    pass = false;
    std::uint32_t entry = 0;
    area.rflags = 0;
    if (engine->kernel.get_first_entry() == 0) break;
    for (;;) {
      object->result |= area.rflags;
      area.rflags = 0;
      if ((mode & ScanModeFlags::kGoOnAfterDetection) != 0) object->entry_index = entry;
      BuildPrefixTables(&area);
      const std::uint8_t* record = MatchRecords(engine, 3);
      if (record != nullptr) {
        const AfterAction next = ActOnInfectedSector(engine, object, record, &cures);
        if (next == AfterAction::kRestartPass) {
          pass = true;
          break;
        }
        if (next == AfterAction::kVerifyPass) {
          VerifySector(engine, object);
          area.rflags = 0;
          break;
        }
      } else if (CheckExemptions(engine) == 0) {
        object->result |= area.rflags;
        if ((mode & ScanModeFlags::kCodeAnalyser) != 0 &&
            ((mode & ScanModeFlags::kGoOnAfterDetection) != 0 ||
             (object->result & kSuspicionOrWarning) == 0)) {
          const std::uint8_t sub_type = area.sub_type;
          area.sub_type = 1;
          RunHeuristics(engine);
          area.sub_type = sub_type;
        }
        // The heuristic's finding counts for the messages below at once.
        const std::uint32_t now = object->result | area.rflags;
        if (!reported && (now & ScanResultFlags::kInfected) == 0) {
          if ((now & ScanResultFlags::kWarning) != 0 &&
              (mode & ScanModeFlags::kWarningsPerEntry) == 0) {
            HostMessage(kMsgWarningFound, object);
          }
          if ((now & kSuspicionOrWarning) == ScanResultFlags::kSuspicious) {
            HostMessage(kMsgSuspicionFound, object);
          }
        }
      }
      if ((mode & ScanModeFlags::kSendWorkArea) != 0) HostMessage(kMsgEntryExamined, &area);
      // Only the first entry point of a sector is examined unless every entry is reported.
      if ((mode & ScanModeFlags::kGoOnAfterDetection) == 0) break;
      object->entry_index = entry;
      object->result |= area.rflags;
      object->result &= ~ScanResultFlags::kReported;
      reported = true;
      if ((object->result & ScanResultFlags::kDisinfectFailed) != 0) {
        HostMessage(kMsgCureFailed, object);
      }
      HostMessage(kMsgObjectDone, object);
      if (engine->stop != 0) break;
      area.rflags = 0;
      if (engine->kernel.get_next_entry() == 0) break;
      ++entry;
    }
  }
  object->result |= area.rflags;
  area.rflags = 0;
  if (reported) object->result |= ScanResultFlags::kReported;
  return engine->stop;
}

std::int32_t ProcessMemoryObject(ScanEngine* engine, ScanObject* object) {
  EngineWorkArea& area = engine->work_area;
  HostMessage(kMsgBeforeObject, object->name);
  NameObject(area, 0);
  // The host fills the image when it has one; the Linux host has none, and without an image
  // nothing is matched.
  void* image = HostAlloc(kMemoryImageSize);
  if (image != nullptr) {
    std::memset(image, 0, kMemoryImageSize);
    (void)HostFillMemoryImage(image, kMemoryImageSize);
    HostFree(image);
  }
  return engine->stop;
}
