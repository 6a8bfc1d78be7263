#include "keeper/notices.h"

#include "keeper/filter_log.h"
#include "keeper/mailer_run.h"
#include "keeper/mime_codecs.h"
#include "keeper/notice_seal.h"

namespace {

constexpr const char* kPreamble = "This is a MIME-encapsulated message\n";
// The longest line mail may carry, line end not counted.
constexpr std::size_t kMostLineLength = 998;

bool HasOverlongLine(std::string_view text) {
  std::size_t column = 0;
  for (const char c : text) {
    column = c == '\n' ? 0 : column + 1;
    if (column > kMostLineLength) return true;
  }
  return false;
}

// A header's value (without line ends) folded so that no line of "name:value" passes
// kMostLineLength: before a blank where one is within reach, else inside a word (a value that
// long, an address of thousands of characters, is no address a reader can use as it is anyway).
std::string FoldedValue(std::string_view name, const std::string& value) {
  std::string out;
  std::size_t used = name.size() + 1;  // "name:"
  std::size_t pos = 0;
  while (value.size() - pos + used > kMostLineLength) {
    const std::size_t room = kMostLineLength - used;
    std::size_t cut = std::string::npos;
    for (std::size_t i = pos + room; i > pos; --i) {
      if (value[i] == ' ' || value[i] == '\t') {
        cut = i;
        break;
      }
    }
    if (cut != std::string::npos) {
      out.append(value, pos, cut - pos);
      out += '\n';
      pos = cut;
      used = 0;
    } else {
      out.append(value, pos, room);
      out += "\n ";
      pos += room;
      used = 1;
    }
  }
  out.append(value, pos);
  return out;
}

// A header line's value: line ends taken out, folded within the line limit.
std::string HeaderValue(std::string_view name, const std::string& value) {
  return FoldedValue(name, HeaderSafe(value));
}

// A text part: as it is, or quoted-printable when a line passes what mail can carry (a long
// object or part name, a long sender). Returns the transfer encoding.
const char* FitText(std::string* text) {
  if (!HasOverlongLine(*text)) return "8bit";
  TextBuffer plain;
  TextBuffer encoded;
  (void)AppendView(&plain, *text);
  (void)QuotedPrintableEncode(plain, &encoded);
  *text = std::string(encoded.View());
  return "quoted-printable";
}

std::string TextContentType(const NoticeTemplate& t) {
  std::string type(t.content_type.Text());
  if (t.charset.Length() > 0) type += "; charset=\"" + std::string(t.charset.Text()) + "\"";
  return type;
}

// The template text with the variables substituted; `answer_first` puts TEZANSWER in front of
// the list (notices with parts), else behind (the sender notice).
std::string FillText(const NoticeContext& c, const NoticeTemplate& t, bool with_answer,
                     bool answer_first) {
  VariableList list;
  if (with_answer && !answer_first) list = NewTextVariable("TEZANSWER", c.answer.c_str(), nullptr);
  list = NewTextVariable("h", c.host.c_str(), std::move(list));
  list = NewTextVariable("u", c.recipient.c_str(), std::move(list));
  list = NewTextVariable("f", c.sender.c_str(), std::move(list));
  if (with_answer && answer_first)
    list = NewTextVariable("TEZANSWER", c.answer.c_str(), std::move(list));
  TextBuffer text;
  (void)AppendBuffer(&text, t.text);
  UnterminateBuffer(&text);
  (void)SubstituteVariables(&text, list.get(), kKeeperDelimiters);
  return std::string(text.View());
}

// The notice with the filter's seal of its kind when there is a key.
std::string Sealed(const NoticeContext& c, std::string_view text, bool carries_message) {
  return c.notice_key.empty() ? std::string(text) : SealNotice(text, c.notice_key, carries_message);
}

// The notice `written` with `original` as the body of its last part (written empty), sealed when
// there is a key. The original is copied once: the notice is made in its final place.
std::string WithOriginal(const NoticeContext& c, std::string_view written,
                         const std::string& boundary, std::string_view original) {
  const std::string closing = "--" + boundary + "--\n";
  const std::size_t at = written.size() - closing.size();
  // A delimiter is a line of its own, also after a body without a final line end.
  const bool line_end = original.empty() || original.back() == '\n' || original.back() == '\r';
  std::string text;
  text.reserve(written.size() + original.size() + 1 + kSealLineRoom);
  text.append(written.substr(0, at));
  text.append(original);
  if (!line_end) text += '\n';
  text.append(written.substr(at));
  if (!c.notice_key.empty()) SealNoticeInPlace(&text, c.notice_key, true);
  return text;
}

}  // namespace

std::string HeaderSafe(const std::string& address) {
  std::string out;
  for (const char ch : address) {
    if (ch != '\r' && ch != '\n' && ch != '\0') out.push_back(ch);
  }
  return out;
}

