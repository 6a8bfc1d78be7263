#include "installer/external_programs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "reporting/messages.h"
#include "support/paths.h"
#include "support/text_helpers.h"

extern char** environ;

namespace {

constexpr mode_t kChildUmask = 077;

}  // namespace

int RunExternalArgv(const char* path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extra_environment) {
  if (path == nullptr || argv.empty()) {
    errno = EIO;
    return -1;
  }
  // Everything the child needs is built before the fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& extra : extra_environment) {
      const std::size_t eq = extra.find('=');
      if (eq != std::string::npos && std::strncmp(*e, extra.c_str(), eq + 1) == 0) {
        replaced = true;
      }
    }
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& extra : extra_environment) env.push_back(const_cast<char*>(extra.c_str()));
  env.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Files the program makes are private: they hold what is being installed.
    umask(kChildUmask);
    execve(path, args.data(), env.data());
    _exit(1);
  }
  int status = 0;
  pid_t done;
  do {
    done = waitpid(child, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  errno = EIO;
  return -1;
}

int RunExternal(const char* path, const char* argument1, const char* argument2) {
  if (path == nullptr) {
    errno = EIO;
    return -1;
  }
  std::vector<std::string> argv{path};
  if (argument1 != nullptr) argv.emplace_back(argument1);
  if (argument2 != nullptr) argv.emplace_back(argument2);
  return RunExternalArgv(path, argv);
}

std::string FindProgram(const char* name) {
  if (name == nullptr || name[0] == '\0') return std::string();
  if (name[0] == '/') {
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode) ? std::string(name) : std::string();
  }
  HeapText found = FindInPath(name);
  return found ? std::string(found.get()) : std::string();
}

int RunProgram(const char* name, const char* argument1, const char* argument2) {
  const std::string path = FindProgram(name);
  if (path.empty()) {
    (void)ReportMessage(0, "I cannot find %s\n", EscapeControlChars(name).c_str());
    return 0;
  }
  return RunExternal(path.c_str(), argument1, argument2);
}

std::string FileArgument(const std::string& name) {
  return !name.empty() && name[0] == '-' ? "./" + name : name;
}
