// The mail filter's log: one formatted line per call, to syslog (identity "tezkeeper") or appended
// to a file whose name is a strftime pattern, opened and closed for every line so that several
// filter processes can share it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

// Where the log goes; fixed when the configuration is loaded.
struct LogSettings {
  bool use_syslog = false;
  std::string file_pattern;  // strftime pattern of the log file's name
};

// The longest log line, its line feed included, plus the NUL.
constexpr std::size_t kLogLineSize = 500;

// Takes the log's way and file pattern.
void SetLogSettings(const LogSettings& settings);

// With syslog in use: opens it with the identity "tezkeeper", LOG_PID | LOG_NDELAY and `facility`,
// and has it closed at exit.
void OpenSyslog(int facility);
// With syslog in use: closes it.
void CloseSyslog();

// Formats "%H:%M:%S %d/%m/%y [pid] message\n" into `out` (at most size - 1 characters; the message
// itself at most 499). A line cut short still ends with its line feed. Returns the line's length.
std::size_t FormatLogLine(char* out, std::size_t size, const char* format, std::va_list args);
// Writes one line at level LOG_INFO (or LOG_ERR) to syslog, or to the log file.
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends `text` to the log file (O_APPEND | O_NOFOLLOW, mode 0640, one write). When the file
// cannot be opened, "Can't open log file : <reason>" goes to standard output and the text is lost.
void AppendLogFile(const char* text);
// The log file's name: `pattern` expanded by strftime with `when` in local time (at most 4095
// characters; the true year).
std::string LogFileName(const std::string& pattern, std::time_t when);
// `value` with control bytes (and DEL) written as "\xNN", for values from mail put into the log.
std::string EscapeLogValue(std::string_view value);
