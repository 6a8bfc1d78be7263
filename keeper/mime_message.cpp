#include "keeper/mime_message.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "keeper/mime_codecs.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view TrimLeft(std::string_view text, std::string_view set) {
  const std::size_t start = text.find_first_not_of(set);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
  const std::size_t end = text.find_last_not_of(set);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The main value, name and boundary of a Content-Type value. Every parameter is read (the
// header unfolded first), so a boundary after the name, or far into a long header, is seen.
void ParseContentType(std::string_view raw, MimeMessage* message, MimePart* part) {
  std::string value;
  value.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\r' && c != '\n') value.push_back(c);
  }
  std::string_view rest(value);
  bool first = true;
  bool name_set = false;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    std::string_view field = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (field.empty()) continue;
    if (first) {
      first = false;
      part->has_content_type = true;
      part->content_type = std::string(TrimRight(TrimLeft(field, " \t"), " \t"));
      continue;
    }
    field = TrimLeft(field, " \t");
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = TrimRight(field.substr(0, equals), " \t");
    std::string_view parameter = field.substr(equals + 1);
    if (!parameter.empty() && parameter.front() == '"') {
      parameter.remove_prefix(1);
      const std::size_t quote = parameter.find('"');
      parameter = parameter.substr(0, quote);
    } else {
      parameter = TrimRight(parameter, " \t");
    }
    std::string extended;
    if (name.size() == 9 && StartsWithNoCase(name, "boundary*")) {
      // An extended parameter: charset'language'value with %XX escapes.
      std::string_view v = parameter;
      const std::size_t first_quote = v.find('\'');
      const std::size_t second_quote =
          first_quote == std::string_view::npos ? first_quote : v.find('\'', first_quote + 1);
      if (second_quote != std::string_view::npos) v.remove_prefix(second_quote + 1);
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
          extended.push_back(static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16)));
          i += 2;
        } else {
          extended.push_back(v[i]);
        }
      }
      if (!message->has_boundary) {
        message->has_boundary = true;
        message->boundary = extended;
      }
    } else if (name.size() == 8 && StartsWithNoCase(name, "boundary")) {
      if (!message->has_boundary) {
        message->has_boundary = true;
        message->boundary = std::string(parameter);
      }
    } else if (name.size() == 4 && StartsWithNoCase(name, "name") && !name_set) {
      name_set = true;
      part->has_name = true;
      part->name = std::string(parameter);
    }
  }
}

void DispatchHeader(const MimeHeader& header, MimeMessage* message, MimePart* part,
                    bool top_level) {
  const std::string_view value = header.value.View();
  if (StartsWithNoCase(header.name, "Content-Type")) {
    if (top_level && ++message->top_content_types > 1) message->odd = true;
    ParseContentType(value, message, part);
  } else if (StartsWithNoCase(header.name, "Content-Transfer-Encoding")) {
    std::string_view encoding = value;
    if (!encoding.empty()) encoding.remove_suffix(1);
    encoding = TrimLeft(encoding.substr(0, 199), " \t");
    part->has_encoding = true;
    part->transfer_encoding = std::string(encoding);
  }
}

}  // namespace

long ReadMessageLine(std::string_view text, long position, std::string* out) {
  out->clear();
  if (position < 0 || static_cast<std::size_t>(position) >= text.size()) return -1;
  const std::size_t start = static_cast<std::size_t>(position);
  const std::size_t feed = text.find('\n', start);
  const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
  out->assign(text.data() + start, end - start);
  if (!out->empty() && out->back() == '\r') out->pop_back();
  if (feed == std::string_view::npos) return -1;
  out->push_back('\n');
  return static_cast<long>(feed + 1);
}

void ParseMessage(std::string_view text, MimeMessage* message, std::size_t max_parts) {
  *message = MimeMessage{};
  message->parts.emplace_back();
  enum class State { kHeaders, kBody } state = State::kHeaders;
  std::vector<MimeHeader> collected;
  long p = 0;
  std::string line;
  auto finish_headers = [&] {
    MimePart& last = message->parts.back();
    for (MimeHeader& h : collected) last.headers.push_back(std::move(h));
    collected.clear();
  };
  while (p >= 0 && static_cast<std::size_t>(p) < text.size()) {
    if (state == State::kBody) {
      // Body lines are taken straight from the text (the bulk of a message passes here).
      const std::size_t start = static_cast<std::size_t>(p);
      const std::size_t feed = text.find('\n', start);
      std::size_t end = feed == std::string_view::npos ? text.size() : feed;
      if (end > start && text[end - 1] == '\r') --end;
      const std::string_view content = text.substr(start, end - start);
      const long next = feed == std::string_view::npos ? -1 : static_cast<long>(feed + 1);
      const std::string_view boundary = message->boundary;
      if (message->has_boundary && !message->too_many_parts && content.size() >= boundary.size() + 2 &&
          content.substr(0, 2) == "--" && content.substr(2, boundary.size()) == boundary) {
        if (content.substr(boundary.size() + 2, 2) == "--") {
          // The closing delimiter: what follows is kept apart, to be checked on its own.
          if (next >= 0 && static_cast<std::size_t>(next) < text.size()) {
            message->epilogue_offset = static_cast<std::size_t>(next);
            (void)AppendView(&message->epilogue, text.substr(static_cast<std::size_t>(next)));
            message->odd = true;
          }
          return;
        }
        if (message->parts.size() >= max_parts) {
          // Past the limit the rest of the text stays in the last body, to be judged whole.
          message->too_many_parts = true;
        } else {
          message->parts.emplace_back();
          message->parts.back().offset = next < 0 ? text.size() : static_cast<std::size_t>(next);
          state = State::kHeaders;
          p = next;
          continue;
        }
      }
      TextBuffer& body = message->parts.back().body;
      (void)AppendView(&body, content);
      if (next >= 0) (void)AppendChar(&body, '\n');
      p = next;
      continue;
    }
    const long next = ReadMessageLine(text, p, &line);
    if (line == "\n") {
      finish_headers();
      p = next;
      state = State::kBody;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      // Not a header: the header block ends here and the line is body, so a delimiter line
      // that follows it is still seen.
      message->odd = true;
      finish_headers();
      state = State::kBody;
      continue;
    }
    MimeHeader header;
    header.name = line.substr(0, colon);
    (void)AppendView(&header.value, std::string_view(line).substr(colon + 1));
    p = next;
    while (p >= 0 && static_cast<std::size_t>(p) < text.size() &&
           (text[static_cast<std::size_t>(p)] == '\t' || text[static_cast<std::size_t>(p)] == ' ')) {
      p = ReadMessageLine(text, p, &line);
      (void)AppendView(&header.value, line);
    }
    DispatchHeader(header, message, &message->parts.back(), message->parts.size() == 1);
    collected.push_back(std::move(header));
    continue;
  }
  if (state == State::kHeaders) finish_headers();
}

