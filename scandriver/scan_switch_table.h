// Every scanner switch, defined once for each program that reads switch words: the service
// (ParseScanOptions, which reads its command line and its clients' requests), the command-line
// scanner (ApplyScannerOptions) and the profile editor (ApplyScanSwitches). An entry names the
// switch, says what it writes (a field, or a handler) and which programs know it; where a
// program's effect differs, the entry holds that program's own handler. What a switch does
// outside the profile (the run's options, a profile loaded, the report restarted) goes through the
// reading program's SwitchHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/location.h"
#include "support/profile.h"

// Longest "=value" the scanner and the service take; longer ones are refused and change nothing.
constexpr std::size_t kMaxSwitchValue = 511;

// The programs that read switch words, as bits of ScanSwitch::readers.
enum SwitchReaderBit : std::uint8_t {
  kDaemonReads = 1,  // TezDaemon, and every caller of ParseScanOptions
  kTunerReads = 2,   // TezTuner
  kLinuxReads = 4,   // TezLinux's command line
};

// How a program reads switch words.
struct SwitchReader {
  std::uint8_t bit;  // its SwitchReaderBit
  bool any_case;     // the first letter is taken in either case
  // The letters before any "=" are upper-cased before the handler reads the word.
  bool upper_before_value;
  std::size_t max_value;  // longest "=value" taken
};
inline constexpr SwitchReader kDaemonReader{kDaemonReads, false, false, kMaxSwitchValue};
inline constexpr SwitchReader kTunerReader{kTunerReads, true, false, std::string_view::npos};
inline constexpr SwitchReader kLinuxReader{kLinuxReads, true, true, kMaxSwitchValue};

// The options of a run that switches set besides the profile.
enum class RunSwitch : std::uint8_t {
  kSkipMasterBootRecords,  // "P"
  kSkipBootSectors,        // "B"
  kNoQuestions,            // "Y"
  kNoAbort,                // "Z"
};

// What a switch does outside the profile, supplied by the program that reads it; a program that
// has no such thing keeps the default, which does nothing.
class SwitchHost {
 public:
  // Sets one of the run's options (0 off, 1 on; "YS" gives the question option 2).
  virtual void SetRun(RunSwitch /*which*/, std::uint8_t /*value*/) {}
  // Whether "B-" and "P-" may switch sector scanning on; says why not where it refuses.
  virtual bool SectorsAllowed() { return true; }
  // "F=": reads the named profile (not empty) over `profile`.
  virtual void LoadProfile(Profile& /*profile*/, const std::string& /*name*/) {}
  // "T=": makes `folder` the profile's temporary folder.
  virtual void SetTempFolder(Profile& /*profile*/, const std::string& /*folder*/) {}
  // "@=": reads the list file `path` (not empty).
  virtual void ReadList(const std::string& /*path*/) {}
  // "W": the report settings changed.
  virtual void ReportChanged() {}
  // "o{...}" and "o:...": `text` becomes the object list.
  virtual void SetObjectList(std::string_view /*text*/) {}
  // "?" and "-H": the user asked for the help text.
  virtual void AskHelp() {}
  // "VL": list the virus names instead of scanning, into `file` (empty: where named before).
  virtual void ListNames(std::string_view /*file*/) {}
  // "@" and "@!": objects are named by a list file, removed once read after "@!".
  virtual void ListFileNamed(bool /*remove*/) {}

 protected:
  SwitchHost() = default;
  SwitchHost(const SwitchHost&) = default;
  SwitchHost& operator=(const SwitchHost&) = default;
  ~SwitchHost() = default;
};

struct ScanSwitch;

// One switch word as a program read it against its table entry.
struct SwitchWord {
  std::string_view text;       // the word without its leading "-", as the reader takes it
  const ScanSwitch* entry;     // the entry its name matched
  const SwitchReader* reader;  // the program reading it
  std::size_t after;           // where the word goes on after the entry's name
  bool minus;                  // "-" right after the name: the other setting
};

using SwitchFn = void (*)(const SwitchWord& word, Profile& profile, SwitchHost& host);

// Where a switch writes when the entry has no handler for the reading program.
enum class SwitchField : std::uint8_t {
  kLocationFlag,  // a 0/1 field of every location group
  kLocationBit,   // a bit of a field of every location group
  kShowBit,       // a bit of the profile's ShowBits
  kProfileFlag,   // a 0/1 field of the profile
};

struct ScanSwitch {
  // The letters that choose the entry: the first as the reader takes letters, the others in
  // either case. The first entry whose name starts the word and whose readers include the
  // reading program is the one taken, so longer names come before their shorter starts.
  const char* name;
  const char* forms;  // the forms the entry takes, for people reading the table
  std::uint8_t readers;
  SwitchField field = SwitchField::kLocationFlag;
  std::uint8_t ScanLocation::*location_field = nullptr;
  std::uint8_t Profile::*profile_field = nullptr;
  std::uint32_t bit = 0;           // for kLocationBit and kShowBit; a handler's own parameter
  bool plain_on = false;           // the name alone sets the flag or bit; with "-" it clears it
  SwitchFn apply = nullptr;        // null: the field is written
  SwitchFn tuner_apply = nullptr;  // the editor's own effect; null: as `apply`
  SwitchFn linux_apply = nullptr;  // the command-line scanner's own effect; null: as `apply`
  // In a request to the service, only a root peer may pass the switch: it writes, deletes, moves
  // or names a file, reads raw disks, or widens what is done to infected objects. An entry is
  // root-only unless it says otherwise.
  bool root_only = true;
  // The one word of a root-only switch that any peer may pass, for it does none of that.
  const char* peer_word = nullptr;
  // Its "=" form names the report, which a running service keeps as its own: no request to a
  // running service takes it.
  bool names_service_report = false;
};

// True when a peer that is not root may pass `word` (a switch word without its "-", as the
// service reads it) in a request: a word of an entry that is not root-only, or the peer word of
// one that is. A word of no entry is not a switch: false.
[[nodiscard]] bool SwitchWordOpenToPeers(std::string_view word);

// True when `word` asks a running service for what it keeps as its own (its report's name).
[[nodiscard]] bool SwitchWordNamesServiceReport(std::string_view word);

// Every entry of the table, in the order the lookup tries them.
[[nodiscard]] std::span<const ScanSwitch> ScanSwitches();

// The table's entry that `word` (not empty) chooses for `reader`, or null.
[[nodiscard]] const ScanSwitch* FindScanSwitch(std::string_view word, const SwitchReader& reader);

// Whether `arg`, a command-line argument that begins with "--", is a switch `reader` knows: "--"
// itself, or a word of an entry whose name begins with "-" (TezLinux's "--h..."). Any other such
// word is a long option, which the reading program refuses.
[[nodiscard]] bool IsDoubleDashSwitch(std::string_view arg, const SwitchReader& reader);

// Applies one switch word as `reader` takes it: the entry's handler for that program, or its field.
// A word no entry knows changes nothing.
void ApplySwitchWord(std::string_view word, const SwitchReader& reader, Profile& profile,
                     SwitchHost& host);

// The value after "=" at `at` in the word; false when there is no "=" there or the value is longer
// than the reader takes.
[[nodiscard]] bool SwitchValue(const SwitchWord& word, std::size_t at, std::string* value);
