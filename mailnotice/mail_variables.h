// The notice sender's mail variables, its per-process context (temporary folder, user name, home
// folder) and the expansion of mail file names.
#pragma once

#include <optional>
#include <string>

// A mail variable: the environment variable of the same name. A variable counts as set when it
// exists, whatever its value (an empty value included). Nothing of the notice sender defines
// variables of its own, so the environment is the only source.
std::optional<std::string> GetMailVariable(const char* name);
// True when the mail variable `name` exists.
bool MailVariableSet(const char* name);

constexpr int kDefaultMailerWait = 60;  // seconds
constexpr int kMaxMailerWait = 3600;    // seconds

// How long the mailer may run: the variable sendwait, whole seconds from 1 to kMaxMailerWait
// (decimal digits only); unset or any other value gives kDefaultMailerWait.
[[nodiscard]] int GetMailerWaitSeconds();

// What the notice sender keeps for the whole process.
struct MailContext {
  std::string temp_folder;  // TMPDIR, else "/tmp/"
  std::string user;         // USER, else the login name of the real user id, else "nobody"
  std::string home;         // HOME, else the real user's home folder, else "."
};

// Reads the context from the environment and the password database (a user id without a name is
// reported on standard output, as "Cannot associate a name with uid %d\n", and becomes "nobody").
MailContext InitMailContext();

// The login name of the real user id, or nothing.
std::optional<std::string> GetLoginName();

// The system mailbox of `user`: MAIL for the current user when set, else "/var/spool/mail/<user>".
std::string GetUserMailbox(const MailContext& context, const std::string& user);

// The folder directory (the variable folder: an absolute folder as it is, a relative one under the
// home folder), or nothing when folder is not set.
std::optional<std::string> GetFolderDir(const MailContext& context);

// The expanded form of a mail file name: "%" (the user's mailbox), "%user", "&" (MBOX, else
// "~/mbox"), "+name" (under the folder directory, when one is set), "~" and "~/rest" (under the
// home folder). Anything else, shell characters included, is taken literally: no shell ever sees a
// name. Nothing for "#" (there is no previous file; "No previous file\n" on standard output).
std::optional<std::string> ExpandMailName(const MailContext& context, const std::string& name);

// The dead-letter file: DEAD when it expands to an absolute path, "~/" and DEAD's expansion when it
// is relative, "~/dead.letter" when DEAD is not set.
std::string GetDeadLetterPath(const MailContext& context);
