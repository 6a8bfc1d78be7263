/* A file record's module of the object-processing tests: detects always and answers the cure with
   what the test put into ProcCureAnswer. */
extern int ProcCureAnswer;
extern int ProcCureCalls;

int decode(void) { return 1; }

int cure(void) {
  ++ProcCureCalls;
  return ProcCureAnswer;
}
