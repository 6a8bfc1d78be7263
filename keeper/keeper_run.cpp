#include "keeper/keeper_run.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keeper/check_batch.h"
#include "keeper/mailer_run.h"
#include "keeper/notice_seal.h"
#include "keeper/notices.h"
#include "keeper/part_check.h"
#include "keeper/run_folder.h"
#include "keeper/wire_io.h"
#include "textsub/filter_log.h"

namespace {

constexpr const char* kLine45 = "---------------------------------------------\n";

void OnStopSignal(int) { keeper_stop_requested = 1; }

void InstallSignals() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no restart: a blocked wait returns and sees the flag
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
}

bool ReadStandardInput(TextBuffer* out) {
  char block[65536];
  for (;;) {
    if (keeper_stop_requested) return false;
    const ssize_t n = read(STDIN_FILENO, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!AppendBytes(out, block, static_cast<std::size_t>(n))) return false;
  }
}

std::string Escaped(const std::string& value) { return EscapeLogValue(value); }

const char* ResultWord(int result) {
  switch (result) {
    case kMessageOk: return "OK";
    case kMessageDesinfected: return "DESINFECTED";
    case kMessageInfected: return "INFECTED";
    default: return "NOT CHECK";
  }
}

bool IsInfectedClass(int result) {
  return result == 1 || result == 2 || result == 3 || result == 4 || result == 6;
}

// One extra unit (the whole text, the bytes after the closing delimiter): its cure cannot be put
// back into the message, so a cured verdict counts as infected.
void CheckExtraUnit(const TextBuffer& data, const FilterSettings& s, UnitCheck check,
                    ScanOutcome* outcome) {
  TextBuffer answer, cured;
  const int result = check(data, &answer, &cured, s);
  ++outcome->units;
  if (!IsFinalCheckClass(result)) {
    outcome->failed = true;
    return;
  }
  if (IsInfectedClass(result) || result == 5) {
    outcome->result = kMessageInfected;
    outcome->infected_left = true;
    outcome->answer += FormatAnswerLines(answer.Text(), " ");
  }
}

constexpr int kMaxNestedDepth = 8;

bool IsContainerPart(const MimePart& part) {
  return part.has_content_type && (strncasecmp(part.content_type.c_str(), "multipart/", 10) == 0 ||
                                   strcasecmp(part.content_type.c_str(), "message/rfc822") == 0);
}

// The units inside a part that holds a message or a multipart of its own: the flat split keeps
// such a part whole (and rebuilds it so), but what its inner parts encode is checked decoded.
// Returns the worst class found (0 when all are clean), or kCheckFailed.
int CheckInnerUnits(const MimePart& part, const FilterSettings& s, UnitCheck check, int depth,
                    ScanOutcome* outcome, std::string_view prefix) {
  if (depth >= kMaxNestedDepth || !IsContainerPart(part)) return 0;
  TextBuffer text;
  if (strcasecmp(part.content_type.c_str(), "message/rfc822") == 0) {
    DecodePart(part, &text);
  } else {
    WriteMimePart(part, &text);
  }
  MimeMessage inner;
  ParseMessage(text.View(), &inner);
  // A multipart part's own headers are the first inner part's; only its split parts are new.
  const bool own_headers_first = strncasecmp(part.content_type.c_str(), "multipart/", 10) == 0;
  if (own_headers_first && inner.parts.size() < 2) return 0;
  int worst = 0;
  for (std::size_t i = own_headers_first ? 1 : 0; i < inner.parts.size(); ++i) {
    const MimePart& unit = inner.parts[i];
    TextBuffer data, answer, cured;
    DecodePart(unit, &data);
    const int result = check(data, &answer, &cured, s);
    ++outcome->units;
    if (!IsFinalCheckClass(result)) return kCheckFailed;
    if (IsInfectedClass(result) || result == 5) {
      worst = 4;
      outcome->answer += FormatAnswerLines(answer.Text(), prefix);
    }
    const int below = CheckInnerUnits(unit, s, check, depth + 1, outcome, prefix);
    if (below == kCheckFailed) return kCheckFailed;
    if (below != 0) worst = below;
  }
  return worst;
}

// How old a run folder without a living run must be before a later run removes it: a new folder
// is locked a moment after it is made.
constexpr int kAbandonedFolderAgeS = 10;

