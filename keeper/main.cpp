// tezkeeper: the mail filter that the mail transfer agent runs as a local mailer.
#include "keeper/keeper_run.h"

int main(int argc, char** argv) { return KeeperMain(argc, argv); }
