/* Static data, uninitialised data and references to the module's own sections. */
static int table[4] = {10, 20, 30, 40};
static int scratch[64];
static const char* const words[] = {"alpha", "beta", "gamma"};

static int Add(int a, int b) { return a + b; }
static int (*volatile add_function)(int, int) = Add;

int DataLength(void) {
  int n = 0;
  const char* w = words[2];
  while (w[n] != 0) ++n;
  return n;
}

int decode(void) {
  int sum = 0;
  for (int i = 0; i < 4; ++i) sum = add_function(sum, table[i]);
  scratch[63] += 1;
  return sum + scratch[63] * 1000 + DataLength() * 100000;
}

int cure(void) { return 3; }
