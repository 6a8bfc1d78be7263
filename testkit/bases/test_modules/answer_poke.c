/* Answers as "answer" does, after changing bytes of the work area that first tests look at (base
   code may change the work area while its records are being matched). */
extern unsigned char Header[];
extern unsigned char Page_A[];
extern int TestAnswer;
extern int TestCalls;

int decode(void) {
  ++TestCalls;
  Header[TestCalls % 4] += 1;
  Page_A[TestCalls % 2] += 1;
  return TestAnswer;
}

int cure(void) { return TestAnswer + 100; }
