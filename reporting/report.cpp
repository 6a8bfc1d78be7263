#include "reporting/report.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "support/config_search.h"
#include "support/fd_io.h"
#include "support/pointer_array.h"
#include "support/profile.h"
#include "support/prompts.h"
#include "support/trusted_file.h"
#include "support/unique_fd.h"
#include "support/written_file.h"

namespace {

constexpr std::size_t kReportTextSize = 512;
// LOG_DAEMON | LOG_INFO.
constexpr int kSysLogPriority = (3 << 3) | 6;

UniqueFd g_report_fd;
std::uint64_t g_size_limit = 0;  // 0: no limit
std::uint64_t g_size = 0;        // size at open plus what this process has written since
char g_line_end = ' ';
// Texts told before the report was opened (base loading comes first), written after its header.
std::vector<std::string> g_held_lines;
bool g_started = false;       // the report of this run was started (inherited by forked workers)
std::string g_report_path;    // the report file open, as its name was given
bool g_write_failed = false;  // a write to it failed in this run

bool ReportOn() { return (CurrentProfile().ReportFlags & kReportOn) != 0; }
bool SysLogOn() { return (CurrentProfile().ReportFlags & kReportSysLog) != 0; }

void SetLineEnd() {
  const Profile& profile = CurrentProfile();
  g_line_end = (profile.UseCR != 0 && (profile.ReportFlags & kReportSysLog) == 0) ? '\r' : ' ';
}

// The carriage returns of `text` become blanks unless UseCR is on and syslog off.
std::string BlankCarriageReturns(std::string text) {
  if (g_line_end == '\r') return text;
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// The report file's size as the file system sees it, or the counted size when fstat fails; the
// larger of the two, since other processes may write through the same descriptor.
std::uint64_t CurrentReportSize() {
  struct stat st;
  if (g_report_fd.Valid() && fstat(g_report_fd.Get(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > g_size) {
    return static_cast<std::uint64_t>(st.st_size);
  }
  return g_size;
}

void WriteToReport(const char* text, std::size_t length) {
  if (length == 0) return;
  ReportSettings& settings = CurrentReportSettings();
  int rc;
  if (settings.writer != nullptr) {
    rc = settings.writer(g_report_fd.Get(), text, length);
  } else {
    rc = WriteAll(g_report_fd.Get(), text, length) != 0 ? -1 : 0;
  }
  if (rc == 0) {
    g_size += length;
    return;
  }
  // The command-line scanner tells a report that lost a line as it tells one it cannot open,
  // once, and its run does not end clean.
  if (settings.scanner_report && !g_write_failed) {
    std::fprintf(PromptOut(), "I cannot write report file %s.\n", g_report_path.c_str());
    std::fflush(PromptOut());
  }
  g_write_failed = true;
}

void VSysLog(const char* format, va_list args) {
  char text[kReportTextSize * 2];
  std::vsnprintf(text, sizeof text, format, args);
  ReportSettings& settings = CurrentReportSettings();
  if (settings.syslog_sink != nullptr) {
    settings.syslog_sink(settings.syslog_identity.c_str(), text);
    return;
  }
  // Failures of syslog are not seen by the report's writers.
  (void)SysLogSend(settings.syslog_path.c_str(), settings.syslog_identity.c_str(), text);
}

// The label field of a table entry: workstat's own, or a padded copy when there is no table.
std::string Label(int entry) {
  char field[kLabelFieldSize];
  PadLabel(field, WorkStatLabelText(entry));
  if (workstat != nullptr) {
    const char* label = WorkStatLabel(workstat, entry);
    std::memcpy(field, label, kLabelColumns);
    field[kLabelColumns] = '\0';
  }
  return field;
}

// The nine lines of a statistics block; `values` are indexed by table entry.
void WriteStatisticsBlock(const char* title_line, const std::int32_t* values, std::uint32_t elapsed,
                          bool final_empty_line) {
  char e = g_line_end;
  ReportLine(title_line);
  auto pair = [&](const char* format, int left, int right) {
    ReportPrintf(0, format, Label(left).c_str(), static_cast<long>(values[left]),
                 Label(right).c_str(), static_cast<long>(values[right]), e);
  };
  ReportPrintf(0, "%c\n%s %6ld    %s %6ld%c\n", e, Label(kEntrySectorObjects).c_str(),
               static_cast<long>(values[kEntrySectorObjects]), Label(kEntryKnownViruses).c_str(),
               static_cast<long>(values[kEntryKnownViruses]), e);
  pair("%s %6ld    %s %6ld%c\n", kEntryFiles, kEntryVirusBodies);
  pair("%s %6ld    %s %6ld%c\n", kEntryFolders, kEntryDisinfected);
  pair("%s %6ld    %s %6ld%c\n", kEntryArchives, kEntryDeleted);
  pair("%s %6ld    %s %6ld%c\n", kEntryPacked, kEntryWarnings);
  ReportPrintf(0, "                                    %s %6ld%c\n",
               Label(kEntrySuspicious).c_str(), static_cast<long>(values[kEntrySuspicious]), e);
  std::uint32_t speed = static_cast<std::uint32_t>(values[kEntrySpeed]) / elapsed;
  ReportPrintf(0, "%s %6d    %s %6ld%c\n", Label(kEntrySpeed).c_str(), static_cast<int>(speed),
               Label(kEntryCorrupted).c_str(), static_cast<long>(values[kEntryCorrupted]), e);
  long hours = static_cast<long>(elapsed / 3600);
  long minutes = static_cast<long>((elapsed % 3600) / 60);
  long seconds = static_cast<long>(elapsed % 60);
  if (final_empty_line) {
    ReportPrintf(0, "%s  %02ld:%02ld:%02ld %s %6ld%c\n%c\n", Label(kEntryScanTime).c_str(), hours,
                 minutes, seconds, Label(kEntryIoErrors).c_str(),
                 static_cast<long>(values[kEntryIoErrors]), e, e);
  } else {
    ReportPrintf(0, "%s  %02ld:%02ld:%02ld %s %6ld%c\n", Label(kEntryScanTime).c_str(), hours,
                 minutes, seconds, Label(kEntryIoErrors).c_str(),
                 static_cast<long>(values[kEntryIoErrors]), e);
  }
}

// The path of a profile file name: absolute as it is, else below the program folder.
std::string BelowProgramFolder(const char* name, bool skip_dot_slash) {
  if (name[0] == '/') return name;
  if (skip_dot_slash && name[0] == '.' && name[1] == '/') name += 2;
  std::string path = CurrentProgramFolders().program;
  path += '/';
  path += name;
  return path;
}

}  // namespace

ReportSettings& CurrentReportSettings() {
  static ReportSettings settings;
  return settings;
}

int ReportDescriptor() { return g_report_fd.Get(); }

char LineEndChar() { return g_line_end; }

std::string EndReportLine(std::string text) {
  const Profile& profile = CurrentProfile();
  const bool syslog = (profile.ReportFlags & kReportSysLog) != 0;
  text += syslog ? "\n" : "\r\n";
  if (profile.UseCR == 0 || syslog) std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

void ReportLine(const char* text) {
  if (text == nullptr || !ReportOn()) return;
  if (SysLogOn()) {
    SysLogWrite(nullptr, "%s", text);
    return;
  }
  if (!g_report_fd.Valid()) return;
  std::size_t length = std::strlen(text);
  if (g_size_limit != 0) {
    // Counting what was written keeps the limit working over a long run: the file never grows
    // past it while it stays open.
    std::uint64_t size = CurrentReportSize();
    if (size >= g_size_limit) return;
    std::uint64_t room = g_size_limit - size;
    if (room < length) length = static_cast<std::size_t>(room);
  }
  WriteToReport(text, length);
}

int ReportPrintf(int /*flags*/, const char* format, ...) {
  char text[kReportTextSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ReportLine(text);
  if (length < 0) return 0;
  return std::min(length, static_cast<int>(sizeof text - 1));
}

void SysLogWrite(const char* /*identity*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VSysLog(format, args);
  va_end(args);
}

int SysLogSend(const char* socket_path, const char* identity, const char* text) {
  if (socket_path == nullptr || identity == nullptr || text == nullptr) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(socket_path) >= sizeof address.sun_path) return -1;
  std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);

  std::time_t now = static_cast<std::time_t>(StatisticsNow());
  std::tm local;
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
  char head[160];
  std::snprintf(head, sizeof head, "<%d>%s %s[%d]: ", kSysLogPriority, stamp, identity,
                static_cast<int>(getpid()));
  std::string message = head;
  message += text;

  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return -1;
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      int error = errno;
      fd.Reset();
      if (error == EPROTOTYPE) continue;
      return -1;
    }
    // A stream socket takes the terminating NUL as the end of the message.
    std::size_t length = message.size() + (type == SOCK_STREAM ? 1 : 0);
    ssize_t sent;
    do {
      sent = send(fd.Get(), message.c_str(), length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    fd.Reset();
    return sent == static_cast<ssize_t>(length) ? 0 : -1;
  }
  return -1;
}

std::string ReportFilePath(const char* report_file_name) {
  if (report_file_name == nullptr || report_file_name[0] == '\0') return std::string();
  std::string path = BelowProgramFolder(report_file_name, true);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void ReportLineOnceOpen(const char* text) {
  if (text == nullptr || !ReportOn()) return;
  if (SysLogOn() || g_report_fd.Valid()) {
    ReportLine(text);
  } else {
    g_held_lines.emplace_back(text);
  }
}

void CloseReport() {
  g_report_fd.Reset();
  g_held_lines.clear();
}

void UseReportFile(UniqueFd fd) {
  CloseReport();
  g_report_fd = std::move(fd);
  g_size_limit = 0;
  struct stat st;
  g_size = g_report_fd.Valid() && fstat(g_report_fd.Get(), &st) == 0
               ? static_cast<std::uint64_t>(st.st_size)
               : 0;
}

bool ReportStarted() { return g_started; }

bool ReportWriteFailed() { return g_write_failed; }

void ForgetReportStart() { g_started = false; }

namespace {

void OpenReportWithHeader(int kind) {
  std::time_t now = static_cast<std::time_t>(StatisticsNow());
  std::tm local;
  localtime_r(&now, &local);
  if (kind == kReportStart && workstat != nullptr) {
    workstat->start_time = static_cast<std::int32_t>(now);
  }
  if (kind == kReportStart) g_started = true;
  SetLineEnd();
  Profile& profile = CurrentProfile();
  if (!ReportOn()) return;
  CloseReport();

  if (!SysLogOn()) {
    std::string path = ReportFilePath(profile.ReportFileName);
    bool opened = false;
    std::string why;
    if (!path.empty()) {
      // The report's folder may be one others can write: a name found there is written only
      // when it is a plain file of this process's own (never through a link, a FIFO or a
      // device), and the folders above, made when missing, are reached without a link a user
      // may have put on the way.
      WriteRule rule;
      rule.create_folders = true;
      rule.truncate = profile.Append == 0;
      rule.create_mode = static_cast<mode_t>(profile.RepCreateFlag & 07777);
      WrittenOpen report = OpenWrittenFile(path, rule);
      why = report.why;
      if (report.Opened()) {
        opened = true;
        g_report_fd = std::move(report.fd);
        g_report_path = path;
      }
    }
    if (!opened) {
      if ((profile.Verbose != 0 || CurrentReportSettings().scanner_report) &&
          CurrentScanState().DaemonMode == 0) {
        std::fprintf(PromptOut(), "I cannot open report file %s.\n", path.c_str());
        if (!why.empty()) std::fputs(NotTrustedText(path, why).c_str(), PromptOut());
        std::fflush(PromptOut());
      }
      if (CurrentReportSettings().tell_refusal) {
        std::string text = "I cannot open report file " + path + ".\n";
        if (!why.empty()) text += NotTrustedText(path, why);
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        SysLogWrite(nullptr, "%s", text.c_str());
      }
      profile.ReportFlags = 0;
      g_size_limit = 0;
      g_size = 0;
    } else {
      g_size_limit = 0;
      if (profile.ReportFileLimit != 0 && profile.ReportFileSize > 0) {
        g_size_limit = static_cast<std::uint64_t>(profile.ReportFileSize) << 10;
      }
      struct stat st;
      g_size = fstat(g_report_fd.Get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      if (g_size_limit != 0 && g_size > g_size_limit) {
        if (ftruncate(g_report_fd.Get(), static_cast<off_t>(g_size_limit)) == 0) {
          g_size = g_size_limit;
        }
        if (fstat(g_report_fd.Get(), &st) == 0) g_size = static_cast<std::uint64_t>(st.st_size);
      }
      // Every write goes to the end: the file may have been cut, and forked writers share it.
      lseek(g_report_fd.Get(), 0, SEEK_END);
      // The open mark is part of the file, whatever the limit.
      const char mark = static_cast<char>(kReportOpenMark);
      WriteToReport(&mark, 1);
    }
  }

  ReportPrintf(0, "   TEZ for Linux %s %02d.%02d.%04d %02d:%02d:%02d%c\n",
               kind == kReportStart ? "start" : "reinit", local.tm_mday, local.tm_mon + 1,
               local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, g_line_end);
  if (profile.ExtReport != 1) return;
  ReportPrintf(0, "         Version 3.0  build 135.3           %c\n", g_line_end);
  const BaseLoadCounts& bases = CurrentScanState().BaseStatistics;
  const ReportSettings& settings = CurrentReportSettings();
  ReportPrintf(0, "%sLast update: %02d.%02d.%04d, %ld records.",
               SysLogOn() && !settings.scanner_report ? "" : "  ", bases.newest_day,
               bases.newest_month, bases.newest_year, static_cast<long>(bases.records));
  if (kind == kReportStart) {
    ReportLine(settings.scanner_report ? settings.command_line.c_str()
                                       : BlankCarriageReturns(settings.command_line).c_str());
  }
  if (SysLogOn()) {
    SysLogWrite(nullptr, "%s", "");
  } else {
    ReportLine("\r\n");
  }
}

}  // namespace

void OpenReport(int kind) {
  std::vector<std::string> held;
  held.swap(g_held_lines);
  OpenReportWithHeader(kind);
  for (const std::string& text : held) ReportLine(text.c_str());
}

void ReportCurrentObject(const char* name) {
  ObjectStatistics& stats = CurrentObjectStatistics();
  std::uint32_t elapsed = ElapsedSince(stats.start_time);
  stats.start_time = static_cast<std::int32_t>(elapsed);
  if (!ReportOn()) return;
  std::int32_t values[kWorkStatEntries] = {};
  for (int entry = 0; entry < kWorkStatEntries; ++entry) {
    int index = ObjectCounterIndex(entry);
    if (index >= 0) values[entry] = stats.counters[index];
  }
  char title[kReportTextSize];
  std::snprintf(title, sizeof title, "%c\nCurrent object: %s%c\n", g_line_end,
                EscapeControlChars(name != nullptr ? name : "").c_str(), g_line_end);
  WriteStatisticsBlock(title, values, elapsed, true);
}

void ReportTotals(int kind) {
  if (workstat == nullptr) return;
  std::int32_t remembered = workstat->start_time;
  std::uint32_t elapsed = ElapsedSince(workstat->start_time);
  workstat->start_time = static_cast<std::int32_t>(elapsed);
  if (ReportOn()) {
    std::int32_t values[kWorkStatEntries] = {};
    for (int entry = 0; entry < kWorkStatEntries; ++entry) {
      values[entry] = WorkStatValue(workstat, entry);
    }
    char title[64];
    std::snprintf(title, sizeof title, "%c\nResult for all objects:%c\n", g_line_end, g_line_end);
    WriteStatisticsBlock(title, values, elapsed, false);
  }
  CloseReport();
  if (kind == kReportRestart) workstat->start_time = remembered;
}

void ReinitReport() {
  // Report options met before the report is started (a start-up's own command line) take effect
  // when it starts: a restart then would put a restart header without bases or totals in front
  // of the start header.
  if (!g_started) return;
  ReportTotals(kReportRestart);
  OpenReport(kReportRestart);
}

std::string UserReportPath(const char* user_report_name) {
  if (user_report_name == nullptr || user_report_name[0] == '\0') return std::string();
  return BelowProgramFolder(user_report_name, true);
}

int WriteUserReport(const PointerArray* reply_lines) {
  std::string path = UserReportPath(CurrentProfile().UserReportName);
  if (path.empty()) return -1;
  // Not through a symbolic link or another name planted in the report's place.
  WriteRule rule;
  rule.truncate = true;
  UniqueFd fd = std::move(OpenWrittenFile(path, rule).fd);
  if (!fd.Valid()) return -1;
  int rc = 0;
  if (reply_lines != nullptr) {
    for (std::int32_t i = 0; i < reply_lines->Count(); ++i) {
      const char* line = static_cast<const char*>(reply_lines->Get(i));
      if (line == nullptr) continue;
      if (WriteAll(fd.Get(), line, std::strlen(line)) != 0) rc = -1;
    }
  }
  if (fd.Close() != 0) rc = -1;
  return rc;
}
