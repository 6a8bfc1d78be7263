// Object processing is not built yet: the entry points answer what an engine without it can.
#include "engine/engine.h"

namespace {

bool KnownObjectType(std::uint16_t type) {
  return type == kObjectFile || type == kObjectMasterBootRecord || type == kObjectBootSector ||
         type == kObjectMemory;
}

}  // namespace

extern "C" {

std::int32_t EngineProcessObject(ScanObject* object) {
  if (g_scan_engine == nullptr || object == nullptr) return 0;
  HostMessage(kMsgObjectBegins, object);
  if (!KnownObjectType(object->object_type)) {
    object->result |= ScanResultFlags::kUnknownType;
    return 1;
  }
  // Not available yet: the object is reported as not scanned, never as clean.
  object->result |= ScanResultFlags::kNotScanned;
  HostMessage(kMsgObjectDone, object);
  return g_scan_engine->stop;
}

std::int32_t EngineFindEntry(ScanObject* object, std::uint8_t /*sub_type_mask*/) {
  if (g_scan_engine == nullptr || object == nullptr) return 0;
  // Not available yet.
  object->result |= ScanResultFlags::kCannotOpen;
  return 1;
}

}  // extern "C"