int RunMailerById(const NoticeContext& c, const char* id, const std::string& from,
                  const std::string& to_address, std::string_view text) {
  std::string command_line;
  if (!MailerCommandLine(*c.settings, id, &command_line)) {
    LogError("No mailer entry : %s", EscapeLogValue(id).c_str());
    return kMailerNotStarted;
  }
  VariableList list = NewTextVariable("h", c.host.c_str(), nullptr);
  list = NewTextVariable("u", to_address.c_str(), std::move(list));
  list = NewTextVariable("f", from.c_str(), std::move(list));
  return RunMailerCommand(command_line, list.get(), text);
}

std::string BuildNoticeText(const NoticeContext& c, const char* section, const std::string& from,
                            const std::string& to, const MimeMessage* message,
                            const TextBuffer* received) {
  const FilterSettings& s = *c.settings;
  NoticeTemplate t;
  LoadTemplate(s, section, &t);
  MimeMessage notice;
  MimePart head;
  head.headers.push_back(NewMimeHeader("Return-Path", "<>"));
  head.headers.push_back(NewMimeHeader("From", HeaderValue("From", from)));
  head.headers.push_back(NewMimeHeader("To", HeaderValue("To", to)));
  head.headers.push_back(
      NewMimeHeader("Subject", HeaderValue("Subject", std::string(t.subject.Text()))));
  head.headers.push_back(NewMimeHeader("Date", NoticeDate()));
  head.headers.push_back(NewMimeHeader("Message-ID", NewMessageId(c.host)));
  (void)AppendText(&head.body, kPreamble);
  AddMimePart(&notice, std::move(head), "", "");
  MimePart text;
  std::string filled = FillText(c, t, s.attachtezanswer == 't', true);
  const char* text_encoding = FitText(&filled);
  (void)AppendView(&text.body, filled);
  AddMimePart(&notice, std::move(text), TextContentType(t), text_encoding);
  if (s.attachtezanswer == 'm') {
    MimePart answer;
    std::string lines = c.answer + "\n";
    const char* answer_encoding = FitText(&lines);
    (void)AppendView(&answer.body, lines);
    AddMimePart(&notice, std::move(answer), "text/plain;", answer_encoding);
  }
  const bool carries_message = received != nullptr || (message != nullptr && s.attachinfected);
  if (received != nullptr) {
    // Written empty here; the original goes in below.
    AddMimePart(&notice, MimePart{}, "message/rfc822;", "8bit");
  } else if (carries_message) {
    MimePart attached;
    attached.nested = message;
    AddMimePart(&notice, std::move(attached), "message/rfc822;", "8bit");
  }
  TextBuffer out;
  RebuildMessage(notice, &out);
  if (received != nullptr && notice.has_boundary &&
      out.View().ends_with("--" + notice.boundary + "--\n")) {
    return WithOriginal(c, out.View(), notice.boundary, received->View());
  }
  return Sealed(c, out.View(), carries_message);
}

int SendNotice(const NoticeContext& c, const char* id, const char* section, const std::string& from,
               const std::string& to, const std::string& u_address, const MimeMessage* message) {
  const std::string text = BuildNoticeText(c, section, from, to, message, nullptr);
  return RunMailerById(c, id, from, u_address, text);
}

int SendNoticeWithOriginal(const NoticeContext& c, const char* id, const char* section,
                           const std::string& from, const std::string& to,
                           const std::string& u_address, const TextBuffer& received) {
  const std::string text = BuildNoticeText(c, section, from, to, nullptr, &received);
  return RunMailerById(c, id, from, u_address, text);
}

std::string BuildSenderNoticeText(const NoticeContext& c) {
  NoticeTemplate t;
  LoadTemplate(*c.settings, "msg_sender_notify", &t);
  std::string text = "Return-Path:<>\nFrom:" + HeaderValue("From", c.settings->tezdaemonname) +
                     "\nTo:" + HeaderValue("To", c.sender) +
                     "\nSubject:" + HeaderValue("Subject", std::string(t.subject.Text())) +
                     "\nDate: " + NoticeDate() + "\nMessage-ID: " + NewMessageId(c.host) + "\n";
  std::string body = FillText(c, t, true, false);
  const bool encoded = HasOverlongLine(body);
  if (encoded) (void)FitText(&body);
  if (t.content_type.Length() > 0) {
    text += "MIME-Version: 1.0\nContent-Type: " + TextContentType(t);
    if (encoded) text += "\nContent-Transfer-Encoding: quoted-printable";
  } else if (encoded) {
    text +=
        "MIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable";
  }
  text += "\n\n";
  text += body;
  return Sealed(c, text, false);
}

int SendSenderNotice(const NoticeContext& c, const std::string& u_address) {
  return RunMailerById(c, kNoticeMailerId, c.settings->tezdaemonname, u_address,
                       BuildSenderNoticeText(c));
}
