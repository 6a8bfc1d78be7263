// The service's process-wide values: its paths, what the start-up found, its own options, the
// logger, the listening socket and the texts built from the command line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "scandriver/program_start.h"

struct WorkStat;

// Bits of ServiceState::HelpFlags.
constexpr std::uint8_t kHelpAsked = 0x01;
constexpr std::uint8_t kHelpNoPaging = 0x02;
// Bits of ServiceState::LoggerFlags.
constexpr std::uint8_t kLoggerRunning = 0x01;
constexpr std::uint8_t kLoggerForbidden = 0x02;

constexpr const char* kDefaultControlPath = "/var/run/TezCtl";
constexpr const char* kDefaultPidPath = "/var/run/TezPid";

// The executable's own name.
constexpr const char* kServiceProgramFile = "TezDaemon";

// Program name and folders (ProgramDir ends in "/" until the bases are loaded), the start-up bits
// and CommandLineText come from the shared start-up.
struct ServiceState : ProgramStartState {
  ServiceState() { CommandLineText = "\r\n\r\nCommand line: "; }

  std::string ControlPath = kDefaultControlPath;
  std::string PidPath = kDefaultPidPath;
  std::int32_t UsePidFile = 1;
  std::int32_t QuitCount = 0;
  std::int32_t KillMode = 0;  // 0 none, 1 -k, 2 -ka
  std::uint8_t HelpFlags = 0;
  std::uint8_t LoggerFlags = 0;
  pid_t LoggerPid = -1;
  int ListenSocket = -1;
  WorkStat* StatBlock = nullptr;
  std::string OptionsText;      // "dlp|R|"
  std::string ObjectsText;      // "/home;"
  std::string LeftOutArgument;  // the first argument that did not fit its text, or empty
  std::string UnknownOption;    // the word of two dashes that is no switch ("--help"), or empty
  std::string HostName;
  std::string DomainName;
};

ServiceState& CurrentServiceState();
