// TezTuner: the text-window editor of scan profiles.
#include "tuner/tuner_run.h"

int main(int argc, char** argv) { return TunerMain(argc, argv); }
