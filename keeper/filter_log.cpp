/*
 * Formats log lines and sends them to syslog or a file. LogInfo and LogError hand their arguments
 * to LogLine, which builds the line in a fixed buffer and picks the way by the settings shared
 * across the process. SetLogSettings has to run before OpenSyslog, which does nothing unless
 * syslog is already chosen.
 */
#include "keeper/filter_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

// Built at first use, so a line logged during static initialisation still finds valid settings.
LogSettings& Settings() {
  static LogSettings settings;
  return settings;
}

void CloseSyslogAtExit() { closelog(); }

void LogLine(int level, const char* format, std::va_list args) {
  char line[kLogLineSize];
  FormatLogLine(line, sizeof line, format, args);
  if (Settings().use_syslog) {
    // The line is data, never a format: it holds values taken from mail.
    syslog(level, "%s", line);
  } else {
    AppendLogFile(line);
  }
}

}  // namespace

void SetLogSettings(const LogSettings& settings) { Settings() = settings; }

void OpenSyslog(int facility) {
  if (!Settings().use_syslog) return;
  openlog("tezkeeper", LOG_PID | LOG_NDELAY, facility);
  // Keeps repeated calls from stacking exit handlers; if atexit fails, the flag stays false and
  // the next call tries again.
  static bool registered = false;
  if (!registered) registered = std::atexit(CloseSyslogAtExit) == 0;
}

void CloseSyslog() {
  if (Settings().use_syslog) closelog();
}

std::size_t FormatLogLine(char* out, std::size_t size, const char* format, std::va_list args) {
  if (size == 0) return 0;
  char message[kLogLineSize];
  std::va_list copy;
  // Formatting uses up a va_list, so a copy is used and the caller's stays fresh.
  va_copy(copy, args);
  std::vsnprintf(message, sizeof message, format, copy);
  va_end(copy);
  char when[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(when, sizeof when, "%H:%M:%S %d/%m/%y", &local);
  }
  int n = std::snprintf(out, size, "%s [%d] %s\n", when, static_cast<int>(getpid()), message);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  std::size_t length = static_cast<std::size_t>(n);
  // A line cut short keeps its line feed, so the next line does not run on from it.
  if (length >= size) {
    // snprintf returns the length the full line would have had. With size 500 the length becomes
    // 499, the line feed goes to index 498 and the NUL stays at 499.
    length = size - 1;
    if (length > 0) out[length - 1] = '\n';
  }
  return length;
}

void LogInfo(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  LogLine(LOG_INFO, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  LogLine(LOG_ERR, format, args);
  va_end(args);
}

std::string LogFileName(const std::string& pattern, std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return pattern;
  char name[4096];
  const std::size_t n = std::strftime(name, sizeof name, pattern.c_str(), &local);
  // strftime returns 0 when the name does not fit, so the pattern itself then serves as the name.
  if (n == 0 && !pattern.empty()) return pattern;
  return std::string(name, n);
}

void AppendLogFile(const char* text) {
  // The name is worked out anew for each line, so a pattern with %d moves to another file at
  // midnight.
  const std::string name = LogFileName(Settings().file_pattern, std::time(nullptr));
  UniqueFd fd(::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!fd.Valid()) {
    std::printf("Can't open log file : %s", std::strerror(errno));
    std::fflush(stdout);
    return;
  }
  // One write per line: concurrent filters append whole lines.
  (void)WriteAll(fd.Get(), text, std::strlen(text));
}

std::string EscapeLogValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes
    // without this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}