void WriteMimePart(const MimePart& part, TextBuffer* out) {
  for (const MimeHeader& h : part.headers) {
    (void)AppendView(out, h.name);
    (void)AppendChar(out, ':');
    (void)AppendBuffer(out, h.value);
    const std::string_view v = h.value.View();
    if (v.empty() || v.back() != '\n') (void)AppendChar(out, '\n');
  }
  (void)AppendChar(out, '\n');
  (void)AppendBuffer(out, part.body);
}

void RebuildMessage(const MimeMessage& message, TextBuffer* out) {
  if (message.parts.empty()) return;
  if (message.parts.size() == 1) {
    WriteMimePart(message.parts.front(), out);
    return;
  }
  const std::string boundary = message.has_boundary ? message.boundary : MakeBoundary();
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    const MimePart& part = message.parts[i];
    if (part.nested != nullptr) {
      (void)AppendText(out, "Content-Type: message/rfc822\n\n");
      RebuildMessage(*part.nested, out);
    } else {
      WriteMimePart(part, out);
    }
    // A delimiter is a line of its own, also after a body without a final line end.
    if (out->Length() > 0 && out->Data()[out->Length() - 1] != '\n') (void)AppendChar(out, '\n');
    (void)AppendText(out, "--");
    (void)AppendView(out, boundary);
    (void)AppendText(out, i + 1 < message.parts.size() ? "\n" : "--\n");
  }
}

std::string MakeBoundary() {
  static int counter = 0;
  char when[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%Y=%j=%s", &local);
  char text[160];
  std::snprintf(text, sizeof text, "=NEXT=TEZCHECK=%s=%d=%d=", when, static_cast<int>(getpid()),
                counter++);
  return text;
}

MimeHeader NewMimeHeader(std::string name, std::string_view value) {
  MimeHeader header;
  header.name = std::move(name);
  (void)AppendView(&header.value, value);
  return header;
}

void AddMimePart(MimeMessage* message, MimePart part, std::string_view content_type,
                 std::string_view encoding) {
  if (message->parts.empty()) {
    message->parts.push_back(std::move(part));
    return;
  }
  if (message->parts.size() == 1) {
    message->has_boundary = true;
    message->boundary = MakeBoundary();
    MimePart& first = message->parts.front();
    first.headers.push_back(NewMimeHeader("MIME-Version", "1.0"));
    first.headers.push_back(
        NewMimeHeader("Content-Type", "multipart/mixed;\n\tboundary=\"" + message->boundary + "\""));
  }
  part.headers.push_back(NewMimeHeader("Content-Type", content_type));
  part.headers.push_back(NewMimeHeader("Content-Transfer-Encoding", encoding));
  message->parts.push_back(std::move(part));
}

void RemoveMimeParts(MimeMessage* message, const std::function<bool(MimePart&)>& remove) {
  std::vector<MimePart> kept;
  kept.reserve(message->parts.size());
  for (MimePart& part : message->parts) {
    if (!remove(part)) kept.push_back(std::move(part));
  }
  message->parts = std::move(kept);
}

std::string PartEncoding(const MimePart& part) {
  if (!part.has_encoding) return "";
  std::string encoding(TrimRight(TrimLeft(part.transfer_encoding, " \t\r\n"), " \t\r\n"));
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return encoding;
}

void DecodePart(const MimePart& part, TextBuffer* out, bool* bad_bytes) {
  DecodeBody(part.body, part.has_encoding ? part.transfer_encoding : "", out, bad_bytes);
}

void DecodeBody(const TextBuffer& body, std::string_view raw_encoding, TextBuffer* out,
                bool* bad_bytes) {
  std::string encoding(TrimRight(TrimLeft(raw_encoding, " \t\r\n"), " \t\r\n"));
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (encoding == "base64") {
    (void)Base64Decode(body, out, bad_bytes);
  } else if (encoding == "quoted-printable") {
    (void)QuotedPrintableDecode(body, out);
  } else {
    (void)AppendBuffer(out, body);
  }
}

void EncodePart(MimePart* part, const TextBuffer& data) {
  const std::string encoding = PartEncoding(*part);
  TextBuffer body;
  if (encoding == "base64") {
    (void)Base64Encode(data, &body);
  } else if (encoding == "quoted-printable") {
    (void)QuotedPrintableEncode(data, &body);
  } else {
    (void)AppendBuffer(&body, data);
  }
  part->body = std::move(body);
}
