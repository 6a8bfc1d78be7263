// The report of the installer and the base updater: opened once after the options with the
// program's header, written through the reporting library (WriteReportLine, ReportMessage), and
// closed at the end of the run.
#pragma once

#include <cstdint>
#include <string>

// Report flag bits.
constexpr std::uint8_t kProgramReportOn = 0x01;
constexpr std::uint8_t kProgramReportSysLog = 0x02;

// The report settings of a run.
struct ProgramReport {
  std::uint8_t flags = 0;                // kProgramReportOn, kProgramReportSysLog
  std::uint8_t append = 0;               // 1 appends to an existing report file, 0 truncates it
  std::uint8_t extended = 1;             // 1 writes the version line and the command line
  std::string file_name = "report.txt";  // absolute, or relative to the program folder
  std::uint32_t file_mode = 0644;        // permissions of a new report file
};

// What the header of a program's report names.
struct ProgramReportHeader {
  const char* role;             // "Installer", "Updater"
  const char* version_line;     // "         Version 3.0  build 135.1           %c\n"
  const char* syslog_identity;  // "TezInstaller", "TezUpdater"
};

// The report file's path for `file_name`: an absolute name as it is; otherwise the program
// folder, "/" and the name without a leading "./". One trailing "/" is removed. Empty when the
// path would pass 511 characters.
[[nodiscard]] std::string ProgramReportPath(const std::string& file_name,
                                            const std::string& program_folder);

// Opens the report as `report` says and writes the header: the byte 0xFE (to a report file only),
// the start line with the local date and time, and with `report.extended` the version line, the
// command-line text and an empty line. A report file that cannot be opened (also a path that is
// too long, or something other than a regular file) silently turns the report off: `report.flags`
// becomes 0. Nothing is done with the report off.
void OpenProgramReport(ProgramReport& report, const ProgramReportHeader& header,
                       const std::string& program_folder, const std::string& command_line);

// Applies a report option "-W..." (`arg` starts with the two option characters): the report on,
// then "a" append, "t" truncate, "+" / "-" extended header on / off, "s" / "s-" syslog on / off,
// and "=name" the report's file (the rest of the option; "=" with nothing after it changes no
// name).
void ApplyReportOption(const std::string& arg, ProgramReport& report);

// Closes the report file and turns the report off.
void CloseProgramReport(ProgramReport& report);
