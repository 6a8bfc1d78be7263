/* Declares the same common block and reads what the other module wrote. */
int SharedCounter[8];

int decode(void) { return SharedCounter[7]; }
