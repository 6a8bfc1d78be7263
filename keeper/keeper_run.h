// One run of the mail filter: the command line from the mail transfer agent, the checks of every
// part, the log line, the notices and the delivery, and the exit status the agent acts on (0
// delivered or dropped as configured, 64 usage or an address no mailer can be given, 75 try again
// later, or the mailer's own 64-78).
#pragma once

#include <string>
#include <vector>

#include "keeper/filter_settings.h"
#include "keeper/message_check.h"
#include "keeper/mime_message.h"
#include "textsub/text_buffer.h"

constexpr const char* kKeeperVersion = "3.5.135.2";

constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;
constexpr int kExitTempFail = 75;

struct KeeperOptions {
  bool has_sender = false, has_recipient = false, has_mailer = false, has_postfix = false;
  bool help = false;
  std::string sender, recipient, mailer_id, host, postfix;
  std::string config_path = kDefaultKeeperConfig;
  long debug = 0;
};

// Reads the command line (getopt "s:r:x:m:p:c:hd:", a repeated option keeps its last value); an
// unknown option, a word of two dashes among them, is reported on standard error and passed over.
KeeperOptions ParseKeeperOptions(int argc, char** argv);
void PrintKeeperHelp();
// True when sender, recipient and mailer id were given; fills the empty-sender ("\"<>\"") and
// default-host rules.
bool CheckKeeperOptions(KeeperOptions* options);

// The addresses of one run.
struct RunAddresses {
  std::string sender;              // as logged and as $f
  std::string recipient;           // less the postfix: the log line, notice headers, $u of texts
  std::string delivery_recipient;  // as given: $u of the delivery and the recipient notice
  std::string sender_notice;       // $u of the sender notice
  std::string admin_notice;        // $u of the admin notice
};
RunAddresses ApplyAddresses(const KeeperOptions& options, const std::string& infectednotify);

// The action letter for a message result and the group's (upper-cased) letter.
char ChooseAction(int result, char letter);
// True when a notice may go back to `sender` (not empty, not "<>", not MAILER-DAEMON).
bool SenderMayGetNotice(const std::string& sender);
// The filter's exit status for a mailer run's outcome: 0, the mailer's 64-78, 64 for an address
// the mailer could not be given safely (a permanent failure), else 75.
int ExitForMailerStatus(int status);

// The whole run; returns the exit status.
int KeeperMain(int argc, char** argv);
