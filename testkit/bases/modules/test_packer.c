/* A sample unpacker module: it recognises no object yet (answer 1: not mine). */
int decode(void) { return 1; }

int cure(void) { return 4; }
