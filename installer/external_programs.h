// External programs of the installer and the base updater: archivers, wget, chkconfig and the
// programs a package names. Programs are started directly with their argument list, never
// through a shell, and are found by an absolute path or along PATH only, never in the working
// folder.
#pragma once

#include <string>
#include <vector>

// Starts the program `path` with the argument list `argv` (argv[0] included) and the environment
// of the process plus `extra_environment` ("NAME=value" texts), the child's file-creation mask
// 077, and waits for it. Returns 0 when it ended with status 0, else -1 with errno EIO (also when
// it could not be started: the child then ends with status 1).
[[nodiscard]] int RunExternalArgv(const char* path, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra_environment = {});

// RunExternalArgv with the argument list `path`, `argument1`, `argument2` (null arguments left
// out).
[[nodiscard]] int RunExternal(const char* path, const char* argument1, const char* argument2);

// The program to start for `name`: an absolute name when it exists, else the name found along
// PATH ("" when neither).
[[nodiscard]] std::string FindProgram(const char* name);

// RunExternal with FindProgram(`name`); when the program is not found, "I cannot find %s\n" is
// reported and the result is 0.
int RunProgram(const char* name, const char* argument1, const char* argument2);

// An argument that names a file and could be read as an option (it begins with "-") gets "./"
// before it.
[[nodiscard]] std::string FileArgument(const std::string& name);
