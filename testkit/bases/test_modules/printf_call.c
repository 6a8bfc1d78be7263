/* Calls an exported engine service with a format and two values. */
extern int Printf(const char* format, ...);

int decode(void) { return Printf("printf %d %s", 42, "ok"); }
