#include "scandriver/engine_callback.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "engine/base_set.h"
#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "engine/object_limits.h"
#include "engine/scan_object.h"
#include "reporting/questions.h"
#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "reporting/workstat.h"
#include "scandriver/curing_questions.h"
#include "scandriver/quarantine.h"
#include "scandriver/sector_images.h"
#include "scandriver/walk_handover.h"
#include "signature/signed_file.h"
#include "signature/vendor_keys.h"
#include "support/location.h"
#include "support/profile.h"
#include "support/prompts.h"

namespace {

constexpr std::size_t kFullNameBufferSize = 512;
constexpr std::size_t kMaxReportName = 512;
constexpr std::size_t kMessageSize = 512;

EntryNameRules g_entry_rules;
CallbackVariant g_variant;
bool g_console_animation = true;

// The location actions (low four bits of InfectedAction) that decide without asking.
constexpr int kLocationAsk = 1;
constexpr int kLocationDisinfect = 2;
constexpr int kLocationDelete = 3;

bool IsSectorObject(const ScanObject& object) { return (object.object_type & 0x10) != 0; }

bool Marked(const ScanObject& object) { return (object.result & ScanResultFlags::kReported) != 0; }

bool Shows(std::uint32_t bit) { return (CurrentProfile().ShowBits & bit) != 0; }

bool DaemonMode() { return CurrentScanState().DaemonMode != 0; }

// The automatic-answer flag of the host's messages: nobody answers a detached service.
int AutomaticAnswer() {
  const ScanState& state = CurrentScanState();
  if (g_variant.scanner) return state.NoQuestions;
  return state.DaemonMode != 0 ? 1 : state.NoQuestions;
}

void Sound() {
  if (CurrentProfile().Sound != 0) SoundHook(kSoundFrequency, kSoundDuration);
}

// The dotted virus name as it is shown (console, report, questions, notices): a name comes from a
// base, and its control characters and bytes outside UTF-8 are escaped like a file name's.
std::string FullName(const char* name) {
  char full[kFullNameBufferSize] = {};
  EngineFullName(full, name);
  full[sizeof full - 1] = '\0';
  return EscapeControlChars(full);
}

void StatusLine(ScanObject* object, const char* format, const std::string& name) {
  char line[kMessageSize];
  std::snprintf(line, sizeof line, format, name.c_str());
  ReportObjectLine(object, line, 1);
}

// Quarantine copies are made of files only: the scanned file, or the container of an entry.
void QuarantineCopy(const ScanObject& object, int block) {
  if (object.object_type != kObjectFile) return;
  const ActionBlock& action = CurrentProfile().Actions[block];
  if (action.Copy == 0) return;
  (void)CopyToQuarantine(object.name, action.Folder, action.CopyWithPath, object.archive_nesting,
                         &CurrentScanState().TopLevelIdentity);
}

void MailNotice(const ScanObject& object, const char* format, const std::string& name,
                const char* subject) {
  const Profile& profile = CurrentProfile();
  MailNoticeFn hook = CurrentScanState().MailNoticeHook;
  if (profile.SendMail == 0 || profile.SendOnEach == 0 || hook == nullptr) return;
  char status[kMessageSize];
  std::snprintf(status, sizeof status, format, name.c_str());
  std::string text = EscapeControlChars(object.name) + " " + status;
  // The mailer starts in the program's own working folder, never in the folder of the file
  // being scanned, which another user may own.
  std::optional<WorkingFolderScope> at_home;
  const int home = CurrentScanState().ProgramWorkingFd;
  if (home >= 0) at_home.emplace(home);
  hook(profile.SendTo, profile.CC, subject, text.c_str());
}

// The entry of the names text that names the virus: comment entries ('#') stand for the entry
// above them. Entries end with a zero byte and the text starts with '\n'.
const char* VirusEntry(const char* entry) {
  while (entry != nullptr && entry[0] == '#') {
    if (entry[-1] == '\n') break;
    const char* start = entry - 1;
    while (start[-1] != '\0' && start[-1] != '\n') --start;
    entry = start;
  }
  return entry;
}

// The line of an object not scanned whole: the limit that cut a top-level object short, or a part
// that could not be unpacked.
std::string NotWholeText(const ScanObject& object) {
  const ObjectCut cut = ObjectCutShort();
  if (object.archive_nesting == 0 && object.packer_nesting == 0 && cut != ObjectCut::kNone) {
    return std::string("not scanned whole: ") + ObjectCutText(cut) + ".";
  }
  return "not scanned whole: a part could not be unpacked.";
}

void CountVirus(const ScanObject& object) {
  ScanState& state = CurrentScanState();
  const char* entry = VirusEntry(object.virus_name);
  if (entry != nullptr) {
    bool known = false;
    for (std::int32_t i = 0; i < state.FoundViruses.Count(); ++i) {
      if (state.FoundViruses.Get(i) == entry) {
        known = true;
        break;
      }
    }
    if (!known && state.FoundViruses.Add(const_cast<char*>(entry)) >= 0) {
      CountNewKnownVirus(state.FoundViruses.Count());
    }
  }
  IncrementStatistic(kStatVirusBodies);
}

std::int32_t OnAskCure(ScanObject& object) {
  const ScanState& state = CurrentScanState();
  const ScanLocation* location = state.CurrentLocation;
  int action = location != nullptr ? (location->InfectedAction & 0x0F) : 0;
  bool asks = action == kLocationAsk && state.ApplyToAll == 0;
  bool decides = action == kLocationDisinfect || action == kLocationDelete;
  if (asks || (action != kLocationAsk && !decides)) Sound();
  std::int32_t reply = DecideCuringReply(object, FullName(object.virus_name).c_str());
  CountVirus(object);
  return reply;
}

void OnLoadProgress(const BaseLoadProgress& progress) {
  ScanState& state = CurrentScanState();
  BaseLoadCounts& counts = state.BaseStatistics;
  counts.names = progress.names;
  counts.records = progress.records;
  counts.newest_year = progress.newest_date.year;
  counts.newest_month = progress.newest_date.month;
  counts.newest_day = progress.newest_date.day;
  for (int i = 0; i < 8; ++i) counts.records_per_type[i] = progress.records_per_type[i];
  if (progress.current_size == 0 || CurrentProfile().LongStrings != 0 || DaemonMode() ||
      !g_console_animation) {
    return;
  }
  // 64 bits: done * 100 overflows 32 bits for bases over 42 MB.
  auto percent = static_cast<long>(static_cast<std::uint64_t>(progress.current_done) * 100u /
                                   progress.current_size);
  std::FILE* out = PromptOut();
  std::fprintf(out, g_variant.scanner ? " Loading %s %ld%%  \r" : " Loading %s %ld%%\r",
               progress.current_path != nullptr ? progress.current_path : "", percent);
  std::fflush(out);
}

std::int32_t OnEntryName(const char* text) {
  const ScanState& state = CurrentScanState();
  // A file scanned under a shortened name is filtered by its whole path.
  const std::string whole = WholeObjectPath(text);
  std::size_t slash = whole.rfind('/');
  bool skip = false;
  const char* entry = whole.c_str();
  if (slash != std::string::npos) {
    std::string folder = whole.substr(0, slash);
    entry = whole.c_str() + slash + 1;
    if (g_entry_rules.select_location != nullptr &&
        g_entry_rules.select_location(folder.c_str()) == 0) {
      skip = true;
    } else if (g_entry_rules.is_excluded != nullptr &&
               g_entry_rules.is_excluded(folder.c_str()) != 0) {
      skip = true;
    }
  }
  if (!skip && g_entry_rules.match_exclude_masks != nullptr &&
      g_entry_rules.match_exclude_masks(entry) != 0) {
    skip = true;
  }
  if (skip) return kSkipEntry;
  if (state.DaemonMode == 0 && state.SelfCheck == 0 && CurrentProfile().LongStrings == 0 &&
      g_console_animation) {
    std::string line = "\r" + std::string(kConsoleNameWidth, ' ') + "\r";
    line += ConsoleName(EscapeControlChars(text), false);
    ConsolePrint(line.c_str());
  }
  return 0;
}

std::int32_t OnObjectDone(ScanObject& object) {
  namespace R = ScanResultFlags;
  ScanState& state = CurrentScanState();
  std::uint32_t result = object.result;
  if ((result & 0x100000) != 0) ReportObjectLine(&object, "intrface fault.", 1);
  if ((result & R::kUnknownType) != 0) ReportObjectLine(&object, "kernel fault.", 1);
  if (object.open_handle == nullptr && object.entry_index == 0) AddScannedKilobytes(object.size);
  // An object passed over by choice (its name or type is not for scanning, it is empty) ends
  // here. One whose archive members could not be unpacked was not scanned whole against the
  // user's wish: it goes on to be told and counted.
  if ((result & R::kNotScanned) != 0 &&
      (result & (R::kIoError | R::kDiskFull | R::kNotWhole | R::kPasswordProtected)) == 0) {
    return 0;
  }

  if (object.object_type == kObjectFile && object.packer_nesting == 0) {
    IncrementStatistic(kStatFiles);
  } else if (IsSectorObject(object) && !Marked(object)) {
    IncrementStatistic(kStatSectorObjects);
  }

  bool cannot_open = (result & R::kCannotOpen) != 0;
  // A deletion that did not happen (the file was no longer the one scanned, or could not be
  // removed) is told; the scanner tells it only for infected files.
  bool delete_pending = (result & R::kDeleteRequested) != 0 && (result & R::kDeleted) == 0 &&
                        object.archive_nesting == 0 &&
                        (!g_variant.scanner || (result & R::kInfected) != 0);
  if (cannot_open || delete_pending) {
    // An object that could not be read was not scanned: it is an I/O error and always told,
    // never passed over as if it were clean.
    if (cannot_open) IncrementStatistic(kStatIoErrors);
    if ((result & R::kInfected) != 0 || (cannot_open && g_variant.scanner)) {
      ReportObjectLine(&object, "I/O error.", 1);
    } else if (cannot_open || Shows(kShowOk)) {
      ReportObjectLine(&object, "read access denied.", 1);
    }
    return state.GoOn;
  }

  if ((result & R::kDiskFull) != 0) ReportObjectLine(&object, "disk out of space.", 1);
  if ((result & R::kCorrupted) != 0) {
    IncrementStatistic(kStatCorrupted);
    QuarantineCopy(object, kActionCorrupted);
    if (Shows(kShowCorrupted)) {
      if (state.DaemonMode == 0) ConsolePrint("\n");
      ReportObjectLine(&object, "corrupted.", 1);
    } else {
      // Not shown, but never followed by "ok.".
      object.result |= R::kReported;
    }
  }
  if ((result & R::kIoError) != 0) {
    IncrementStatistic(kStatIoErrors);
    ReportObjectLine(&object, "I/O error.", 1);
  } else if ((result & R::kDiskFull) != 0) {
    // What did not fit on the disk (an unpacked member, a cured copy) was not scanned whole.
    IncrementStatistic(kStatIoErrors);
  }
  // What was not scanned whole is told, whether or not its kind of line is shown, and counted
  // as an I/O error: it never passes as clean, while anything found still tells more.
  if ((result & (R::kNotWhole | R::kPasswordProtected)) != 0 &&
      (result & (R::kIoError | R::kDiskFull)) == 0) {
    IncrementStatistic(kStatIoErrors);
  }
  if ((result & R::kPasswordProtected) != 0) {
    if (Shows(kShowPassworded)) {
      ReportObjectLine(&object, "password protected.", 1);
    } else if ((result & R::kNotWhole) == 0) {
      ReportObjectLine(&object, "not scanned whole: password protected.", 1);
    }
  }
  if ((result & R::kNotWhole) != 0) ReportObjectLine(&object, NotWholeText(object).c_str(), 1);
  if (!Marked(object) && Shows(kShowOk) && state.SelfCheck == 0) {
    ReportObjectLine(&object, "ok.", 0);
  }
  if (state.SelfCheck != 0 && (result & R::kInfected) != 0) {
    EngineSetStop(1);
    state.GoOn = 0;
    state.ForcedResult = kResultSelfInfected;
  }
  return state.GoOn;
}

void OnPacked(ScanObject& object) {
  namespace R = ScanResultFlags;
  if (Shows(kShowPack)) {
    // A packer line does not count as the object's status: the mark is put back as it was, so
    // a packed object still gets its "ok.".
    std::uint32_t mark = object.result & R::kReported;
    StatusLine(&object, (object.result & R::kEncrypted) != 0 ? "encrypted by: %s" : "packed: %s",
               FullName(object.virus_name));
    object.result = (object.result & ~R::kReported) | mark;
  }
  object.result &= ~R::kEncrypted;
  if (object.packer_nesting == 0) IncrementStatistic(kStatPacked);
}

// A base error (messages 1024 to 1029). Answered without the user, it is still shown and reported:
// a run must not go on with fewer bases than it was given without saying so.
std::int32_t BaseErrorMessage(const char* format, const char* argument) {
  char text[kMessageSize];
  std::snprintf(text, sizeof text, format, argument != nullptr ? argument : "");
  const int automatic = AutomaticAnswer();
  if (automatic != 0) {
    if (!DaemonMode() || g_variant.scanner) {
      std::fprintf(PromptOut(), "\n%s", text);
      std::fflush(PromptOut());
    }
    ReportPrintf(0, "%s%c\n", text, LineEndChar());
  }
  return AskUser(text, kAskKindMessage, automatic);
}

void ConsoleMessage(const char* format, const char* argument) {
  if (DaemonMode() && !g_variant.scanner) return;
  std::FILE* out = PromptOut();
  std::fprintf(out, format, argument != nullptr ? argument : "");
  std::fflush(out);
}

// A set file that fails its signature check (or carries none) still has its bases loaded, each
// checked on its own; the failure is told on the console and in the report and marks the load.
void OnSetFileSignatureFailed(const char* path) {
  ConsoleMessage("File %s was corrupted\r\n", path);
  // The report may not be open yet, so its line end is taken from the profile.
  const Profile& profile = CurrentProfile();
  const char end = profile.UseCR != 0 && (profile.ReportFlags & kReportSysLog) == 0 ? '\r' : ' ';
  char line[kMessageSize];
  std::snprintf(line, sizeof line, "File %s was corrupted%c\n", path != nullptr ? path : "", end);
  ReportLineOnceOpen(line);
  CurrentScanState().LoadStatus |= kLoadStatusSetFileRejected;
}

std::int32_t CheckSignatureOf(const char* path) {
  const VendorKeyList& vendor = ProgramVendorKeys();
  // The bytes the loader has read are the ones it will parse: check those, not the file again.
  const EngineFileImage* image = EngineImageUnderCheck();
  if (image != nullptr && image->data != nullptr && image->path != nullptr &&
      std::strcmp(image->path, path) == 0) {
    return CheckBufferSignature(image->data, image->size, 1, vendor.keys, vendor.count, 0);
  }
  return CheckFileSignature(path, 1, vendor.keys, vendor.count, 0);
}

ScanObject* ObjectOf(std::intptr_t argument) { return reinterpret_cast<ScanObject*>(argument); }
const char* TextOf(std::intptr_t argument) { return reinterpret_cast<const char*>(argument); }

// Codes whose argument is a ScanObject.
bool IsObjectMessage(std::int32_t code) {
  switch (code) {
    case kMsgAskCure:
    case kMsgCannotCure:
    case kMsgObjectDone:
    case kMsgVirusFound:
    case kMsgDisinfected:
    case kMsgWarningFound:
    case kMsgSuspicionFound:
    case kMsgPacked:
    case kMsgArchive:
    case kMsgDeleted:
    case kMsgCannotHandle:
    case kMsgCureFailed:
      return true;
    default:
      return false;
  }
}

std::int32_t OnObjectMessage(std::int32_t code, ScanObject& object) {
  const ScanLocation* location = CurrentScanState().CurrentLocation;
  switch (code) {
    case kMsgAskCure:
      return OnAskCure(object);
    case kMsgCannotCure:
      return DecideDeletionReply(object, FullName(object.virus_name).c_str());
    case kMsgObjectDone:
      return OnObjectDone(object);
    case kMsgVirusFound: {
      std::string name = FullName(object.virus_name);
      StatusLine(&object, "infected: %s", name);
      MailNotice(object, "infected: %s", name, "TEZ found infected object");
      return 0;
    }
    case kMsgDisinfected:
      StatusLine(&object, "disinfected: %s", FullName(object.virus_name));
      IncrementStatistic(kStatDisinfected);
      return 0;
    case kMsgWarningFound:
      if (location == nullptr || location->Warnings == 0) return 0;
      if (Shows(kShowWarning)) {
        Sound();
        StatusLine(&object, "warning: %s", FullName(object.warning_name));
      }
      object.result |= ScanResultFlags::kReported;
      IncrementStatistic(kStatWarnings);
      QuarantineCopy(object, kActionSuspicious);
      return 0;
    case kMsgSuspicionFound: {
      std::string name = FullName(object.suspicion_name);
      if (Shows(kShowSuspicion)) {
        Sound();
        StatusLine(&object, "suspicion: %s", name);
      }
      MailNotice(object, "suspicion: %s", name, "TEZ found suspicion object");
      object.result |= ScanResultFlags::kReported;
      IncrementStatistic(kStatSuspicious);
      QuarantineCopy(object, kActionSuspicious);
      return 0;
    }
    case kMsgPacked:
      OnPacked(object);
      return 0;
    case kMsgArchive:
      if (Shows(kShowPack)) StatusLine(&object, "archive: %s", FullName(object.virus_name));
      IncrementStatistic(kStatArchives);
      return 0;
    case kMsgDeleted:
      StatusLine(&object, "deleted: %s", FullName(object.virus_name));
      IncrementStatistic(kStatDeleted);
      return 0;
    case kMsgCannotHandle:
      if (Shows(kShowUnknown)) {
        StatusLine(&object, "%s: unknown format.", FullName(object.virus_name));
      }
      object.result |= ScanResultFlags::kReported;
      return 0;
    case kMsgCureFailed:
      StatusLine(&object, "disinfection failed: %s", FullName(object.virus_name));
      return 0;
    default:
      return 0;
  }
}

}  // namespace

