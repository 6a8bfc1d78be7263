/*
 * Pairs each exported name with either an offset into the engine's work area or the address of a
 * service function, and adds every pair to the engine's symbol table. Offsets become addresses
 * only during registration, so field symbols point into the work area of the one engine passed in,
 * while service symbols are the same for any engine. Nothing here is kept between calls.
 */
#include "engine/engine_exports.h"

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "engine/engine_services.h"
#include "engine/symbol_table.h"

namespace {

struct Export {
  const char* name;
  std::size_t offset;  // in the work area, when `address` is null
  void* address;       // a service
};

// A work-area field.
constexpr Export Field(const char* name, std::size_t offset) { return {name, offset, nullptr}; }

// A service; its address taken as base code sees it.
template <typename Function>
Export Service(const char* name, Function* function) {
  // The cast turns a function pointer into a data pointer, so the table relies on a platform where
  // the two are interchangeable, as POSIX requires.
  return {name, 0, reinterpret_cast<void*>(function)};
}

}  // namespace

bool RegisterEngineExports(ScanEngine* engine) {
  const Export kExports[] = {
      Field("_Header", offsetof(EngineWorkArea, header)),
      Field("_Page_C", offsetof(EngineWorkArea, page_c)),
      Field("_Page_A", offsetof(EngineWorkArea, page_a)),
      Field("_Page_B", offsetof(EngineWorkArea, page_b)),
      Field("_Page_E", offsetof(EngineWorkArea, page_e)),
      Field("_Full_Name", offsetof(EngineWorkArea, full_name)),
      Field("_Name", offsetof(EngineWorkArea, name)),
      Field("_Ext", offsetof(EngineWorkArea, ext)),
      Field("_Zip_Name", offsetof(EngineWorkArea, zip_name)),
      Field("_Object_Type", offsetof(EngineWorkArea, object_type)),
      Field("_Sub_Type", offsetof(EngineWorkArea, sub_type)),
      Field("_Disk", offsetof(EngineWorkArea, disk)),
      Field("_Drive", offsetof(EngineWorkArea, drive)),
      Field("_RFlags", offsetof(EngineWorkArea, rflags)),
      Field("_File_Length", offsetof(EngineWorkArea, file_length)),
      Field("_Area_Owner", offsetof(EngineWorkArea, area_owner)),
      Service("_Printf", &ServicePrintf),
      Service("_Check_Sum", &ServiceCheckSum),
      Service("__DoJump", &ServiceDoJump),
      Service("__Read", &ServiceRead),
      Service("__Write", &ServiceWrite),
      Service("__Seek", &ServiceSeek),
      Service("__LSeek", &ServiceLSeek),
      Service("__Ch_Size", &ServiceChSize),
      Service("__Read_13", &ServiceRead13),
      Service("__Write_13", &ServiceWrite13),
      Service("__Read_25", &ServiceRead25),
      Service("__Write_26", &ServiceWrite26),
      Service("__Copy_P_File", &ServiceCopyPFile),
      Service("__P_Read", &ServicePRead),
      Service("__P_Seek", &ServicePSeek),
      Service("__V_Read", &ServiceVRead),
      Service("__V_Write", &ServiceVWrite),
      Service("__V_Seek", &ServiceVSeek),
      Service("__S_Save", &ServiceSSave),
      Service("__S_Load", &ServiceSLoad),
      Service("__CheckExt", &ServiceCheckExt),
      Service("__Rotate", &ServiceRotate),
      Service("__NextVolume", &ServiceNextVolume),
      Service("_New", &ServiceNew),
      Service("_Delete", &ServiceDelete),
      Field("_P_N", offsetof(EngineWorkArea, p_n)),
      Field("_AFlags", offsetof(EngineWorkArea, aflags)),
      Field("_Disk_Max_CX", offsetof(EngineWorkArea, disk_max_cx)),
      Field("_Disk_Max_DH", offsetof(EngineWorkArea, disk_max_dh)),
      Service("_Get_Sector_Image", &ServiceGetSectorImage),
      Service("_Peek", &ServicePeek),
      Service("_Poke", &ServicePoke),
      Service("_SavePages", &ServiceSavePages),
  };
  // A byte pointer, so that the offsets from offsetof are added in bytes and not in units of the
  // structure.
  auto* area = reinterpret_cast<std::uint8_t*>(&engine->work_area);
  bool ok = true;
  for (const Export& e : kExports) {
    // For "_Header" the address is null, so the value is the start of the work area plus the
    // offset of header. Such a symbol stays valid only while the engine stays at the same place in
    // memory.
    void* value = e.address != nullptr ? e.address : area + e.offset;
    // A failed entry does not end the loop: the remaining names are still registered and the
    // failure shows only in the result.
    if (AddSymbol(&engine->symbols, e.name, value, nullptr, 0) == nullptr) ok = false;
  }
  return ok;
}
