// linkprobe: tells by its exit status whether a TCP connection can be made within a timeout.
#include "tools/linkprobe/probe_run.h"

int main(int argc, char** argv) { return LinkprobeMain(argc, argv); }