// Checks every unit of `message`. In the file form the units a clean message would have checked
// are first written into the run's folder and scanned in one request; those found clean need no
// request of their own.
ScanOutcome CheckMessage(MimeMessage* message, const TextBuffer& received,
                         const FilterSettings& s) {
  const char connect = static_cast<char>(std::toupper(static_cast<unsigned char>(s.connect)));
  if (connect == 'I') return ScanParts(message, received, s, RemoteCheck);
  if (connect == 'S') return ScanParts(message, received, s, SocketCheck);
  CheckBatch batch(s.temp_path);
  // With every unit taken as clean the walk changes nothing in the message.
  const ScanOutcome gathered =
      ScanParts(message, received, s,
                [&batch](const TextBuffer& data, TextBuffer*, TextBuffer*, const FilterSettings&) {
                  return batch.Add(data) == 0 ? 0 : kCheckFailed;
                });
  if (!gathered.failed && batch.Size() > 0 && batch.Run(s) != 0 && CheckDeadlinePassed()) {
    ScanOutcome late;
    late.failed = true;
    return late;
  }
  return ScanParts(message, received, s,
                   [&batch](const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                            const FilterSettings& settings) {
                     if (batch.KnownClean(data)) return 0;
                     return SocketCheck(data, answer, cured, settings);
                   });
}

}  // namespace

KeeperOptions ParseKeeperOptions(int argc, char** argv) {
  KeeperOptions o;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "s:r:x:m:p:c:hd:")) != -1) {
    switch (c) {
      case 's': o.has_sender = true; o.sender = optarg; break;
      case 'r': o.has_recipient = true; o.recipient = optarg; break;
      case 'x': o.host = optarg; break;
      case 'm': o.has_mailer = true; o.mailer_id = optarg; break;
      case 'p': o.has_postfix = true; o.postfix = optarg; break;
      case 'c': o.config_path = optarg; break;
      case 'd': o.debug = std::strtol(optarg, nullptr, 10); break;
      case 'h': o.help = true; return o;
      default: break;
    }
  }
  return o;
}

void PrintKeeperHelp() {
  std::printf("TEZKeeper for sendmail v %s\n", kKeeperVersion);
  std::fputs(kLine45, stdout);
  std::fputs(" -s - mail sender\n", stdout);
  std::fputs(" -r - mail recipient\n", stdout);
  std::fputs(" -x - recipient hostname\n", stdout);
  std::fputs(" -p - postfix (and turn on postfix operation).\n", stdout);
  std::fputs(" -m - localmailer id\n", stdout);
  std::fputs(" -c - config file name with path\n", stdout);
  std::fputs(" -d - set debug level\n", stdout);
  std::fputs(" -h - this help screen.\n", stdout);
  std::fputs(kLine45, stdout);
  std::fputs("Please read man tezkeeper first !\n", stdout);
}

bool CheckKeeperOptions(KeeperOptions* o) {
  if (!o->has_sender || !o->has_recipient || !o->has_mailer) return false;
  if (o->sender.empty()) o->sender = "\"<>\"";
  if (o->host.empty()) o->host = LocalHostName();
  return true;
}

RunAddresses ApplyAddresses(const KeeperOptions& o, const std::string& infectednotify) {
  RunAddresses a;
  a.sender = o.sender;
  a.recipient = o.recipient;
  a.delivery_recipient = o.recipient;
  a.sender_notice = o.sender;
  a.admin_notice = infectednotify;
  if (o.has_postfix) {
    const std::string tail = "." + o.postfix;
    // Only a recipient that really ends in the postfix loses it.
    if (a.recipient.size() > tail.size() &&
        a.recipient.compare(a.recipient.size() - tail.size(), tail.size(), tail) == 0) {
      a.recipient.resize(a.recipient.size() - tail.size());
    }
    a.sender_notice += tail;
    a.admin_notice += tail;
  }
  return a;
}

std::string FormatAnswerLines(std::string_view answer, std::string_view prefix) {
  TextBuffer buffer;
  (void)AppendView(&buffer, answer);
  std::string out;
  char line[200];
  std::int32_t position = 0;
  std::size_t cut = std::string::npos;
  while ((position = ReadBufferLine(buffer, position, line, sizeof line)) >= 0) {
    const std::string_view text(line);
    if (cut == std::string::npos) {
      cut = text.find('\t');
      if (cut == std::string_view::npos) cut = text.size();
    }
    out += prefix;
    if (text.size() > cut) out += text.substr(cut);
    out += '\n';
  }
  return out;
}

