// A scripted stand-in for the engine call of the object walk and the sector passes: it records
// every object it is given and answers with the result bits scripted for its name.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/host_disk.h"
#include "engine/host_runtime.h"
#include "engine/scan_object.h"
#include "scandriver/object_walk.h"

namespace scripted_engine {

// One call as the stand-in saw it.
struct Call {
  std::string name;
  std::uint16_t type;
  std::uint32_t mode;
  std::uint32_t size;
  std::uint8_t disk;
  std::uint8_t drive;
  std::string drive_top;  // the DriveTable's current device during the call
  bool memory_files;      // HostConfig().use_memory_files during the call
  std::string opened;     // what the engine would open: the temporary path, else the name
  std::string data;       // the first bytes read through `opened` during the call
};

// The first bytes of the file `path` (relative to the working folder), or "" when it does not open.
inline std::string FirstBytes(const char* path) {
  std::string data;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return data;
  char buffer[64];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) data.assign(buffer, static_cast<std::size_t>(n));
  close(fd);
  return data;
}

struct Script {
  std::vector<Call> calls;
  std::map<std::string, std::uint32_t> results;  // by object name
  std::function<void(ScanObject&)> on_call;      // runs after the result is set
  std::int32_t answer = 0;                       // the stop flag returned
};

inline Script& Current() {
  static Script script;
  return script;
}

inline std::int32_t Process(ScanObject* object) {
  Script& script = Current();
  const char* top = DriveTableCurrent();
  const char* opened = object->temporary_path != nullptr ? object->temporary_path : object->name;
  script.calls.push_back(Call{object->name, object->object_type, object->mode, object->size,
                              object->disk, object->drive, top != nullptr ? top : "",
                              HostConfig().use_memory_files, opened, FirstBytes(opened)});
  auto found = script.results.find(object->name);
  if (found != script.results.end()) object->result |= found->second;
  if (script.on_call) script.on_call(*object);
  return script.answer;
}

// Installs the stand-in with an empty script; the destructor puts the real engine back.
class Scope {
 public:
  Scope() {
    Current() = Script{};
    CurrentObjectWalkSettings() = ObjectWalkSettings{};
    CurrentObjectWalkSettings().process = Process;
  }
  ~Scope() {
    CurrentObjectWalkSettings() = ObjectWalkSettings{};
    Current() = Script{};
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // The names of the calls, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& call : Current().calls) names.push_back(call.name);
    return names;
  }
};

}  // namespace scripted_engine
