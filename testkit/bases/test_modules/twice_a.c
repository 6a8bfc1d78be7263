/* Defines a public that another module defines too. */
int Twice(void) { return 1; }
