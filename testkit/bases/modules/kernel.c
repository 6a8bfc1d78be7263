/* The kernel module of the sample bases: the seven kernel procedures that the engine looks up
   after every load. Freestanding: it reaches the engine only through the exported names. */
extern unsigned char Sub_Type;

static int SameText(const char* a, const char* b) {
  while (*a != 0 && (*a | 0x20) == *b) {
    ++a;
    ++b;
  }
  return *a == 0 && *b == 0;
}

int DoStdJump(unsigned char* buffer, unsigned char a, unsigned short b, unsigned short c,
              unsigned short d) {
  (void)buffer;
  (void)b;
  (void)c;
  (void)d;
  return a == 0xFF ? 1 : 0;
}

/* Bit 0: a program in the strict sense; any non-zero low half: worth scanning as a program. */
int IsProgram(const unsigned char* area, const char* ext) {
  if (area[0] == 'M' && area[1] == 'Z') return 3;
  if (area[0] == 'Z' && area[1] == 'M') return 3;
  if (area[0] == 0x7F && area[1] == 'E' && area[2] == 'L' && area[3] == 'F') return 3;
  if (ext != 0 && (SameText(ext, ".com") || SameText(ext, ".exe") || SameText(ext, ".sys"))) {
    return 1;
  }
  if (ext != 0 && SameText(ext, ".txt")) return 2;
  return 0;
}

/* Every object has one entry: the start of the file. */
int GetFirstEntry(void) {
  Sub_Type = 1;
  return 1;
}

int GetNextEntry(void) { return 0; }

int CureStdFile(unsigned char method, unsigned short v1, unsigned short v2, unsigned short v3,
                unsigned short v4, unsigned short v5) {
  (void)v1;
  (void)v2;
  (void)v3;
  (void)v4;
  (void)v5;
  return method == 0 ? 5 : 0;
}

int CureStdSector(unsigned char method, unsigned short v1, unsigned short v2, unsigned char v3) {
  (void)method;
  (void)v1;
  (void)v2;
  (void)v3;
  return 0;
}

int GetArchOffs(void) { return -1; }
