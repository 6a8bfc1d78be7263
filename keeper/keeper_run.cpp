#include "keeper/keeper_run.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keeper/check_batch.h"
#include "keeper/filter_log.h"
#include "keeper/mailer_run.h"
#include "keeper/notice_seal.h"
#include "keeper/notices.h"
#include "keeper/part_check.h"
#include "keeper/run_folder.h"
#include "keeper/wire_io.h"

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
    // Room grows by doubling: a large message is not copied over and over as it comes in.
    if (!out->Reserve(static_cast<std::size_t>(n),
                      std::max<std::size_t>(static_cast<std::size_t>(out->Capacity()), 65536)) ||
        !AppendBytes(out, block, static_cast<std::size_t>(n))) {
      return false;
    }
  }
}

std::string Escaped(const std::string& value) { return EscapeLogValue(value); }

const char* ResultWord(int result) {
  switch (result) {
    case kMessageOk:
      return "OK";
    case kMessageDesinfected:
      return "DESINFECTED";
    case kMessageInfected:
      return "INFECTED";
    default:
      return "NOT CHECK";
  }
}

// How old a run folder without a living run must be before a later run removes it: a new folder
// is locked a moment after it is made.
constexpr int kAbandonedFolderAgeS = 10;

// Checks every unit of `message`. In the file form the units waiting to be checked are first
// written into the run's folder and scanned in one request; those found clean need no request of
// their own.
ScanOutcome CheckMessage(MimeMessage* message, const TextBuffer& received,
                         const MimeReading& reading, const FilterSettings& s) {
  const char connect = static_cast<char>(std::toupper(static_cast<unsigned char>(s.connect)));
  if (connect == 'I') return ScanParts(message, received, reading, s, RemoteCheck);
  if (connect == 'S') return ScanParts(message, received, reading, s, SocketCheck);
  return ScanParts(message, received, reading, s, SocketCheck,
                   [&s](const std::vector<CheckUnit>& units, std::vector<bool>* clean) {
                     CheckBatch batch(s.temp_path);
                     for (const CheckUnit& unit : units) {
                       if (batch.Add(unit.Bytes(), unit.digest) != 0) return;
                     }
                     if (batch.Size() == 0 || batch.Run(s) != 0) return;
                     for (std::size_t i = 0; i < units.size(); ++i) {
                       (*clean)[i] = batch.KnownClean(units[i].Bytes(), units[i].digest);
                     }
                   });
}

}  // namespace

