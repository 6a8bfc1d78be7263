// The host side of the engine's message interface: EngineCallback turns the engine's events into
// the status lines of scanned objects (console, report, syslog, the request's reply lines),
// counts them, answers the curing questions, hands out the standard sector images, filters entry
// names, shows base-loading progress and errors, and checks the signatures of base files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "reporting/scan_state.h"

struct ScanObject;

// The answer to message 268 that skips an entry.
constexpr std::int32_t kSkipEntry = 17;
// The argument of message 267 that asks for the master boot record image.
constexpr std::intptr_t kMbrImageKind = 16;

// The console line of a name: names this long or longer are shown shortened.
constexpr std::size_t kConsoleNameWidth = 54;

// The sound of a detection.
constexpr int kSoundFrequency = 1355;
constexpr int kSoundDuration = 30000;

// The engine callback: answers the engine's message `code` with its one argument (a ScanObject
// pointer for the object messages, a text for the base and link messages, the BaseLoadProgress
// for 264, an image kind for 267). Unknown codes and object messages without an object are
// answered 0.
std::int32_t EngineCallback(std::int32_t code, std::intptr_t argument);

// Writes a status line: to the console (unless in daemon mode), to the request's reply lines and
// to the report. `object` (may be null) gets the "already reported" mark with `mark` 1; with
// `mark` 0 an object that carries the mark gets nothing. `status` may be null.
void ReportObjectLine(ScanObject* object, const char* status, int mark);

// Appends a heap copy of `text` (freed by the list's owner with free) to ScanState::ReplyLines
// when the list exists and `keep` is non-zero.
void AddReplyLine(const char* text, int keep);

// The sound of a detection: nothing on this platform.
void SoundHook(int frequency, int duration);

// Installs `sender` (the notice mailer's SendMailNotice) as the mail-notice hook for infected and
// suspicious objects; the hook is never cleared.
void InstallMailNotifier(MailNoticeFn sender);

// The walk's rules for entries that the engine is about to scan (message 268), each given a path
// and returning 1 for yes: a location holds the folder (and becomes current), the folder is
// excluded, the entry's name matches an exclude mask. A null rule never skips: the walk leaves
// select_location null while it scans a file the host named itself.
struct EntryNameRules {
  int (*select_location)(const char* path) = nullptr;
  int (*is_excluded)(const char* path) = nullptr;
  int (*match_exclude_masks)(const char* path) = nullptr;
};
void SetEntryNameRules(const EntryNameRules& rules);

// What the command-line scanner's callback does differently from the service's: questions go to
// the console with NoQuestions as the automatic answer; a damaged base is a yes/no question
// ("... Load it?"); a base or set file that cannot be opened is offered to `retry_open` (the
// diskette dialog; non-zero retries); list mode hands each virus name to `list_name`; the loading
// line ends in two blanks; an object that cannot be opened is an "I/O error." whatever its
// infected bit, no deletion-pending test is made, and corrupted and password-protected objects
// are marked even when their word is not shown.
struct CallbackVariant {
  bool scanner = false;
  int (*retry_open)(std::int32_t code, const char* path) = nullptr;
  void (*list_name)(const char* name) = nullptr;
};
// Installs the variant (CallbackVariant{} is the service's callback).
void SetCallbackVariant(const CallbackVariant& variant);
// The variant in use.
[[nodiscard]] const CallbackVariant& CurrentCallbackVariant();

// Whether the console shows moving progress (the spinner, the loading percentage, the name being
// scanned, each overwritten in place): on by default; a program whose console is not a terminal
// turns it off, so that a pipe or a file gets the status lines alone.
void SetConsoleAnimation(bool on);
[[nodiscard]] bool ConsoleAnimation();

// The console form of a name: whole when shorter than kConsoleNameWidth characters (or with
// `whole` set), else its first 24 characters, " ... " and its last 25.
[[nodiscard]] std::string ConsoleName(const std::string& name, bool whole);
