/* A sample extractor module: it recognises no object yet (answer 1: not mine). */
int decode(void) { return 1; }
