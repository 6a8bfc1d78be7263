/*
 * Turns environment variables, with the password database behind some of them, into the settings
 * and paths of the mail sender. InitMailContext comes first: it fixes the user and home that the
 * path functions then take as an argument, while folder, MBOX, MAIL and DEAD are read anew at each
 * call. GetDeadLetterPath builds on ExpandMailName, which in turn asks GetUserMailbox and
 * GetFolderDir.
 */
#include "mailnotice/mail_variables.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

std::optional<std::string> GetMailVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // A copy, because a later setenv or unsetenv may invalidate the pointer from getenv.
  return std::string(value);
}

bool MailVariableSet(const char* name) { return std::getenv(name) != nullptr; }

int GetMailerWaitSeconds() {
  const std::optional<std::string> value = GetMailVariable("sendwait");
  // Four characters at most keep the sum at 9999 or below, so it cannot overflow; "0060" still
  // counts as 60, but "00060" gives the default.
  if (!value || value->empty() || value->size() > 4) return kDefaultMailerWait;
  int seconds = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return kDefaultMailerWait;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds >= 1 && seconds <= kMaxMailerWait ? seconds : kDefaultMailerWait;
}

std::optional<std::string> GetLoginName() {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_name == nullptr) return std::nullopt;
  return std::string(entry->pw_name);
}

namespace {

// The home folder when HOME is not set: a detached service has no HOME of its own, and its dead
// letters belong in its user's home folder rather than in whatever folder it runs in.
std::string HomeFromPasswordDatabase() {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return ".";
  return entry->pw_dir;
}

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

MailContext InitMailContext() {
  MailContext context;
  const char* temp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as missing here; the added slash would otherwise turn it into the root
  // folder.
  context.temp_folder = WithTrailingSlash(temp != nullptr && temp[0] != '\0' ? temp : "/tmp/");
  if (const char* user = std::getenv("USER"); user != nullptr) {
    context.user = user;
  } else if (std::optional<std::string> login = GetLoginName(); login) {
    context.user = *login;
  } else {
    std::printf("Cannot associate a name with uid %d\n", static_cast<int>(getuid()));
    context.user = "nobody";
  }
  const char* home = std::getenv("HOME");
  context.home = home != nullptr ? home : HomeFromPasswordDatabase();
  return context;
}

std::string GetUserMailbox(const MailContext& context, const std::string& user) {
  if (user == context.user) {
    if (const char* mail = std::getenv("MAIL"); mail != nullptr) return mail;
  }
  return "/var/spool/mail/" + user;
}

std::optional<std::string> GetFolderDir(const MailContext& context) {
  std::optional<std::string> folder = GetMailVariable("folder");
  if (!folder) return std::nullopt;
  if (!folder->empty() && (*folder)[0] == '/') return folder;
  return context.home + "/" + *folder;
}

std::optional<std::string> ExpandMailName(const MailContext& context, const std::string& name) {
  std::string result = name;
  if (result == "%") return GetUserMailbox(context, context.user);
  if (result.size() > 1 && result[0] == '%') return GetUserMailbox(context, result.substr(1));
  if (result == "#") {
    std::printf("No previous file\n");
    return std::nullopt;
  }
  // Replaced before the next two steps, so MBOX may use their prefixes: "+box" with folder "Mail"
  // and home "/root" becomes "/root/Mail/box". A "%" or "#" in MBOX stays literal, its test being
  // already past.
  if (result == "&") result = GetMailVariable("MBOX").value_or("~/mbox");
  if (!result.empty() && result[0] == '+') {
    if (std::optional<std::string> folder = GetFolderDir(context); folder) {
      result = *folder + "/" + result.substr(1);
    }
  }
  // substr(1) drops just the tilde and keeps the slash; "~bob/x" matches neither test and stays as
  // it is.
  if (result == "~" || result.rfind("~/", 0) == 0) result = context.home + result.substr(1);
  return result;
}

std::string GetDeadLetterPath(const MailContext& context) {
  std::optional<std::string> dead = GetMailVariable("DEAD");
  std::optional<std::string> path;
  if (!dead) {
    path = ExpandMailName(context, "~/dead.letter");
  } else if (std::optional<std::string> expanded = ExpandMailName(context, *dead);
             expanded && !expanded->empty() && (*expanded)[0] == '/') {
    path = expanded;
  } else if (expanded) {
    path = ExpandMailName(context, "~/" + *expanded);
  }
  // No path is left only when DEAD is "#", which expands to nothing.
  return path.value_or(context.home + "/dead.letter");
}
