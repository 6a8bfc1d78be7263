// The service's start-up: its process-wide values, its own options, the command-line texts of the
// report header and of a forwarded request, the banner, usage and version texts, and the whole
// program from process start to the listening service (or the client, or the foreground scan).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct WorkStat;

// Bits of ServiceState::StartFlags.
constexpr std::uint8_t kServiceIniRead = 0x01;
constexpr std::uint8_t kServiceProfileRead = 0x04;
constexpr std::uint8_t kServiceBasesLoaded = 0x10;
constexpr std::uint8_t kServiceSelfVerified = 0x20;
// Bits of ServiceState::HelpFlags.
constexpr std::uint8_t kHelpAsked = 0x01;
constexpr std::uint8_t kHelpNoPaging = 0x02;
// Bits of ServiceState::LoggerFlags.
constexpr std::uint8_t kLoggerRunning = 0x01;
constexpr std::uint8_t kLoggerForbidden = 0x02;

// Room of the texts built from the command line.
constexpr std::size_t kOptionsTextSize = 80;
constexpr std::size_t kObjectsTextSize = 512;
constexpr std::size_t kCommandLineTextSize = 1024;
// Arguments after the program name that the passes over the command line look at.
constexpr int kMaxServiceArguments = 254;

constexpr const char* kDefaultControlPath = "/var/run/TezCtl";
constexpr const char* kDefaultPidPath = "/var/run/TezPid";

struct ServiceState {
  std::string ControlPath = kDefaultControlPath;
  std::string PidPath = kDefaultPidPath;
  std::string ProgramDir;  // ends in "/" until the bases are loaded
  std::string LinkDir;     // empty, or the link target's folder ending in "/"
  std::string ProgramName;
  std::string StartDir;  // ends in "/"
  std::string HomeDir;
  std::int32_t UsePidFile = 1;
  std::int32_t QuitCount = 0;
  std::int32_t KillMode = 0;  // 0 none, 1 -k, 2 -ka
  std::uint8_t HelpFlags = 0;
  std::uint8_t StartFlags = 0;
  std::uint8_t LoggerFlags = 0;
  pid_t LoggerPid = -1;
  int ListenSocket = -1;
  WorkStat* StatBlock = nullptr;
  std::string CommandLineText = "\r\n\r\nCommand line: ";
  std::string OptionsText;  // "dlp|R|"
  std::string ObjectsText;  // "/home;"
  std::string HostName;
  std::string DomainName;
};

ServiceState& CurrentServiceState();

// What the option pass asks of main.
enum class ServiceOptionStop { kNone, kHelp, kVersion };

// Reads the service's own options (-?, -h, -v, -d..., -f=, -k..., -m, -q) in argument order into
// `state`; -h and -v stop the pass where they are met. Other options are left to ParseScanOptions.
ServiceOptionStop ParseServiceOptions(int argc, const char* const* argv, ServiceState& state);

// Builds the options text, the objects text and the start of CommandLineText (up to "\r\n").
void BuildServiceCommandTexts(int argc, const char* const* argv, ServiceState& state);

// The version line: "Vexilor for Linux (Daemon) build 135.3, built on <date> at <time> \n".
std::string ServiceVersionText();

// The start-up box.
void PrintBanner(std::FILE* out);
// The two usage pages; between them (unless `no_paging`) a prompt and a wait for a line on `in`.
// Returns 1.
int PrintUsage(std::FILE* out, std::FILE* in, bool no_paging);

// The program: returns the exit status of the process that returns (the client, the foreground
// process, or the service once it stops). Forked children never return from it.
[[nodiscard]] int DaemonMain(int argc, char** argv, char** envp);
