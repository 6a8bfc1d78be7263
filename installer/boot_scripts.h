// Boot-script registration per distribution: detection of the distribution, the "chkconfig:"
// header of an init script, the run-level links made from it, and the boot section of the
// Slackware boot script. Every system path goes through SystemPath (run_state.h).
#pragma once
#include <string>
#include <vector>

// Sets the run's distribution: "redhat" (chkconfig along PATH and /etc/rc.d/init.d), "debian" (dpkg
// and /etc/init.d), "slackware" (/etc/rc.d/rc.M), "SuSE" (/sbin/init.d and yast), each rule taken
// only when its folders exist; "" when none applies. Reports which one it thinks it is.
void DetectDistribution();

struct ServiceInfo {
  std::string name;
  int levels = 0;  // bit n: started at run level n
  int stop_priority = 0;
  int start_priority = 0;
};

// The run-level mask of a word of digits "0" to "6"; -1 for any other character, or for an empty
// word unless `empty_allowed` (then 0).
[[nodiscard]] int ParseRunLevels(const std::string& word, bool empty_allowed);
// Reads the first "# chkconfig: <levels> <start> <stop>" line of the service's init script.
// Returns 0; 1 no usable header; -1 the script cannot be read, or the distribution has no init
// folder here.
[[nodiscard]] int ReadServiceInfo(const std::string& name, ServiceInfo* info);
// The header of an init script's text, as ReadServiceInfo reads it: 0 or 1.
[[nodiscard]] int ParseServiceHeader(const std::string& text, ServiceInfo* info);
// The links of the service at `level` (names "[SK]NN<name>", matched exactly). Returns 0, or 1
// when the distribution has no run-level folders here.
[[nodiscard]] int FindServiceLinks(const std::string& name, int level,
                                   std::vector<std::string>* links);
// Adds the start and stop links of every level that has none of the service. Returns 0, or the
// ReadServiceInfo code after "service %s does not support chkconfig\n" or "error reading
// information on service %s: %s\n".
[[nodiscard]] int AddServiceLinks(const std::string& name);
// Removes every run-level link of the service. Returns 0 or the ReadServiceInfo code (reported as
// by AddServiceLinks).
[[nodiscard]] int RemoveServiceLinks(const std::string& name);

// The Slackware boot script.
inline constexpr const char* kBootScript = "/etc/rc.d/rc.M";
// Inserts the section file (a text whose first line holds "TezDaemon" and that ends with a line
// "fi" and an empty line) into the boot script before the line holding "sendmail" (at the end when
// there is none), after removing a section left from before. Returns 0 or -1.
int InsertBootSection(const std::string& section_file);
// Removes the section from the boot script when `link` is exactly the boot script: from the line
// holding "TezDaemon" through the first "fi" line followed by an empty line. Returns 0 (also when
// there is none) or -1.
int RemoveBootSection(const std::string& link);
// The same two changes on a text: the new text, or the text unchanged (with `*found` false) when
// no complete section is there.
[[nodiscard]] std::string CutBootSection(const std::string& script, bool* found);
[[nodiscard]] std::string PlaceBootSection(const std::string& script, const std::string& section);
