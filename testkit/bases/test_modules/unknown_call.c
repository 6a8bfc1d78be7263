/* Calls a function that no module and no engine service defines. */
extern int NoSuchService(int value);

int decode(void) { return NoSuchService(1); }
