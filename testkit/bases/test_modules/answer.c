/* Answers what the test put into an exported variable. */
extern int TestAnswer;
extern int TestCalls;

int decode(void) {
  ++TestCalls;
  return TestAnswer;
}

int cure(void) { return TestAnswer + 100; }
