/*
 * Turns the current location's action, the answers remembered in the scan state and the user's
 * keys into the reply the engine gets for an infected object. Both deciders first choose a reply
 * and then let the backup step lower it, so a failed copy ends in leave or keep. A question record
 * is filled, shown as a prompt, and its action is changed in place by the answer key. Remembered
 * answers live in CurrentScanState and carry over to later objects until that state is reset.
 */
#include "scandriver/curing_questions.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "engine/scan_object.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "scandriver/engine_callback.h"
#include "scandriver/quarantine.h"
#include "support/location.h"
#include "support/profile.h"
#include "support/prompts.h"

namespace {

constexpr const char* kActionWords[3] = {"Report only", "disInfect", "Delete"};

// Location actions (low four bits of InfectedAction).
constexpr int kLocationReportOnly = 0;
constexpr int kLocationAsk = 1;
// Location numbers run one ahead of the engine replies: 2 here becomes reply 1, and 3 becomes
// reply 2.
constexpr int kLocationDisinfect = 2;
constexpr int kLocationDelete = 3;
// The two rule bits share the byte with the action: 0x22 means disinfect, and delete if that is
// impossible.
constexpr std::uint8_t kDisinfImpossibleKeep = 0x10;
constexpr std::uint8_t kDisinfImpossibleDelete = 0x20;

// The mask drops the rule bits, so 0x22 gives 2. Without a current location the action is report
// only.
int LocationAction(const ScanLocation* location) {
  return location == nullptr ? kLocationReportOnly : (location->InfectedAction & 0x0F);
}

bool IsSectorObject(const ScanObject& object) { return (object.object_type & 0x10) != 0; }

void StopScan() {
  ScanState& state = CurrentScanState();
  EngineSetStop(1);
  state.ForcedResult = 1;
  state.GoOn = 0;
}

// The backup copy that must exist before `object` is cured or deleted. Only files have one.
bool MakeBackup(const ScanObject& object) {
  // True here means that no copy is owed; false would block every cure of a sector.
  if (object.object_type != kObjectFile) return true;
  const ActionBlock& infected = CurrentProfile().Actions[kActionInfected];
  // Only a result of 1 counts as made. The recorded identity goes along so that another file now
  // found under the same name is not taken for the scanned one.
  if (CopyToQuarantine(object.name, infected.Folder, infected.CopyWithPath, object.archive_nesting,
                       &CurrentScanState().TopLevelIdentity) == 1) {
    return true;
  }
  ReportActionNotice("Backup copy of " + EscapeControlChars(object.name) +
                     " was not made. The object was not changed.");
  return false;
}

}  // namespace

void FillInfectedQuestion(InfectedQuestion& question, const ScanObject& object,
                          const char* full_virus_name, std::int32_t offered_action) {
  question.apply_to_all = 0;
  question.copy = CurrentProfile().Actions[kActionInfected].Copy;
  std::snprintf(question.text, sizeof question.text, "%s    %s",
                IsSectorObject(object) ? "Sector" : "File",
                EscapeControlChars(object.name).c_str());
  // Long names are cut to fit the field. The virus name is not escaped here because it arrives
  // escaped, unlike the object name.
  std::snprintf(question.virus, sizeof question.virus, "%s",
                full_virus_name != nullptr ? full_virus_name : "");
  question.action = offered_action;
}

std::string InfectedActionPrompt(const InfectedQuestion& question) {
  // An offered action outside 0 to 2 falls back to report only, which keeps the array index in
  // range.
  int offered = question.action >= 0 && question.action <= 2 ? question.action : 0;
  // The two actions not offered follow in ascending order: offering 1 lists 0 and 2, offering 2
  // lists 0 and 1.
  int first = offered == 0 ? 1 : 0;
  int second = offered == 2 ? 1 : 2;
  // Two texts of at most 511 characters and under 100 of fixed wording fit into these 1536 bytes.
  char prompt[kQuestionTextSize * 3];
  std::snprintf(prompt, sizeof prompt,
                "%s  Infected by virus: %s\nActions - %s (Ok/%s/%s/Cancel/Stop) ", question.text,
                question.virus, kActionWords[offered], kActionWords[first], kActionWords[second]);
  return prompt;
}

