/* Unpacker of the object-processing tests. A packed file is "PKD1" followed by the image with
   every byte XORed with 0x5A. The image goes through the V file before it is written as the
   unpacked object. */
extern unsigned char Header[];
extern unsigned int P_N;
extern void* Area_Owner;
extern unsigned int _P_Read(void* engine, void* buffer, unsigned short count);
extern unsigned int _P_Seek(void* engine, int distance, int method);
extern unsigned int _V_Read(void* engine, void* buffer, unsigned short count);
extern unsigned int _V_Write(void* engine, const void* data, unsigned short count);
extern unsigned int _V_Seek(void* engine, int distance, int method);
extern unsigned int _Write(void* engine, const void* data, unsigned int count);

static unsigned char buffer[1024];

int decode(void) {
  unsigned int n;
  unsigned int i;
  if (P_N == 0) return Header[0] == 'P' && Header[1] == 'K' && Header[2] == 'D' && Header[3] == '1' ? 0 : 1;
  if (_P_Seek(Area_Owner, 4, 0) != 4) return 3;
  while ((n = _P_Read(Area_Owner, buffer, sizeof buffer)) != 0) {
    for (i = 0; i < n; ++i) buffer[i] ^= 0x5A;
    if (_V_Write(Area_Owner, buffer, (unsigned short)n) != n) return 2;
  }
  _V_Seek(Area_Owner, 0, 0);
  while ((n = _V_Read(Area_Owner, buffer, sizeof buffer)) != 0) {
    if (_Write(Area_Owner, buffer, n) != n) return 2;
  }
  return 0;
}
