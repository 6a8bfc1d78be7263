// TezInstaller: installs, checks, lists and removes signed packages.
#include <cstdio>

#include "installer/installer_run.h"
#include "installer/run_state.h"

int main(int argc, char** argv) {
  // The console is unbuffered, so that questions appear before their answers are read.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  CurrentRunState().own_executable = "/proc/self/exe";
  return InstallerMain(argc, argv);
}
