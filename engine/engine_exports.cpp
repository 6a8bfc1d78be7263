#include "engine/engine_exports.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/base_set.h"
#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/symbol_table.h"

namespace {

char g_printf_buffer[512];

struct Export {
  const char* name;
  std::size_t offset;  // in the work area, when `address` is null
  void* address;       // a service
};

void* ServiceAddress(std::int32_t (*function)(const char*, ...)) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

extern "C" __attribute__((force_align_arg_pointer)) std::int32_t EnginePrintf(const char* format,
                                                                              ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(g_printf_buffer, sizeof g_printf_buffer, format, args);
  va_end(args);
  if (n < 0) {
    g_printf_buffer[0] = '\0';
    n = 0;
  }
  std::int32_t length = static_cast<std::int32_t>(std::strlen(g_printf_buffer));
  HostMessage(kMsgPrintf, g_printf_buffer);
  return length;
}

bool RegisterEngineExports(ScanEngine* engine) {
  const Export kExports[] = {
      {"_Header", offsetof(EngineWorkArea, header), nullptr},
      {"_Page_C", offsetof(EngineWorkArea, page_c), nullptr},
      {"_Page_A", offsetof(EngineWorkArea, page_a), nullptr},
      {"_Page_B", offsetof(EngineWorkArea, page_b), nullptr},
      {"_Page_E", offsetof(EngineWorkArea, page_e), nullptr},
      {"_Full_Name", offsetof(EngineWorkArea, full_name), nullptr},
      {"_Name", offsetof(EngineWorkArea, name), nullptr},
      {"_Ext", offsetof(EngineWorkArea, ext), nullptr},
      {"_Zip_Name", offsetof(EngineWorkArea, zip_name), nullptr},
      {"_Object_Type", offsetof(EngineWorkArea, object_type), nullptr},
      {"_Sub_Type", offsetof(EngineWorkArea, sub_type), nullptr},
      {"_Disk", offsetof(EngineWorkArea, disk), nullptr},
      {"_Drive", offsetof(EngineWorkArea, drive), nullptr},
      {"_RFlags", offsetof(EngineWorkArea, rflags), nullptr},
      {"_File_Length", offsetof(EngineWorkArea, file_length), nullptr},
      {"_Area_Owner", offsetof(EngineWorkArea, area_owner), nullptr},
      // Services of base code.
      {"_Printf", 0, ServiceAddress(&EnginePrintf)},
      {"_Check_Sum", 0, reinterpret_cast<void*>(&EngineCheckSum)},
      {nullptr, 0, nullptr},  // the services of base code (engine_services.cpp)
      {"_P_N", offsetof(EngineWorkArea, p_n), nullptr},
      {"_AFlags", offsetof(EngineWorkArea, aflags), nullptr},
      {"_Disk_Max_CX", offsetof(EngineWorkArea, disk_max_cx), nullptr},
      {"_Disk_Max_DH", offsetof(EngineWorkArea, disk_max_dh), nullptr},
      {nullptr, 1, nullptr},  // the remaining services
  };
  auto* area = reinterpret_cast<std::uint8_t*>(&engine->work_area);
  bool ok = true;
  for (const Export& e : kExports) {
    if (e.name == nullptr) {
      if (!(e.offset == 0 ? RegisterServiceExports(engine) : RegisterLateServiceExports(engine))) {
        ok = false;
      }
      continue;
    }
    void* value = e.address != nullptr ? e.address : area + e.offset;
    if (AddSymbol(&engine->symbols, e.name, value, nullptr, 0) == nullptr) ok = false;
  }
  return ok;
}
