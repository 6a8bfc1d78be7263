// TezUpdater: installs new antiviral bases from a folder, an archive or an ftp/http address.
#include <string>
#include <vector>

#include "updater/command_line.h"
#include "updater/updater_run.h"

int main(int argc, char** argv) {
  // The run works on copies: a password of an address leaves the process's own arguments at once.
  std::vector<std::string> copies(argv, argv + argc);
  HideAddressPasswords(argc, argv);
  std::vector<const char*> args;
  for (const std::string& copy : copies) args.push_back(copy.c_str());
  args.push_back(nullptr);
  return UpdaterMain(argc, args.data());
}