KeeperOptions ParseKeeperOptions(int argc, char** argv) {
  KeeperOptions o;
  optind = 1;
  int c;
  // No long options: getopt_long takes a word of two dashes ("--help") whole, reports it on
  // standard error and passes it over, instead of reading its letters as options and eating the
  // next argument as the value of one of them.
  static const option kNoLongOptions[] = {{nullptr, 0, nullptr, 0}};
  while ((c = getopt_long(argc, argv, "s:r:x:m:p:c:hd:", kNoLongOptions, nullptr)) != -1) {
    switch (c) {
      case 's':
        o.has_sender = true;
        o.sender = optarg;
        break;
      case 'r':
        o.has_recipient = true;
        o.recipient = optarg;
        break;
      case 'x':
        o.host = optarg;
        break;
      case 'm':
        o.has_mailer = true;
        o.mailer_id = optarg;
        break;
      case 'p':
        o.has_postfix = true;
        o.postfix = optarg;
        break;
      case 'c':
        o.config_path = optarg;
        break;
      case 'd':
        o.debug = std::strtol(optarg, nullptr, 10);
        break;
      case 'h':
        o.help = true;
        return o;
      default:
        break;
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
  // An address that cannot be passed to the mailer never will be: retrying is of no use.
  if (status == kMailerRefused) return kExitUsage;
  if (status >= 64 && status <= 78) return status;
  return kExitTempFail;
}

namespace {

// A step's answer when the run goes on; any other value is the run's exit code.
constexpr int kGoOn = -1;

// What one run holds from its start to its end.
struct KeeperRun {
  KeeperOptions options;
  FilterSettings settings;
  RunAddresses addresses;
  TextBuffer received;
  RunFolder folder;
  MimeMessage message;
  std::string notice_key;
  SealKind own_notice = SealKind::kNone;
  ScanOutcome outcome;
};

// A value cut to its field would name another file, folder or address than the one meant: the
// mail waits (the agent tries again later) until the setting fits. Each such key is said on
// standard error, and in the log when the log's own name is whole.
int RefuseOverlongSettings(const FilterSettings& settings) {
  const std::vector<std::string>& keys = settings.overlong;
  const bool log_whole = std::none_of(keys.begin(), keys.end(), [](const std::string& key) {
    return key.starts_with("[log] logfile ");
  });
  if (log_whole) {
    SetLogSettings({.use_syslog = settings.usesyslog != 0, .file_pattern = settings.log_pattern});
    OpenSyslog(LOG_MAIL);
  }
  for (const std::string& key : keys) {
    const std::string escaped = Escaped(key);
    std::fprintf(stderr, "Value too long : %s\n", escaped.c_str());
    if (log_whole) LogError("Value too long : %s", escaped.c_str());
  }
  return kExitTempFail;
}

// False when the notice key's path was too long to be used: no key is read or made under a cut
// path.
bool NoticeKeyWhole(const FilterSettings& settings) {
  return std::none_of(settings.overlong_notice.begin(), settings.overlong_notice.end(),
                      [](const FilterSettings::NoticeKey& k) { return k.notice.empty(); });
}

// True when the notice of template `notice` may be sent; otherwise the log says which keys keep
// it back (each run that would send it).
bool NoticeMayGo(const FilterSettings& settings, const char* notice) {
  const std::string keys = RefusedNoticeKeys(settings, notice);
  if (keys.empty()) return true;
  LogError("Value too long : %s, %s not sent", Escaped(keys).c_str(), notice);
  return false;
}

// The command line, the configuration, the group and the log.
int StartKeeperRun(int argc, char** argv, KeeperRun* run) {
  InstallSignals();
  run->options = ParseKeeperOptions(argc, argv);
  KeeperOptions& options = run->options;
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
  FilterSettings& settings = run->settings;
  if (!LoadConfig(options.config_path.c_str(), &settings)) {
    std::printf("Cannot load config file :%s , %s", options.config_path.c_str(),
                std::strerror(errno));
    std::fflush(stdout);
    return kExitTempFail;
  }
  // The group is chosen by the addresses as the agent gave them.
  SelectGroup(options.sender, options.recipient, &settings);
  NoteCutMailer(options.mailer_id.c_str(), &settings);
  NoteCutMailer(kNoticeMailerId, &settings);
  if (!settings.overlong.empty()) return RefuseOverlongSettings(settings);
  SetLogSettings({.use_syslog = settings.usesyslog != 0, .file_pattern = settings.log_pattern});
  OpenSyslog(LOG_MAIL);
  run->addresses = ApplyAddresses(options, settings.infectednotify);
  std::string delivery_line;
  if (!MailerCommandLine(settings, options.mailer_id.c_str(), &delivery_line)) {
    LogError("No mailer entry : %s", Escaped(options.mailer_id).c_str());
    return kExitTempFail;
  }
  return kGoOn;
}

// The mail from standard input, and the run's own folder.
int ReceiveMail(KeeperRun* run) {
  const bool read_ok = ReadStandardInput(&run->received);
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
  FilterSettings& settings = run->settings;
  (void)RemoveAbandonedRunFolders(settings.temp_path, kAbandonedFolderAgeS);
  const int folder_error = run->folder.Create(settings.temp_path);
  if (folder_error != 0) {
    LogError("Can't open temp file : %s (1) %s", std::strerror(folder_error),
             Escaped(settings.temp_path).c_str());
    return kExitTempFail;
  }
  settings.temp_path = run->folder.Path();
  return kGoOn;
}

// Both readings of the mail, whether it is a notice of ours, and its check; mail not checked
// whole is deferred.
int CheckReceivedMail(KeeperRun* run) {
  const FilterSettings& settings = run->settings;
  StartCheckDeadline(settings.check ? settings.check_timeout : 0);
  // The second reading comes first: its copy of the text is gone before the flat split is made.
  MimeReading reading;
  if (settings.check) (void)ReadMimeLeaves(run->received.View(), LimitsOf(settings), &reading);
  if (reading.too_many_headers) {
    // Header fields past what the limits allow: the message cannot be checked whole, and no tree
    // of it is built either. The received text is its one unit and what the notices carry.
    run->message.too_many_headers = true;
    run->message.odd = true;
  } else {
    // The received text stays to the end: the bodies are left in it.
    ParseMessage(run->received.View(), &run->message,
                 static_cast<std::size_t>(settings.max_parts) + 1, MaxHeadersOf(settings), true);
  }
  // Mail that carries a seal header is ours only when the seal is right under our key; a key
  // that cannot be read leaves it mail like any other.
  if (HasSealHeader(run->received.View()) && NoticeKeyWhole(settings) &&
      LoadNoticeKey(settings.notice_key_path, &run->notice_key) == 0) {
    run->own_notice = SealOf(run->received.View(), run->notice_key);
  }
  run->outcome.result = kMessageNotChecked;
  if (!settings.check) return kGoOn;
  run->outcome = CheckMessage(&run->message, run->received, reading, settings);
  if (run->outcome.failed || keeper_stop_requested || CheckDeadlinePassed()) {
    if (CheckDeadlinePassed()) {
      LogError("Check time-out: the message was not checked within %d s", settings.check_timeout);
    }
    // Mail that was not checked whole is neither delivered nor answered: the agent keeps it
    // and tries again.
    LogError("from=%s, to=%s, group=%s, result=%s", Escaped(run->addresses.sender).c_str(),
             Escaped(run->addresses.recipient).c_str(), Escaped(settings.group_name).c_str(),
             "NOT CHECKED, DEFERRED");
    return kExitTempFail;
  }
  StartCheckDeadline(0);
  return kGoOn;
}

// The log lines of the check's outcome.
void LogOutcome(const KeeperRun& run) {
  const std::string sender = Escaped(run.addresses.sender);
  const std::string recipient = Escaped(run.addresses.recipient);
  const std::string group = Escaped(run.settings.group_name);
  if (!run.outcome.unchecked.empty()) {
    LogInfo("from=%s, to=%s, group=%s, could not be checked: %s", sender.c_str(), recipient.c_str(),
            group.c_str(), Escaped(run.outcome.unchecked).c_str());
  }
  if (!run.outcome.encrypted.empty()) {
    LogInfo("from=%s, to=%s, group=%s, not checked, encrypted: %s", sender.c_str(),
            recipient.c_str(), group.c_str(), Escaped(run.outcome.encrypted).c_str());
  }
  if (run.outcome.result != kMessageOk || !run.settings.logonlyinfected) {
    LogInfo("from=%s, to=%s, group=%s, result=%s", sender.c_str(), recipient.c_str(), group.c_str(),
            ResultWord(run.outcome.result));
  }
}

// The notices' context; notices are sealed, so that they are known for ours when they come back.
NoticeContext NoticeContextOf(KeeperRun* run, char letter) {
  NoticeContext context;
  context.settings = &run->settings;
  context.sender = run->addresses.sender;
  context.recipient = run->addresses.recipient;
  context.host = run->options.host;
  context.answer = run->outcome.answer;
  if (letter == 'S') return context;
  // Without the key the mail is handled all the same and its notices go out unsealed: one that
  // comes back is then checked as mail, which holds only our own text or what was checked
  // already.
  if (run->notice_key.empty() && NoticeKeyWhole(run->settings)) {
    const int key_error = LoadNoticeKey(run->settings.notice_key_path, &run->notice_key);
    if (key_error != 0) {
      run->notice_key.clear();
      LogError("Can't use the notice key : %s %s, the notices go out unsealed",
               std::strerror(key_error), Escaped(run->settings.notice_key_path).c_str());
    }
  }
  context.notice_key = run->notice_key;
  return context;
}

// Delivers, replaces or refuses the mail as `letter` says, with the notices; the run's exit code.
int ActOnMail(KeeperRun* run, char letter) {
  const FilterSettings& settings = run->settings;
  const RunAddresses& addresses = run->addresses;
  const char* mailer_id = run->options.mailer_id.c_str();
  MimeMessage& message = run->message;
  NoticeContext context = NoticeContextOf(run, letter);
  // The sender and the administrator hear of the mail once the delivery run has succeeded: a
  // delivery the agent retries sends them nothing twice.
  auto sender_and_admin_notices = [&](bool admin_with_original) {
    // A notice of ours is never answered with another one.
    if (run->own_notice != SealKind::kNone) return;
    if (settings.notifyfrom && SenderMayGetNotice(run->options.sender) &&
        NoticeMayGo(settings, "msg_sender_notify")) {
      (void)SendSenderNotice(context, addresses.sender_notice);
    }
    if (!NoticeMayGo(settings, "msg_admin_notify")) return;
    if (admin_with_original) {
      (void)SendNoticeWithOriginal(context, kNoticeMailerId, "msg_admin_notify",
                                   settings.tezdaemonname, settings.infectednotify,
                                   addresses.admin_notice, run->received);
    } else {
      (void)SendNotice(context, kNoticeMailerId, "msg_admin_notify", settings.tezdaemonname,
                       settings.infectednotify, addresses.admin_notice, &message);
    }
  };
  int status = 0;
  switch (letter) {
    case 'S':
      status = RunMailerById(context, mailer_id, addresses.sender, addresses.delivery_recipient,
                             run->received.View());
      return ExitForMailerStatus(status);
    case 'P': {
      TextBuffer rebuilt;
      RebuildMessage(message, &rebuilt);
      status = RunMailerById(context, mailer_id, addresses.sender, addresses.delivery_recipient,
                             rebuilt.View());
      rebuilt = TextBuffer();
      message = MimeMessage{};  // the notices carry the received text, not the split
      if (status == 0) sender_and_admin_notices(true);
      return ExitForMailerStatus(status);
    }
    case 'N':
      // The recipient notice is what is delivered: without it the mail waits.
      if (!NoticeMayGo(settings, "msg_recipient_notify")) return kExitTempFail;
      // The recipient never gets the virus: the message rides along only when nothing infected
      // is left in it.
      status = SendNotice(context, mailer_id, "msg_recipient_notify", addresses.sender,
                          addresses.recipient, addresses.delivery_recipient,
                          run->outcome.infected_left ? nullptr : &message);
      message = MimeMessage{};  // the notices carry the received text, not the split
      if (status == 0) sender_and_admin_notices(true);
      return ExitForMailerStatus(status);
    default:
      // A message that was not split is attached as it was received.
      sender_and_admin_notices(message.parts.empty());
      return kExitOk;
  }
}

}  // namespace

int KeeperMain(int argc, char** argv) {
  KeeperRun run;
  int rc = StartKeeperRun(argc, argv, &run);
  if (rc == kGoOn) rc = ReceiveMail(&run);
  if (rc == kGoOn) rc = CheckReceivedMail(&run);
  if (rc != kGoOn) return rc;
  LogOutcome(run);
  // Our own notice that carries a message (the administrator's carries the original) comes back
  // whole. One with only our own text is acted on like any mail: a sender's notice quotes what
  // the sender chose.
  const char letter = run.own_notice == SealKind::kCarriesMessage
                          ? 'S'
                          : ChooseAction(run.outcome.result,
                                         static_cast<char>(std::toupper(static_cast<unsigned char>(
                                             run.settings.infectedaction))));
  if (letter != 'S' && letter != 'P' && letter != 'N' && letter != 'B') {
    LogError("Invalid infectedaction parameter in group : %s",
             Escaped(run.settings.group_name).c_str());
    CloseSyslog();
    return kExitTempFail;
  }
  return ActOnMail(&run, letter);
}
