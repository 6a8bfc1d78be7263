/* Declares a common block and a function that writes it. */
int SharedCounter[8];

int BumpShared(void) {
  SharedCounter[7] += 5;
  return SharedCounter[7];
}
