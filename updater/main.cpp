// TezUpdater: installs new antiviral bases from a folder, an archive or an ftp/http address.
#include "updater/updater_run.h"

int main(int argc, char** argv) { return UpdaterMain(argc, argv); }