// Writes `action` only for the keys that name one; Ok, Stop and Cancel leave the offered value.
// Keys must come as non-negative byte values, since a negative 0x99 would match no case and
// cancel.
int InfectedActionOfKey(int key, std::int32_t& action) {
  switch (key) {
    case 'O':
    case 'o':
    case '\n':
    case 0x99:
    case 0xE9:
      return kAskOk;
    case 'R':
    case 'r':
    case 'N':
    case 'n':
    case 0x92:
    case 0xE2:
      action = kActionReportOnly;
      return kAskOk;
    case 'I':
    case 'i':
    case 'K':
    case 'k':
    case 0x8B:
    case 0xAB:
      action = kActionDisinfect;
      return kAskOk;
    case 'D':
    case 'd':
    case 'E':
    case 'e':
    case 0x93:
    case 0xE3:
      action = kActionDelete;
      return kAskOk;
    case 'S':
    case 's':
    case 0x9B:
    case 0xEB:
      return kAskStop;
    default:
      return kAskCancel;
  }
}

int AskInfectedAction(InfectedQuestion& question) {
  const ScanState& state = CurrentScanState();
  if (state.NoQuestions != 0) return kAskOk;
  std::string prompt = InfectedActionPrompt(question);
  int key;
  if (state.DaemonMode == 0) {
    std::fputs(prompt.c_str(), PromptOut());
    // The prompt has no closing line break, so it could stay in the buffer while ReadKey waits.
    std::fflush(PromptOut());
    key = ReadKey();
  } else {
    key = AskClient(state.ClientSocket, prompt.data(), prompt.size());
    if (key < 0) return kAskCancel;
  }
  return InfectedActionOfKey(key, question.action);
}

std::int32_t DecideCuringReply(ScanObject& object, const char* full_virus_name) {
  ScanState& state = CurrentScanState();
  const ScanLocation* location = state.CurrentLocation;
  std::int32_t reply = 0;
  switch (LocationAction(location)) {
    case kLocationAsk: {
      // A standing choice skips the prompt but not the sector warning or the backup below.
      if (state.ApplyToAll != 0) {
        reply = state.RememberedAction;
        break;
      }
      InfectedQuestion question;
      FillInfectedQuestion(question, object, full_virus_name, state.RememberedAction);
      int answer = AskInfectedAction(question);
      if (answer == kAskStop) {
        StopScan();
        return 0;
      }
      // Cancel leaves this object alone and keeps RememberedAction, so the next object is offered
      // the same action as before.
      if (answer != kAskOk) return 0;
      // Stored even if the user declines "all": it then becomes the action offered for the next
      // object.
      state.RememberedAction = question.action;
      // Only the user's own Yes makes the choice stand for the rest of the scan.
      int all = AskUser("Apply to all infected objects?", kAskKindYesNo, state.NoQuestions);
      state.ApplyToAll = (all == kAskYes && state.NoQuestions == 0) ? 1 : 0;
      reply = state.RememberedAction;
      break;
    }
    case kLocationDisinfect:
      reply = 1;
      break;
    case kLocationDelete:
      reply = 2;
      break;
    default:
      reply = 0;
      break;
  }

  if (reply != 0 && IsSectorObject(object) && state.SectorWarningAsked == 0) {
    int answer = AskUser(
        "Disinfection of sectors is dangerous procedure.\r\nWe recommend to make backup of whole "
        "disk contents.\r\n\r\nTry to perform disinfection right now?",
        kAskKindYesNo, state.NoQuestions);
    // Set for either answer, so the question comes once per scan state; a No also stops the scan.
    state.SectorWarningAsked = 1;
    if (answer != kAskYes) {
      StopScan();
      reply = 0;
    }
  }

  // Whatever gave the reply, a cure or deletion waits for its complete backup copy.
  if (reply != 0 && location != nullptr && location->BackupInfected != 0 && !MakeBackup(object)) {
    reply = 0;
  }
  const ActionBlock& infected = CurrentProfile().Actions[kActionInfected];
  // The copy is attempted before `reply` is tested, so a report-only file is copied too. Testing
  // `reply` first would lose those copies.
  if (infected.Copy != 0 && object.object_type == kObjectFile &&
      CopyToQuarantine(object.name, infected.Folder, infected.CopyWithPath, object.archive_nesting,
                       &state.TopLevelIdentity) == 0 &&
      reply != 0) {
    // The copy asked for is the only one there would be: without it the object stays whole.
    ReportActionNotice(NothingDoneText(object.name));
    reply = 0;
  }
  return reply;
}

