/* A module of the benchmark base. The generator gives each copy its own public by rewriting the
   digits of Bf0000. */
static unsigned char table[256] = {1, 2, 3, 4, 5, 6, 7, 8};
static int scratch[32];

int Bf0000(int x) { return table[x & 255] + x; }

int decode(void) {
  scratch[1]++;
  return (Bf0000(scratch[1]) & 1) != 0 ? 2 : 0;
}

int cure(void) { return 4; }
