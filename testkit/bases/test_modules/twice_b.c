/* Defines the same public as twice_a. */
int Twice(void) { return 2; }
