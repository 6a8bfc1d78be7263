/* A sample code-analyser module: it finds nothing suspicious (answer 0). */
int decode(void) { return 0; }
