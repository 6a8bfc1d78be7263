/*
 * Turns a report option into settings, opens the report with its header and closes it at the end.
 * Options fill a ProgramReport; OpenProgramReport resolves its file name, opens and checks the
 * file, hands the descriptor to the reporting library and then writes the header through it. The
 * on/off state is held twice, in the report's flags and in the current profile's ReportFlags, and
 * ReportOff clears both. Options must therefore be applied before opening, and lines written after
 * a successful open.
 */
#include "upkeep/program_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "reporting/messages.h"
#include "reporting/report.h"
#include "reporting/workstat.h"
#include "support/profile.h"
#include "support/unique_fd.h"

namespace {

// Counts characters without the terminating null, after a trailing "/" is removed: 511 pass, 512
// give the empty path that OpenProgramReport treats as a failed open.
constexpr std::size_t kReportPathLimit = 511;

// Serves failed opens as well as the normal close, so it can run before any file was handed to the
// library. With the flags at 0, a later CloseProgramReport does nothing.
void ReportOff(ProgramReport& report) {
  report.flags = 0;
  CurrentProfile().ReportFlags = 0;
  CloseReport();
}

}  // namespace

std::string ProgramReportPath(const std::string& file_name, const std::string& program_folder) {
  std::string path;
  if (!file_name.empty() && file_name[0] == '/') {
    path = file_name;
  } else {
    // Only one leading "./" goes: "././r.txt" becomes "./r.txt".
    std::string name = file_name.rfind("./", 0) == 0 ? file_name.substr(2) : file_name;
    path = program_folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
  }
  // The size test keeps the root "/" from becoming an empty path, which would read as a failure.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.size() > kReportPathLimit) return std::string();
  return path;
}

void OpenProgramReport(ProgramReport& report, const ProgramReportHeader& header,
                       const std::string& program_folder, const std::string& command_line) {
  if ((report.flags & kProgramReportOn) == 0) return;
  Profile& profile = CurrentProfile();
  profile.UseCR = 0;
  CurrentReportSettings().syslog_identity = header.syslog_identity;
  const bool syslog = (report.flags & kProgramReportSysLog) != 0;
  if (!syslog) {
    const std::string path = ProgramReportPath(report.file_name, program_folder);
    if (path.empty()) return ReportOff(report);
    // Non-blocking and never through a link, so that a FIFO or a planted link in the report's
    // place cannot hang the run or send its lines elsewhere.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    // Without O_TRUNC the old text stays, and the seek to the end below places the new lines after
    // it.
    if (report.append == 0) flags |= O_TRUNC;
    UniqueFd fd(open(path.c_str(), flags, static_cast<mode_t>(report.file_mode & 07777)));
    struct stat st;
    // A FIFO that has a reader opens successfully even with O_NONBLOCK, so the type is tested on
    // the open descriptor, not on the name.
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return ReportOff(report);
    }
    (void)lseek(fd.Get(), 0, SEEK_END);
    UseReportFile(std::move(fd));
  }
  // Set only after the file is in place; the failure paths above have returned with the profile's
  // flags at 0.
  profile.ReportFlags = kReportOn | (syslog ? kReportSysLog : 0);

  if (!syslog) WriteReportLine("\xFE");
  std::time_t now = static_cast<std::time_t>(StatisticsNow());
  std::tm local;
  localtime_r(&now, &local);
  // Fills both %c places of the start line, which gives a space before the first line end and then
  // a line holding one space.
  const char e = ' ';
  (void)ReportMessage(1, "   TEZ for Linux (%s) start %02d.%02d.%02d %02d:%02d:%02d%c\n%c\n",
                      header.role, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                      local.tm_hour, local.tm_min, local.tm_sec, e, e);
  if (report.extended != 1) return;
  (void)ReportMessage(1, header.version_line, e);
  WriteReportLine(command_line.c_str());
  WriteReportLine(syslog ? "" : "\r\n");
}

void CloseProgramReport(ProgramReport& report) {
  if ((report.flags & kProgramReportOn) != 0) ReportOff(report);
}

void ApplyReportOption(const std::string& arg, ProgramReport& report) {
  // Assigning drops a syslog bit left by an earlier option, while append, extended and the file
  // name carry over.
  report.flags = kProgramReportOn;
  for (std::size_t i = 2; i < arg.size(); ++i) {
    switch (arg[i]) {
      case 'a':
        report.append = 1;
        break;
      case 't':
        report.append = 0;
        break;
      case '+':
        report.extended = 1;
        break;
      case '-':
        report.extended = 0;
        break;
      case 's':
        // The "-" is consumed together with the "s"; left for the next round it would switch the
        // extended header off.
        if (i + 1 < arg.size() && arg[i + 1] == '-') {
          report.flags &= static_cast<std::uint8_t>(~kProgramReportSysLog);
          ++i;
        } else {
          report.flags |= kProgramReportSysLog;
        }
        break;
      case '=':
        if (i + 1 < arg.size()) {
          // Takes the whole rest and stops, so letters within the name are not read as options.
          report.file_name = arg.substr(i + 1);
          return;
        }
        break;
      default:
        break;
    }
  }
}