std::string ConsoleName(const std::string& name, bool whole) {
  if (whole || name.size() < kConsoleNameWidth) return name;
  return name.substr(0, 24) + " ... " + name.substr(name.size() - 25);
}

void SoundHook(int /*frequency*/, int /*duration*/) {}

void InstallMailNotifier(MailNoticeFn sender) { CurrentScanState().MailNoticeHook = sender; }

void SetEntryNameRules(const EntryNameRules& rules) { g_entry_rules = rules; }

void SetConsoleAnimation(bool on) { g_console_animation = on; }

bool ConsoleAnimation() { return g_console_animation; }

void SetCallbackVariant(const CallbackVariant& variant) { g_variant = variant; }

const CallbackVariant& CurrentCallbackVariant() { return g_variant; }

void AddReplyLine(const char* text, int keep) {
  PointerArray* lines = CurrentScanState().ReplyLines;
  if (lines == nullptr || keep == 0 || text == nullptr) return;
  char* copy = strdup(text);
  if (copy == nullptr) return;
  if (lines->Add(copy) < 0) std::free(copy);
}

void ReportObjectLine(ScanObject* object, const char* status, int mark) {
  if (object != nullptr) {
    if (mark == 0 && Marked(*object)) return;
    if (mark != 0) object->result |= ScanResultFlags::kReported;
  }
  const Profile& profile = CurrentProfile();
  const bool syslog = (profile.ReportFlags & kReportSysLog) != 0;
  // Names come from the scanned objects: control characters are shown, never passed on.
  std::string name;
  if (object != nullptr) {
    name = EscapeControlChars(object->name);
    if (name.size() > kMaxReportName) name.resize(kMaxReportName);
  }

  if (!DaemonMode()) {
    std::FILE* out = PromptOut();
    std::fputs("\r", out);
    if (object != nullptr) {
      std::string part;
      if (object->entry_index == 0) {
        part = ConsoleName(name, profile.LongStrings == 1) + "\t";
      } else {
        part = name + "  Entry #" + std::to_string(object->entry_index) + "\t";
      }
      ConsolePrint(part.c_str());
    }
    if (status != nullptr) std::fprintf(out, "%s\n", status);
    std::fflush(out);
  }

  std::string text;
  if (object != nullptr) {
    text = name;
    if (object->entry_index != 0) text += "  Entry #" + std::to_string(object->entry_index);
  }
  if (status != nullptr) {
    text += syslog ? "    " : "\t";
    text += status;
    text = EndReportLine(std::move(text));
  } else if (profile.UseCR == 0 || syslog) {
    std::replace(text.begin(), text.end(), '\r', ' ');
  }
  AddReplyLine(text.c_str(), 1);
  ReportLine(text.c_str());
}