ScanOutcome ScanParts(MimeMessage* message, const TextBuffer& received,
                      const FilterSettings& s, UnitCheck check) {
  ScanOutcome outcome;
  bool bad_bytes = false;
  std::size_t index = 0;
  RemoveMimeParts(message, [&](MimePart& part) {
    if (outcome.failed) return false;
    TextBuffer data, answer, cured;
    DecodePart(part, &data, &bad_bytes);
    const int result = check(data, &answer, &cured, s);
    ++outcome.units;
    if (!IsFinalCheckClass(result)) {
      outcome.failed = true;
      return false;
    }
    const std::string prefix = part.has_name ? part.name : " ";
    // The first part of a split message holds the message's own headers: its parts are the
    // message's parts, already checked one by one.
    const bool message_head = index++ == 0 && message->has_boundary;
    if (!IsInfectedClass(result) && !message_head) {
      const int inner = CheckInnerUnits(part, s, check, 0, &outcome, prefix);
      if (inner == kCheckFailed) {
        outcome.failed = true;
        return false;
      }
      // An infection inside a container cannot be cured in place: the part counts as infected.
      if (inner != 0) {
        outcome.result = kMessageInfected;
        const bool remove = s.desinfect && s.removeinfectedpart;
        if (!remove) outcome.infected_left = true;
        return remove;
      }
    }
    if (IsInfectedClass(result)) {
      outcome.result = kMessageInfected;
      outcome.answer += FormatAnswerLines(answer.Text(), prefix);
      const bool remove = s.desinfect && s.removeinfectedpart;
      if (!remove) outcome.infected_left = true;
      return remove;
    }
    if (result == 5) {
      if (s.desinfect) {
        EncodePart(&part, cured);
        if (outcome.result != kMessageInfected) outcome.result = kMessageDesinfected;
      } else {
        // Curable but not cured: the part is as infected as one without a cure.
        outcome.infected_left = true;
        outcome.result = kMessageInfected;
      }
      outcome.answer += FormatAnswerLines(answer.Text(), prefix);
    }
    return false;
  });
  if (!outcome.failed && message->epilogue.Length() > 0) {
    CheckExtraUnit(message->epilogue, s, check, &outcome);
  }
  if (!outcome.failed && (message->odd || bad_bytes)) CheckExtraUnit(received, s, check, &outcome);
  if (!outcome.answer.empty() && outcome.answer.back() == '\n') outcome.answer.pop_back();
  return outcome;
}

char ChooseAction(int result, char letter) {
  if (result == kMessageOk || result == kMessageNotChecked) return 'S';
  if (result == kMessageDesinfected) {
    if (letter == 'S') return 'N';
    return letter;
  }
  if (letter == 'S' || letter == 'P') return 'N';
  return letter;
}

bool SenderMayGetNotice(const std::string& sender) {
  if (sender.empty() || sender == "<>" || sender == "\"<>\"") return false;
  const std::string local = sender.substr(0, sender.find('@'));
  return strcasecmp(local.c_str(), "MAILER-DAEMON") != 0;
}

int ExitForMailerStatus(int status) {
  if (status == 0) return kExitOk;
  if (status >= 64 && status <= 78) return status;
  return kExitTempFail;
}

