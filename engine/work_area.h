// EngineWorkArea: the fixed-layout area that base records address by offset and base code by name.
#pragma once

#include <cstddef>
#include <cstdint>

struct CachedFile;
struct ScanObject;
struct ScanEngine;
class PointerArray;

constexpr std::size_t kWorkAreaSize = 38969;
constexpr std::size_t kFullNameSize = 512;
constexpr std::size_t kZipNameSize = 512;

#pragma pack(push, 1)
// Every field is little-endian; pointers are 32 bits. The comment names the exported symbol.
struct EngineWorkArea {
  std::uint8_t header[1024];      // _Header: a file's first 64 bytes, then the base code's
  std::uint8_t page_a[1024];      // _Page_A
  std::uint8_t page_b[1024];      // _Page_B
  std::uint8_t page_e[2048];      // _Page_E
  std::uint8_t page_c[32768];     // _Page_C: also the window of the whole-file pass
  std::uint8_t disk;              // _Disk
  std::uint8_t drive;             // _Drive
  std::uint16_t object_type;      // _Object_Type
  std::uint8_t sub_type;          // _Sub_Type: 255 at the start of each entry
  char full_name[kFullNameSize];  // _Full_Name
  char* name;                     // _Name: the name part of full_name
  char* ext;                      // _Ext: the last '.' of name, or its terminating zero
  CachedFile* object_handle;      // the object being read
  std::uint32_t file_length;      // _File_Length
  std::uint32_t rflags;           // _RFlags: ScanResultFlags of the current entry
  ScanObject* scan_object;        // the object being processed
  ScanEngine* area_owner;         // _Area_Owner: first argument of every engine service
  std::uint32_t p_n;              // _P_N: 0 while asked to recognise, 1 while unpacking
  CachedFile* p_handle;           // read by __P_Read and __P_Seek
  CachedFile* v_handle;           // used by __V_Read, __V_Write, __V_Seek
  PointerArray* save_stack;       // blocks saved with __S_Save
  std::uint8_t unused_38449[2];
  char zip_name[kZipNameSize];  // _Zip_Name
  std::uint16_t disk_max_cx;    // _Disk_Max_CX
  std::uint8_t disk_max_dh;     // _Disk_Max_DH
  std::uint16_t aflags;         // _AFlags: kept across a nested object
  std::uint8_t unused_38968;
};
#pragma pack(pop)

static_assert(sizeof(EngineWorkArea) == kWorkAreaSize);
static_assert(offsetof(EngineWorkArea, header) == 0);
static_assert(offsetof(EngineWorkArea, page_a) == 1024);
static_assert(offsetof(EngineWorkArea, page_b) == 2048);
static_assert(offsetof(EngineWorkArea, page_e) == 3072);
static_assert(offsetof(EngineWorkArea, page_c) == 5120);
static_assert(offsetof(EngineWorkArea, disk) == 37888);
static_assert(offsetof(EngineWorkArea, drive) == 37889);
static_assert(offsetof(EngineWorkArea, object_type) == 37890);
static_assert(offsetof(EngineWorkArea, sub_type) == 37892);
static_assert(offsetof(EngineWorkArea, full_name) == 37893);
static_assert(offsetof(EngineWorkArea, name) == 38405);
static_assert(offsetof(EngineWorkArea, ext) == 38409);
static_assert(offsetof(EngineWorkArea, object_handle) == 38413);
static_assert(offsetof(EngineWorkArea, file_length) == 38417);
static_assert(offsetof(EngineWorkArea, rflags) == 38421);
static_assert(offsetof(EngineWorkArea, scan_object) == 38425);
static_assert(offsetof(EngineWorkArea, area_owner) == 38429);
static_assert(offsetof(EngineWorkArea, p_n) == 38433);
static_assert(offsetof(EngineWorkArea, p_handle) == 38437);
static_assert(offsetof(EngineWorkArea, v_handle) == 38441);
static_assert(offsetof(EngineWorkArea, save_stack) == 38445);
static_assert(offsetof(EngineWorkArea, unused_38449) == 38449);
static_assert(offsetof(EngineWorkArea, zip_name) == 38451);
static_assert(offsetof(EngineWorkArea, disk_max_cx) == 38963);
static_assert(offsetof(EngineWorkArea, disk_max_dh) == 38965);
static_assert(offsetof(EngineWorkArea, aflags) == 38966);
static_assert(offsetof(EngineWorkArea, unused_38968) == 38968);
