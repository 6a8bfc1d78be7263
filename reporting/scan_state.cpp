/*
 * Holds the one scan state of the process and resets it at two depths, ClearScanState for a fresh
 * start-up and, as its last step, the lighter ResetScanState that also serves between scans.
 */
#include "reporting/scan_state.h"

ScanState& CurrentScanState() {
  static ScanState state;
  return state;
}

void ResetScanState(ScanState& state) {
  state.GoOn = 1;
  state.ForcedResult = 0;
  state.ApplyToAll = 0;
  state.RememberedDeleteAnswer = kDeleteAnswerNone;
  state.SectorWarningAsked = 0;
  state.FoundViruses.Clear();
}

void ResetScanState() { ResetScanState(CurrentScanState()); }

void ClearScanState(ScanState& state) {
  state.DaemonMode = 0;
  state.NoQuestions = 0;
  state.RememberedAction = kActionReportOnly;
  state.SelfCheck = 0;
  state.ReplyLines = nullptr;
  state.ClientSocket = -1;
  state.LoadStatus = 0;
  state.BaseStatistics = BaseLoadCounts{};
  state.MailNoticeHook = nullptr;
  state.CurrentLocation = nullptr;
  ForgetTopLevelFile(state);
  ResetScanState(state);
}

void ForgetTopLevelFile(ScanState& state) {
  state.TopLevelNameLength = 0;
  state.TopLevelIdentity = FileIdentity{};
  state.TopLevelPath.clear();
  state.TopLevelShortened = false;
  state.TopLevelFd = -1;
  state.ProgramWorkingFd = -1;
}

std::string WholeObjectPath(const char* name) {
  if (name == nullptr) return std::string();
  const ScanState& state = CurrentScanState();
  std::string whole = name;
  // A name shorter than the recorded length can't begin with the top-level name and stays as it
  // is. With length 5 and path "/d/x.zip", "a.zip/b" becomes "/d/x.zip/b".
  if (state.TopLevelShortened && state.TopLevelNameLength <= whole.size()) {
    whole.replace(0, state.TopLevelNameLength, state.TopLevelPath);
  }
  return whole;
}