int KeeperMain(int argc, char** argv) {
  InstallSignals();
  KeeperOptions options = ParseKeeperOptions(argc, argv);
  if (options.help) {
    PrintKeeperHelp();
    return kExitOk;
  }
  if (!CheckKeeperOptions(&options)) {
    std::printf("TEZ for sendmail %s .\n", kKeeperVersion);
    std::fputs(" Invalid options combination!\n", stdout);
    std::fputs(" Use -h for complete list of options.\n", stdout);
    return kExitUsage;
  }
  FilterSettings settings;
  if (!LoadConfig(options.config_path.c_str(), &settings)) {
    std::printf("Cannot load config file :%s , %s", options.config_path.c_str(),
                std::strerror(errno));
    std::fflush(stdout);
    return kExitTempFail;
  }
  // The group is chosen by the addresses as the agent gave them.
  SelectGroup(options.sender, options.recipient, &settings);
  SetLogSettings({.use_syslog = settings.usesyslog != 0, .file_pattern = settings.log_pattern});
  OpenSyslog(LOG_MAIL);
  const RunAddresses addresses = ApplyAddresses(options, settings.infectednotify);
  std::string delivery_line;
  if (!MailerCommandLine(settings, options.mailer_id.c_str(), &delivery_line)) {
    LogError("No mailer entry : %s", Escaped(options.mailer_id).c_str());
    return kExitTempFail;
  }
  TextBuffer received;
  const bool read_ok = ReadStandardInput(&received);
  // Standard input is done with; /dev/null keeps descriptor 0 taken, so no pipe made later
  // lands there.
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0 && null_fd != STDIN_FILENO) {
    (void)dup2(null_fd, STDIN_FILENO);
    close(null_fd);
  }
  if (!read_ok) {
    LogError("Cannot load input.");
    return kExitTempFail;
  }
  // Everything this run hands the service lives in a folder of its own, locked while the run
  // lives; the folders that killed runs left behind go first.
  (void)RemoveAbandonedRunFolders(settings.temp_path, kAbandonedFolderAgeS);
  RunFolder folder;
  const int folder_error = folder.Create(settings.temp_path);
  if (folder_error != 0) {
    LogError("Can't open temp file : %s (1) %s", std::strerror(folder_error),
             Escaped(settings.temp_path).c_str());
    return kExitTempFail;
  }
  settings.temp_path = folder.Path();
  MimeMessage message;
  ParseMessage(received.View(), &message);
  // Mail that carries a seal header is ours only when the seal is right under our key; a key
  // that cannot be read leaves it mail like any other.
  std::string notice_key;
  bool own_notice = false;
  if (HasSealHeader(received.View()) && LoadNoticeKey(settings.notice_key_path, &notice_key) == 0) {
    own_notice = IsSealedNotice(received.View(), notice_key);
  }
  ScanOutcome outcome;
  outcome.result = kMessageNotChecked;
  if (settings.check) {
    StartCheckDeadline(settings.check_timeout);
    outcome = CheckMessage(&message, received, settings);
    if (outcome.failed || keeper_stop_requested || CheckDeadlinePassed()) {
      if (CheckDeadlinePassed()) {
        LogError("Check time-out: the message was not checked within %d s",
                 settings.check_timeout);
      }
      // Mail that was not checked whole is neither delivered nor answered: the agent keeps it
      // and tries again.
      LogError("from=%s, to=%s, group=%s, result=%s", Escaped(addresses.sender).c_str(),
               Escaped(addresses.recipient).c_str(), Escaped(settings.group_name).c_str(),
               "NOT CHECKED, DEFERRED");
      return kExitTempFail;
    }
    StartCheckDeadline(0);
  }
  // Our own notice comes back whole (the administrator's carries the original): no action, no
  // further notice.
  const char letter =
      own_notice ? 'S'
                 : ChooseAction(outcome.result, static_cast<char>(std::toupper(
                                                    static_cast<unsigned char>(settings.infectedaction))));
  if (outcome.result != kMessageOk || !settings.logonlyinfected) {
    LogInfo("from=%s, to=%s, group=%s, result=%s", Escaped(addresses.sender).c_str(),
            Escaped(addresses.recipient).c_str(), Escaped(settings.group_name).c_str(),
            ResultWord(outcome.result));
  }
  if (letter != 'S' && letter != 'P' && letter != 'N' && letter != 'B') {
    LogError("Invalid infectedaction parameter in group : %s", Escaped(settings.group_name).c_str());
    CloseSyslog();
    return kExitTempFail;
  }
  NoticeContext context;
  context.settings = &settings;
  context.sender = addresses.sender;
  context.recipient = addresses.recipient;
  context.host = options.host;
  context.answer = outcome.answer;
  if (letter != 'S') {
    // Every notice is sealed, so that it is known for ours when it comes back: without the key
    // none may go out.
    if (notice_key.empty()) {
      const int key_error = LoadNoticeKey(settings.notice_key_path, &notice_key);
      if (key_error != 0) {
        LogError("Can't use the notice key : %s %s", std::strerror(key_error),
                 Escaped(settings.notice_key_path).c_str());
        return kExitTempFail;
      }
    }
    context.notice_key = notice_key;
  }
  // The sender and the administrator hear of the mail once the delivery run has succeeded: a
  // delivery the agent retries sends them nothing twice.
  auto sender_and_admin_notices = [&](bool admin_with_original) {
    if (settings.notifyfrom && SenderMayGetNotice(options.sender)) {
      (void)SendSenderNotice(context, addresses.sender_notice);
    }
    if (admin_with_original) {
      (void)SendNoticeWithOriginal(context, kNoticeMailerId, "msg_admin_notify",
                                   settings.tezdaemonname, settings.infectednotify,
                                   addresses.admin_notice, received);
    } else {
      (void)SendNotice(context, kNoticeMailerId, "msg_admin_notify", settings.tezdaemonname,
                       settings.infectednotify, addresses.admin_notice,
                       &message);
    }
  };
  int status = 0;
  switch (letter) {
    case 'S':
      status = RunMailerById(context, options.mailer_id.c_str(), addresses.sender,
                             addresses.delivery_recipient, received.View());
      return ExitForMailerStatus(status);
    case 'P': {
      TextBuffer rebuilt;
      RebuildMessage(message, &rebuilt);
      status = RunMailerById(context, options.mailer_id.c_str(), addresses.sender,
                             addresses.delivery_recipient, rebuilt.View());
      if (status == 0) sender_and_admin_notices(true);
      return ExitForMailerStatus(status);
    }
    case 'N':
      // The recipient never gets the virus: the message rides along only when nothing infected
      // is left in it.
      status = SendNotice(context, options.mailer_id.c_str(), "msg_recipient_notify",
                          addresses.sender, addresses.recipient, addresses.delivery_recipient,
                          outcome.infected_left ? nullptr : &message);
      if (status == 0) sender_and_admin_notices(true);
      return ExitForMailerStatus(status);
    default:
      sender_and_admin_notices(false);
      return kExitOk;
  }
}
