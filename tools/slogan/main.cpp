// slogan: a summary of the service's report logs, rendered through a text template.
#include <ctime>

#include "tools/slogan/slogan_run.h"

int main(int argc, char** argv) { return SloganMain(argc, argv, std::time(nullptr)); }
