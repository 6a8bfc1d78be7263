/* A module whose only public is its detect entry. */
int jmp(void) { return 7; }