std::int32_t EngineCallback(std::int32_t code, std::intptr_t argument) {
  ScanState& state = CurrentScanState();
  if (IsObjectMessage(code)) {
    ScanObject* object = ObjectOf(argument);
    return object != nullptr ? OnObjectMessage(code, *object) : 0;
  }
  switch (code) {
    case kMsgProgress:
      if (CurrentProfile().LongStrings == 0 && g_console_animation) SpinProgress();
      return 0;
    case kMsgQuestion:
      return AskUser(TextOf(argument), kAskKindMessage, AutomaticAnswer());
    case kMsgLoadProgress:
      if (argument != 0) OnLoadProgress(*reinterpret_cast<const BaseLoadProgress*>(argument));
      return 0;
    case kMsgSectorImage: {
      std::uint8_t* image = argument == kMbrImageKind ? HostMbrImage() : HostBootSectorImage();
      return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(image));
    }
    case kMsgBeforeObject:
      return argument != 0 ? OnEntryName(TextOf(argument)) : 0;
    case kMsgCannotOpen:
      return BaseErrorMessage("Can't open file: %s", TextOf(argument));
    case kMsgBaseCorrupted:
      if (g_variant.scanner) {
        if (AutomaticAnswer() != 0) {
          // Answered Yes without the user: the base error is still shown and reported.
          (void)BaseErrorMessage("Old or corrupted antiviral base: %s", TextOf(argument));
          return kAskYes;
        }
        char text[kMessageSize];
        std::snprintf(text, sizeof text, "Old or corrupted antiviral base: %s. Load it?",
                      argument != 0 ? TextOf(argument) : "");
        return AskUser(text, kAskKindYesNo, AutomaticAnswer());
      }
      return BaseErrorMessage("Old or corrupted antiviral base: %s", TextOf(argument));
    case kMsgKernelMissing:
      return BaseErrorMessage("Base kernel proc absent: %s", TextOf(argument));
    case kMsgLinkFailed:
      return BaseErrorMessage("%s", "Object code not linked.");
    case kMsgSymbolRedefined:
      ConsoleMessage("Error in link: Duplicate public name %s\n", TextOf(argument));
      return 0;
    case kMsgSymbolUnresolved:
      ConsoleMessage("Error in symbol %s\n", TextOf(argument));
      return 0;
    case kMsgBadRelocation:
      // The engine names the relocation's symbol; that is what the line shows.
      ConsoleMessage("FIXUPP error %s\n", TextOf(argument));
      return 0;
    case kMsgCheckSignature:
      return argument != 0 ? CheckSignatureOf(TextOf(argument)) : kSigBadArguments;
    case kMsgBaseSignatureFailed:
      ConsoleMessage("File %s was corrupted\r\n", TextOf(argument));
      state.LoadStatus |= kLoadStatusBaseCorrupted;
      return 0;
    case kMsgSetSignatureFailed:
      OnSetFileSignatureFailed(TextOf(argument));
      return 0;
    case kMsgRetryBaseOpen:
    case kMsgRetrySetOpen:
      if (!g_variant.scanner || g_variant.retry_open == nullptr || argument == 0) return 0;
      return g_variant.retry_open(code, TextOf(argument));
    case kMsgVirusName:
      if (g_variant.scanner && g_variant.list_name != nullptr && argument != 0) {
        g_variant.list_name(TextOf(argument));
      }
      return 0;
    default:
      return 0;
  }
}
