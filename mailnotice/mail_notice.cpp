#include "mailnotice/mail_notice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "mailnotice/mail_child.h"
#include "support/effective_ids.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"

namespace {

constexpr const char* kDefaultMailer = "/usr/sbin/sendmail";
constexpr mode_t kPrivateFileMode = 0600;

// Appends `data` to `path`, creating it private to the user; never through a symbolic link.
int AppendPrivate(const std::string& path, const std::string& data) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                   kPrivateFileMode));
  if (!fd.Valid() || WriteAll(fd.Get(), data.data(), data.size()) != 0 || fd.Close() != 0) {
    const int error = errno;
    std::perror(path.c_str());
    return error != 0 ? error : EIO;
  }
  return 0;
}

// The message in a file of its own for the mailer's standard input: made exclusively (0600) in
// the temporary folder and removed from it at once, so only the descriptor holds it.
UniqueFd WriteMessageFile(const MailContext& context, const std::string& message) {
  std::string name = context.temp_folder + "RsXXXXXX";
  UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (!fd.Valid()) {
    std::perror(name.c_str());
    return UniqueFd();
  }
  unlink(name.c_str());
  if (WriteAll(fd.Get(), message.data(), message.size()) != 0 ||
      lseek(fd.Get(), 0, SEEK_SET) != 0) {
    std::perror(name.c_str());
    return UniqueFd();
  }
  return fd;
}

int DeadLetterResult(const MailContext& context, const std::string& message, int saved_code) {
  return SaveDeadLetter(context, message) == 0 ? saved_code : kNoticeLost;
}

// The per-process context, made on the first notice; the start-up file is opened once but never
// interpreted.
const MailContext& LoadMailStartup() {
  static const MailContext context = [] {
    MailContext made = InitMailContext();
    if (std::optional<std::string> startup = ExpandMailName(made, "~/.mailrc"); startup) {
      UniqueFd fd(open(startup->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    return made;
  }();
  return context;
}

}  // namespace

bool NeedsEncodedBody(std::string_view text) {
  std::size_t column = 0;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
    column = c == '\n' ? 0 : column + 1;
    if (column > kMostMailLineLength) return true;
  }
  return false;
}

std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::size_t kSoftBreakColumn = 73;  // a "=XX" and the soft break's "=" still fit 76
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    if (column >= kSoftBreakColumn) {
      out += "=\n";
      column = 0;
    }
    const bool blank_at_end =
        (c == ' ' || c == '\t') && (i + 1 == text.size() || text[i + 1] == '\n');
    if (c == '=' || c >= 0x7F || (c < 0x20 && c != '\t') || blank_at_end) {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      column += 3;
    } else {
      out += static_cast<char>(c);
      ++column;
    }
  }
  return out;
}

std::string ComposeMessage(const MailHeader& header, const std::string& text) {
  std::string message;
  std::string body = text + '\n';
  if (!NeedsEncodedBody(body)) {
    WriteHeaders(header, kHeaderAll, &message);
    return message + body;
  }
  // A line mail cannot carry (longer than 998 characters) or bytes beyond ASCII: the text goes
  // quoted-printable, declared as UTF-8, the form the names in it are written in.
  (void)WriteHeaders(header, static_cast<std::uint16_t>(kHeaderAll & ~kHeaderBlankLine), &message);
  message +=
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
      "Content-Transfer-Encoding: quoted-printable\n\n";
  return message + QuotedPrintable(body);
}

int SaveDeadLetter(const MailContext& context, const std::string& message) {
  if (message.empty()) return 0;
  return AppendPrivate(GetDeadLetterPath(context), message);
}

int SaveRecord(const MailContext& context, const std::string& path, const std::string& message) {
  const std::time_t now = std::time(nullptr);
  char date[64] = "";
  if (ctime_r(&now, date) == nullptr) std::snprintf(date, sizeof date, "\n");
  return AppendPrivate(path, "From " + context.user + " " + date + message + "\n");
}

int SendMessage(const MailContext& context, const MailHeader& header, const std::string& text) {
  const std::string body = text + "\n";
  MailNameList recipients = header.bcc;
  recipients.insert(recipients.end(), header.to.begin(), header.to.end());
  recipients.insert(recipients.end(), header.cc.begin(), header.cc.end());
  (void)DropOptionNames(&recipients);
  if (CountNames(recipients) == 0) {
    std::printf("No recipients specified\n");
    return DeadLetterResult(context, body, kNoticeNoRecipients);
  }
  ElideNames(&recipients);

  MailHeader final_header;
  final_header.subject = header.subject;
  for (const MailName& name : recipients) {
    if ((name.type & kMailDeleted) != 0) continue;
    if ((name.type & kMailTo) != 0) final_header.to.push_back(name);
    if ((name.type & kMailCc) != 0) final_header.cc.push_back(name);
    if ((name.type & kMailBcc) != 0) final_header.bcc.push_back(name);
  }
  const std::string message = ComposeMessage(final_header, text);

  std::vector<std::string> args = {"send-mail", "-i"};
  if (MailVariableSet("metoo")) args.push_back("-m");
  if (MailVariableSet("verbose")) args.push_back("-v");
  for (const MailName& name : recipients) {
    if ((name.type & kMailDeleted) == 0) args.push_back(name.name);
  }

  if (std::optional<std::string> record = GetMailVariable("record"); record) {
    if (std::optional<std::string> path = ExpandMailName(context, *record); path) {
      (void)SaveRecord(context, *path, message);
    }
  }

  UniqueFd message_file = WriteMessageFile(context, message);
  if (!message_file.Valid()) return DeadLetterResult(context, message, kNoticeDeadLetter);
  std::optional<std::string> mailer = GetMailVariable("sendmail");
  if (mailer) mailer = ExpandMailName(context, *mailer);
  if (RunMailer(mailer.value_or(kDefaultMailer), args, message_file.Get(),
                GetMailerWaitSeconds()) != kMailerDelivered) {
    return DeadLetterResult(context, message, kNoticeDeadLetter);
  }
  return kNoticeSent;
}

void SendMailNotice(const char* to, const char* cc, const char* subject, const char* text) {
  try {
    // The process's own ids while a notice is sent: a worker scanning for a client holds the
    // client's effective ids (its real and saved ids stay root), and neither the client's rights
    // nor its groups are the service's for writing dead letters or running the mailer.
    EffectiveIds own_ids;
    if (getuid() == 0 && geteuid() != 0) (void)own_ids.Take(0, getgid(), {});
    const MailContext& context = LoadMailStartup();
    MailHeader header;
    if (to != nullptr && to[0] != '\0') header.to.push_back(MailName{.type = kMailTo, .name = to});
    if (cc != nullptr && cc[0] != '\0') header.cc.push_back(MailName{.type = kMailCc, .name = cc});
    if (subject != nullptr) header.subject = subject;
    (void)SendMessage(context, header, text != nullptr ? text : "");
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "panic: Out of memory\n");
  } catch (const std::exception&) {
    std::fprintf(stderr, "panic: Internal error\n");
  }
}
