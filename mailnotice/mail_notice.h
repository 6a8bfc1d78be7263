// Notice mails about infected and suspicious objects, handed to the local sendmail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mailnotice/mail_headers.h"
#include "mailnotice/mail_variables.h"

// Sends one short mail through the local sendmail: `to` and `cc` (null or empty: none; each a
// single recipient entry, not split), `subject` and `text`. The mailer is the variable sendmail
// (expanded) or "/usr/sbin/sendmail", run as "send-mail -i [-m] [-v] recipients..." and waited
// for, at most sendwait seconds (default 60); metoo adds -m, verbose -v; record names a file that
// gets a copy of each message. A message that cannot be handed over (no recipients, no message
// file, no child, a mailer that fails or is killed at the end of the wait) is appended to the
// dead-letter file instead. Nothing is returned and nothing ends the process: an
// internal failure ("panic: " on standard error) abandons this notice only. Called in a process
// whose effective ids differ from its real root ids (a worker acting for a client), it sends with
// its own ids and takes the client's back afterwards. Fits the scan driver's mail-notice hook.
void SendMailNotice(const char* to, const char* cc, const char* subject, const char* text);

// The longest line mail may carry, line end not counted.
constexpr std::size_t kMostMailLineLength = 998;

// The header lines and the body of a message: headers as WriteHeaders writes them with every
// mask bit, then `text` and a line end. A text with a line longer than kMostMailLineLength or with
// bytes beyond ASCII goes quoted-printable, under MIME headers that declare it UTF-8.
std::string ComposeMessage(const MailHeader& header, const std::string& text);

// True when `text` has a line longer than kMostMailLineLength or a byte beyond ASCII.
[[nodiscard]] bool NeedsEncodedBody(std::string_view text);
// `text` quoted-printable: lines of at most 76 characters, '=', control characters (TAB and line
// ends aside), bytes beyond ASCII and a blank before a line end written "=XX".
[[nodiscard]] std::string QuotedPrintable(std::string_view text);

// SendMessage results.
constexpr int kNoticeSent = 0;
constexpr int kNoticeNoRecipients = 1;  // saved as a dead letter
constexpr int kNoticeDeadLetter = 2;    // the mailer could not take it: saved as a dead letter
constexpr int kNoticeLost = 3;          // not sent and not saved (the dead-letter file failed)

// Sends `text` under `header` with the context's folders. Returns one of the codes above.
[[nodiscard]] int SendMessage(const MailContext& context, const MailHeader& header,
                              const std::string& text);

// Appends `message` to the dead-letter file (made 0600). An empty message is not saved. Returns 0,
// or the errno of the failed step (reported as perror does, with the path).
[[nodiscard]] int SaveDeadLetter(const MailContext& context, const std::string& message);

// Appends a "From <user> <ctime date>" line, `message` and one more line end to `path` (made
// 0600). Returns 0 or the errno of the failed step (reported with the path).
[[nodiscard]] int SaveRecord(const MailContext& context, const std::string& path,
                             const std::string& message);