std::int32_t DecideDeletionReply(ScanObject& object, const char* full_virus_name) {
  ScanState& state = CurrentScanState();
  const ScanLocation* location = state.CurrentLocation;
  std::int32_t reply;
  // A standing answer also skips the sentence on the console and in the report.
  if (state.RememberedDeleteAnswer != kDeleteAnswerNone) {
    reply = state.RememberedDeleteAnswer;
  } else {
    std::string sentence = "Disinfection of " + EscapeControlChars(object.name) +
                           " infected by virus " +
                           // The virus name comes escaped already.
                           (full_virus_name != nullptr ? full_virus_name : "") + " is impossible.";
    // The command-line scanner shows the sentence above its question, as a line of its own; the
    // service's client sees only the question.
    if (CurrentCallbackVariant().scanner) (void)ConsolePrint((sentence + "\n").c_str());
    // In the report it is a line of its own, ended as object lines are: run into the next object
    // line, that object's status would be lost to whoever reads the report line by line.
    if ((CurrentProfile().ReportFlags & kReportOn) != 0) {
      ReportLine(EndReportLine(std::move(sentence)).c_str());
    }
    int action = LocationAction(location);
    std::uint8_t rule = location != nullptr ? location->InfectedAction : 0;
    // The rule bits count only together with the disinfect action, and keep wins if both are set.
    // The rule then becomes the standing answer for later objects.
    if (action == kLocationDisinfect && (rule & kDisinfImpossibleKeep) != 0) {
      state.RememberedDeleteAnswer = kDeleteAnswerKeep;
      reply = kDeleteAnswerKeep;
    } else if (action == kLocationDisinfect && (rule & kDisinfImpossibleDelete) != 0) {
      state.RememberedDeleteAnswer = kDeleteAnswerDelete;
      reply = kDeleteAnswerDelete;
    } else if (state.DaemonMode != 0 && action != kLocationAsk) {
      // Nobody can be asked: the object is kept, and nothing stands for later objects.
      reply = kDeleteAnswerKeep;
    } else {
      int automatic = state.NoQuestions;
      int answer = AskUser(" Delete this object permanently?", kAskKindYesNo, automatic);
      // Anything but a Yes keeps the object, including the end of input.
      reply = answer == kAskYes ? kDeleteAnswerDelete : kDeleteAnswerKeep;
      int all =
          AskUser(reply == kDeleteAnswerDelete ? " Delete all nondisinfectable objects?"
                                               : " Do not delete all nondisinfectable objects?",
                  kAskKindYesNo, automatic);
      // Yes confirms whichever question was shown, so after a No to deletion it makes keep the
      // standing answer. Automatic answers are not stored.
      if (all == kAskYes && automatic == 0) state.RememberedDeleteAnswer = reply;
    }
  }
  // A standing or configured deletion needs its backup as well. On failure only this reply
  // changes, and the remembered answer stays.
  if (reply == kDeleteAnswerDelete && location != nullptr && location->BackupInfected != 0 &&
      !MakeBackup(object)) {
    reply = kDeleteAnswerKeep;
  }
  return reply;
}
