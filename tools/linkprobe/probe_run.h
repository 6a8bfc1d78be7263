// The connection tester's run: one target, or the first reachable entry of a URL list.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

// Exit statuses.
constexpr int kProbeConnected = 0;  // also: usage printed
constexpr int kProbeFailed = 1;     // single target: not found, refused, failed or timed out
constexpr int kProbeNoSocket = 2;   // single target: no socket could be made
constexpr int kProbeError = 255;    // empty target, unreadable list, nothing connected, no report

constexpr int kDefaultTimeout = 20;  // seconds
constexpr int kDefaultPort = 21;

// A name lookup: the first IPv4 address of `host`, or nothing with h_errno set. In list mode it
// runs in a child process.
using HostLookupFn = std::optional<in_addr> (*)(const char* host);

struct ProbeSettings {
  int port = -1;  // -p, or -1
  int timeout = kDefaultTimeout;
  bool diagnostics = false;
  HostLookupFn lookup = nullptr;  // null: the system resolver (gethostbyname)
};

// Prints the usage on standard error.
void PrintProbeUsage();

// Tests one host or URL within the timeout (the name lookup included). Returns an exit status.
[[nodiscard]] int ProbeSingle(const std::string& target, const ProbeSettings& settings);

// Tests the URLs of `list_path` in parallel and writes the trimmed line of the first that
// connects into `report_path` (never through a link, an existing name only when it is a plain file
// of this user's own). A numeric address is connected at once; a name is looked up in a child
// process of its own, so a lookup that hangs holds up no other entry. As many entries are in
// flight at once as the descriptor limit allows; the whole run, lookups included, ends within the
// timeout. Returns an exit status.
[[nodiscard]] int ProbeList(const std::string& list_path, const std::string& report_path,
                            const ProbeSettings& settings);

// The whole program: reads the command line and runs one of the two modes.
[[nodiscard]] int LinkprobeMain(int argc, char** argv);
