/* Extractor of the object-processing tests. An archive is "ARC1", padding up to 64 bytes, then
   entries: a name length byte, the name, a 32-bit little-endian data length and the data. The
   engine has read the first 64 bytes when it first calls the extractor, so the P file stands at
   the next entry on every call. ProcExtractorAnswer, when not 0, is answered instead. */
extern unsigned char Header[];
extern char Zip_Name[];
extern unsigned int P_N;
extern unsigned int RFlags;
extern void* Area_Owner;
extern int ProcExtractorAnswer;
extern int ProcExtractorCure;
extern unsigned int _P_Read(void* engine, void* buffer, unsigned short count);
extern unsigned int _P_Seek(void* engine, int distance, int method);
extern unsigned int _Write(void* engine, const void* data, unsigned int count);
extern int _CheckExt(void* engine);

static unsigned char buffer[2048];

int decode(void) {
  unsigned char length;
  unsigned int size;
  unsigned int n;
  /* Recognition looks at the header; while extracting, the header is that of the last entry
     scanned. */
  if (P_N == 0) return Header[0] == 'A' && Header[1] == 'R' && Header[2] == 'C' && Header[3] == '1' ? 0 : 1;
  if (ProcExtractorAnswer != 0) return ProcExtractorAnswer;
  for (;;) {
    if (_P_Read(Area_Owner, &length, 1) != 1) return 2;
    if (_P_Read(Area_Owner, Zip_Name, length) != length) return 2;
    Zip_Name[length] = 0;
    if (_P_Read(Area_Owner, &size, 4) != 4) return 2;
    if (Zip_Name[0] == '!') RFlags |= 0x800; /* a password-protected entry */
    if (_CheckExt(Area_Owner) != 0) break;
    _P_Seek(Area_Owner, (int)size, 1);
  }
  while (size != 0) {
    n = size < sizeof buffer ? size : sizeof buffer;
    if (_P_Read(Area_Owner, buffer, (unsigned short)n) != n) return 2;
    if (_Write(Area_Owner, buffer, n) != n) return 2;
    size -= n;
  }
  return 0;
}

int cure(void) { return ProcExtractorCure; }
