// The process-wide values of the command-line scanner: program name and folders, the start-up
// bits, the command-line texts, the options of the run and the exit status being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scandriver/program_start.h"
#include "scandriver/scan_options.h"

// Limits of the command-line texts (the whole text: kCommandLineTextSize).
// The arguments' part of CommandLineText: an argument goes in while the text with it and two more
// characters stays within this many.
constexpr std::size_t kMaxCommandLineArguments = 511;
constexpr std::size_t kMaxOptionsText = 78;  // options text, "|" separators included

// The exit status of a run that found nothing and of help, bases missing and listing.
constexpr std::int32_t kResultStart = 1;

// Program name and folders, start-up bits and CommandLineText come from the shared start-up.
struct ScannerState : ProgramStartState {
  std::string OptionsText;  // option arguments without their "-", each followed by "|"
  std::string ObjectsText;  // other non-empty arguments, each followed by ";"
  // The object arguments of ObjectsText, each one object whatever characters it holds.
  std::vector<std::string> ObjectArguments;
  std::int32_t NamedSkipped = 0;  // named objects the run could not scan (missing, not a file)
  // The first option argument that did not fit into OptionsText: the run is refused.
  std::string LeftOutOption;
  // The first argument that begins with "--" and is no switch ("--x"): the run is refused.
  std::string UnknownOption;
  std::uint8_t HelpAsked = 0;
  std::int32_t ListMode = 0;        // -VL: list the virus names instead of scanning
  std::string ListFileName;         // -VL=name: the file the names go to; empty for the console
  std::int32_t ObjectsNamed = 0;    // objects or a list file were given on the command line
  std::int32_t AllDisks = 0;        // "*" was given as an object
  std::uint8_t DeleteListFile = 0;  // -@!
  RunOptions Run;                   // list text, sector skips, no questions, no abort
  std::int32_t ResultCode = kResultStart;
  std::int32_t RunIncomplete = 0;
  std::string SelfCheckName;  // the name the self-check looks for beside the program
};

// The one scanner state of this process.
ScannerState& CurrentScannerState();

// Puts every field back to its initial value (the list text released). For tests.
void ClearScannerState(ScannerState& state);
