// The service's own options and the command-line texts of the report header and of a forwarded
// request.
#pragma once

#include <cstddef>
#include <string>

#include "daemon/service_state.h"

// Room of the texts built from the command line (the whole text: kCommandLineTextSize).
constexpr std::size_t kOptionsTextSize = 80;
constexpr std::size_t kObjectsTextSize = 512;

// What the option pass asks of main.
enum class ServiceOptionStop {
  kNone,
  kHelp,
  kVersion,
  kRefused,  // a word of two dashes that is no switch (in UnknownOption): refused with the usage
};

// Reads the service's own options (-?, -h, -v, -d..., -f=, -k..., -m, -q) in argument order into
// `state`; -h and -v stop the pass where they are met, and so does a word of two dashes other than
// "--" (disinfect), which would otherwise be read as "--". Other options are left to
// ParseScanOptions.
ServiceOptionStop ParseServiceOptions(int argc, const char* const* argv, ServiceState& state);

// Builds the options text, the objects text (each object argument whole, its separators escaped)
// and the start of CommandLineText (up to "\r\n"). The scan options share the options text's room;
// the service's own settings (-d..., -f=, -k..., -m, -q) are carried in it without taking any. The
// first argument that does not fit its text goes to LeftOutArgument.
void BuildServiceCommandTexts(int argc, const char* const* argv, ServiceState& state);

// Why the command line cannot be run as given, ending in "\n", or empty: an argument that did not
// fit its text, and, for a command line `to_service` (client mode), an option the running service
// cannot take (a report file of its own, -W...=file). The run would otherwise scan with fewer
// options or objects than asked.
std::string RefusedCommandLineText(const ServiceState& state, bool to_service);
