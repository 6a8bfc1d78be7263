// The curing questions of a scan: the action prompt for an infected object (console or client),
// the reply to the engine's curing question and to its question about an object that cannot be
// disinfected, with the backup copy that must be complete before a cure or a deletion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ScanObject;

// AskInfectedAction results besides kAskOk (1) and kAskCancel (2).
constexpr int kAskStop = 1002;

constexpr std::size_t kQuestionTextSize = 512;

// The record of one infected-object prompt.
struct InfectedQuestion {
  std::int32_t apply_to_all;      // 0 on entry
  std::int32_t copy;              // the InfectedCopy setting
  char text[kQuestionTextSize];   // "File" or "Sector", four blanks, the object name
  char virus[kQuestionTextSize];  // the full virus name
  std::int32_t action;  // offered action (0 report only, 1 disinfect, 2 delete); the choice
};

// Fills `question` for `object` with the full virus name and the offered action.
void FillInfectedQuestion(InfectedQuestion& question, const ScanObject& object,
                          const char* full_virus_name, std::int32_t offered_action);

// The prompt text AskInfectedAction shows for `question`.
[[nodiscard]] std::string InfectedActionPrompt(const InfectedQuestion& question);

// Asks for the action (console, or the client in daemon mode). Returns 1 (Ok: the record's
// action, possibly changed by the key), 2 (Cancel; also when no answer can be had) or kAskStop.
// With NoQuestions set: 1 at once.
[[nodiscard]] int AskInfectedAction(InfectedQuestion& question);

// The action of an answer key of the infected-object prompt: the result (1, 2 or kAskStop) and,
// for action keys, the new action in `action`.
[[nodiscard]] int InfectedActionOfKey(int key, std::int32_t& action);

// The reply to the engine's curing question for `object` (0 leave, 1 disinfect, 2 delete), from
// the current location's action, the standing answers and the user. A disinfection or deletion
// with the location's BackupInfected goes ahead only when the backup copy into InfectedFolder was
// made (otherwise the reply is 0 and the failure told); with InfectedCopy a copy is made too. A
// Stop sets the stop flag, GoOn 0 and ForcedResult 1.
// `full_virus_name` is the name as shown, its control characters escaped.
[[nodiscard]] std::int32_t DecideCuringReply(ScanObject& object, const char* full_virus_name);

// The reply to the engine's question about an object that cannot be disinfected (1 keep,
// 2 delete): the standing answer, the location's rule, or the user's; never a default deletion in
// daemon mode, and only the user's "all" answer stands for later objects. A deletion with
// BackupInfected goes ahead only after its backup copy was made (otherwise 1).
[[nodiscard]] std::int32_t DecideDeletionReply(ScanObject& object, const char* full_virus_name);
