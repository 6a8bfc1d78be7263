// The notices of the mail filter (to the administrator, the sender and the recipient), built from
// their templates, and the runs of the configured mailers that carry notices and mail.
#pragma once

#include <string>

#include "keeper/filter_settings.h"
#include "keeper/mime_message.h"
#include "textsub/template_variables.h"

// What the notices of one message share.
struct NoticeContext {
  const FilterSettings* settings = nullptr;
  std::string sender;      // $f of the texts: the envelope sender ("\"<>\"" for an empty one)
  std::string recipient;   // $u of the texts: the recipient (less the postfix)
  std::string host;        // $h
  std::string answer;      // TEZANSWER: the answer lines of the checks
  std::string notice_key;  // seals every notice when not empty
};

// `address` without carriage returns, line feeds and NULs, for a header line.
std::string HeaderSafe(const std::string& address);

// Runs the mailer `id` with `text`, $f, $u and $h set. Returns the mailer's status or one of the
// kMailer* outcomes; a missing [mailer] key is logged and gives kMailerNotStarted.
int RunMailerById(const NoticeContext& context, const char* id, const std::string& from,
                  const std::string& to_address, std::string_view text);

// A notice of `section` from `from` to `to`, run through mailer `id` with $u = `u_address`; the
// parsed `message` is attached when given (and attachinfected is on). Returns the run's status.
int SendNotice(const NoticeContext& context, const char* id, const char* section,
               const std::string& from, const std::string& to, const std::string& u_address,
               const MimeMessage* message);
// The same with the received text always attached.
int SendNoticeWithOriginal(const NoticeContext& context, const char* id, const char* section,
                           const std::string& from, const std::string& to,
                           const std::string& u_address, const TextBuffer& received);
// The plain notice to the sender, through "sendmail" with $u = `u_address`.
int SendSenderNotice(const NoticeContext& context, const std::string& u_address);
// The text of a notice (without running a mailer): exposed for the tests.
std::string BuildNoticeText(const NoticeContext& context, const char* section,
                            const std::string& from, const std::string& to,
                            const MimeMessage* message, const TextBuffer* received);
std::string BuildSenderNoticeText(const NoticeContext& context);
