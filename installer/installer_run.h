// The TezInstaller program: start-up, the command line, the home folder, the report, the one action
// (or the installation of a package appended to the executable), the end of the run and the
// after-install programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ParseInstallerArguments results.
constexpr int kArgumentsRun = 0;
constexpr int kArgumentsHelp = 1;     // the usage was asked
constexpr int kArgumentsVersion = 2;  // the version was asked

// Reads the options and names of `args` (without the program's own word) into the run records.
// Names before an operation option are packages (collected in `packages`), names after one are
// products. Returns kArgumentsRun, kArgumentsHelp or kArgumentsVersion.
[[nodiscard]] int ParseInstallerArguments(const std::vector<std::string>& args,
                                          std::vector<std::string>* packages);

// The size of an ELF executable as its headers give it (the end of its section header table or of
// its last segment, whichever is later); 0 when `fd` holds no readable 32-bit ELF header.
[[nodiscard]] std::uint64_t ElfImageSize(int fd);

// The whole run; returns the exit status.
[[nodiscard]] int InstallerMain(int argc, char** argv);
