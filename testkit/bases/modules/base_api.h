/* The names that the engine exports to base code: work-area fields and services. The compiler
   puts a '_' before every C name, so `Header` is the engine's `_Header` and `_Read` its
   `__Read`. Every service takes the engine (the value of Area_Owner) first, except Printf,
   Check_Sum, New, Delete, Get_Sector_Image, Peek and Poke. Only these names are available to a
   module: it has no C library. */
#ifndef VX_BASE_API_H
#define VX_BASE_API_H

#ifndef VX_BASIC_TYPES
#define VX_BASIC_TYPES
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
#endif

/* Work-area fields. */
extern u8 Header[1024];
extern u8 Page_A[1024];
extern u8 Page_B[1024];
extern u8 Page_E[2048];
extern u8 Page_C[32768];
extern u8 Disk;
extern u8 Drive;
extern u16 Object_Type;
extern u8 Sub_Type;
extern char Full_Name[512];
extern char* Name;
extern char* Ext;
extern u32 File_Length;
extern u32 RFlags;
extern void* Area_Owner;
extern u32 P_N;
extern char Zip_Name[512];
extern u16 Disk_Max_CX;
extern u8 Disk_Max_DH;
extern u16 AFlags;

/* Offset of the P handle in the work area (a field without an exported name). */
#define VX_P_HANDLE_OFFSET 38437

/* Services. */
int Printf(const char* format, ...);
u32 Check_Sum(const void* data, u32 count);
u32 _Read(void* engine, void* buffer, u32 count);
u32 _Write(void* engine, const void* data, u32 count);
u32 _Seek(void* engine, u32 position);
u32 _LSeek(void* engine, int distance, int method);
u32 _Ch_Size(void* engine, u32 size);
int _Read_13(void* engine, int drive, u16 cx, int head, u16 count, void* buffer);
int _Write_13(void* engine, int drive, u16 cx, int head, u16 count, void* buffer);
int _Read_25(void* engine, int drive, u32 first_sector, u16 count, void* buffer);
int _Write_26(void* engine, int drive, u32 first_sector, u16 count, void* buffer);
u32 _P_Read(void* engine, void* buffer, u16 count);
u32 _P_Seek(void* engine, int distance, int method);
u32 _V_Read(void* engine, void* buffer, u16 count);
u32 _V_Write(void* engine, const void* data, u16 count);
u32 _V_Seek(void* engine, int distance, int method);
int _CheckExt(void* engine);
int _Rotate(void* engine, int flag);
void* Get_Sector_Image(int kind);

/* Result bits of RFlags. */
#define VX_RF_CORRUPTED 0x20u
#define VX_RF_ENCRYPTED 0x400u
#define VX_RF_PASSWORD 0x800u
#define VX_RF_DISK_FULL 0x4000u
#define VX_RF_IO_ERROR 0x8000u

/* Object types. */
#define VX_OBJECT_FILE 0
#define VX_OBJECT_MBR 17
#define VX_OBJECT_BOOT 18

/* Answers of unpackers and extractors. */
#define VX_DONE 0
#define VX_NOT_MINE 1
#define VX_NO_MORE 2
#define VX_DISK_FULL 3

/* Cure answers. */
#define VX_CURED 3
#define VX_ASK_DELETE 5

static inline u16 VxGet16(const u8* p) { return (u16)(p[0] | (p[1] << 8)); }
static inline u32 VxGet32(const u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

/* Byte loops written out: the compiler must not turn them into calls of memcpy or memset. */
static inline void VxCopy(void* to, const void* from, u32 count) {
  volatile u8* d = (volatile u8*)to;
  const u8* s = (const u8*)from;
  while (count-- != 0) *d++ = *s++;
}
static inline void VxZero(void* to, u32 count) {
  volatile u8* d = (volatile u8*)to;
  while (count-- != 0) *d++ = 0;
}

#endif
