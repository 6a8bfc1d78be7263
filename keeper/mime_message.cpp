#include "keeper/mime_message.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "keeper/mime_codecs.h"

namespace {

std::string_view TrimLeft(std::string_view text, std::string_view set) {
  const std::size_t start = text.find_first_not_of(set);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
  const std::size_t end = text.find_last_not_of(set);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// 1 for a delimiter line of `boundary`, 2 for its closing delimiter, 0 for any other line: the
// boundary may be followed by "--" and then only by blanks and TABs (transport padding).
int DelimiterKind(std::string_view line, std::string_view boundary) {
  if (line.size() < boundary.size() + 2 || !line.starts_with("--") ||
      line.substr(2, boundary.size()) != boundary) {
    return 0;
  }
  std::string_view rest = line.substr(boundary.size() + 2);
  const bool closing = rest.starts_with("--");
  if (closing) rest.remove_prefix(2);
  if (rest.find_first_not_of(" \t") != std::string_view::npos) return 0;
  return closing ? 2 : 1;
}

// The fields of a header value split at ';' outside quoted strings and comments, each with its
// comments dropped (the value is unfolded first).
std::vector<std::string> SplitParameters(std::string_view raw) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  int comment = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r' || c == '\n') continue;
    if (quoted || comment > 0) {
      if (c == '\\' && i + 1 < raw.size()) {
        if (quoted) {
          fields.back().push_back(c);
          fields.back().push_back(raw[i + 1]);
        }
        ++i;
        continue;
      }
      if (quoted) {
        fields.back().push_back(c);
        if (c == '"') quoted = false;
      } else if (c == '(') {
        ++comment;
      } else if (c == ')') {
        --comment;
      }
      continue;
    }
    if (c == '(') {
      comment = 1;
      fields.back().push_back(' ');
    } else if (c == ';') {
      fields.emplace_back();
    } else {
      if (c == '"') quoted = true;
      fields.back().push_back(c);
    }
  }
  return fields;
}

// A parameter value as readers take it: a quoted string without its quotes and escapes and
// without blanks before the closing quote, or a token up to the first blank.
std::string ParameterValue(std::string_view text) {
  text = TrimLeft(text, " \t");
  std::string value;
  if (!text.empty() && text.front() == '"') {
    for (std::size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value.push_back(text[i]);
    }
    return std::string(TrimRight(value, " \t"));
  }
  return std::string(text.substr(0, text.find_first_of(" \t")));
}

// The %XX escapes of an extended parameter value decoded.
std::string PercentDecoded(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

// An extended value "charset'language'text": the text, its escapes decoded.
std::string ExtendedValue(std::string_view v, bool with_charset) {
  if (with_charset) {
    const std::size_t first = v.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : v.find('\'', first + 1);
    if (second != std::string_view::npos) v.remove_prefix(second + 1);
  }
  return PercentDecoded(v);
}

// The main value, name and boundary of a Content-Type value, as RFC 2045 and RFC 2231 have them
// (quoted strings with escapes, comments, blanks around '=', continued and extended values).
// Every parameter is read, so a boundary after the name, or far into a long header, is seen; a
// plain boundary parameter comes before a continued one.
void ParseContentType(std::string_view raw, MimeMessage* message, MimePart* part) {
  const std::vector<std::string> fields = SplitParameters(raw);
  part->has_content_type = true;
  part->content_type = std::string(TrimRight(TrimLeft(fields.front(), " \t"), " \t"));
  bool name_set = false;
  bool plain_boundary = false;
  std::string boundary;
  std::map<long, std::string> pieces;  // boundary*N and boundary*N*, by N
  for (std::size_t f = 1; f < fields.size(); ++f) {
    const std::string_view field = fields[f];
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name(TrimRight(TrimLeft(field.substr(0, equals), " \t"), " \t"));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = ParameterValue(field.substr(equals + 1));
    if (name == "boundary") {
      if (!plain_boundary) boundary = value;
      plain_boundary = true;
    } else if (name == "boundary*") {
      pieces.emplace(0, ExtendedValue(value, true));
    } else if (name.starts_with("boundary*")) {
      std::string_view number = std::string_view(name).substr(9);
      const bool extended = number.ends_with('*');
      if (extended) number.remove_suffix(1);
      if (number.empty() || number.size() > 4 ||
          number.find_first_not_of("0123456789") != std::string_view::npos) {
        continue;
      }
      const long n = std::stol(std::string(number));
      pieces.emplace(n, extended ? ExtendedValue(value, n == 0) : value);
    } else if (name == "name" && !name_set) {
      name_set = true;
      part->has_name = true;
      part->name = value;
    }
  }
  if (!plain_boundary && !pieces.empty()) {
    for (long n = 0; pieces.count(n) != 0; ++n) boundary += pieces[n];
    plain_boundary = pieces.count(0) != 0;
  }
  if (plain_boundary && !message->has_boundary) {
    message->has_boundary = true;
    message->boundary = boundary;
  }
}

// True for a header name readers take as one: printable characters other than blank and colon.
bool IsHeaderName(std::string_view name) {
  for (const char c : name) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

// A buffer that holds `text` in just the room it needs (a message may hold very many small
// header values and empty bodies).
TextBuffer FittedBuffer(std::string_view text) {
  TextBuffer buffer;
  buffer.Free();
  if (!text.empty() && buffer.Reserve(text.size(), text.size())) (void)AppendView(&buffer, text);
  return buffer;
}

void DispatchHeader(const MimeHeader& header, MimeMessage* message, MimePart* part,
                    bool top_level) {
  const std::string_view value = header.value.View();
  if (strcasecmp(header.name.c_str(), "Content-Type") == 0) {
    if (top_level && ++message->top_content_types > 1) message->odd = true;
    ParseContentType(value, message, part);
  } else if (strcasecmp(header.name.c_str(), "Content-Transfer-Encoding") == 0) {
    std::string_view encoding = value;
    if (!encoding.empty()) encoding.remove_suffix(1);
    encoding = TrimLeft(encoding.substr(0, 199), " \t");
    part->has_encoding = true;
    part->transfer_encoding = std::string(encoding);
  }
}

}  // namespace

LineEnd FindLineEnd(std::string_view text, std::size_t start) {
  // Two byte searches (the common case has no carriage return before the line feed) are much
  // faster than one search for either byte.
  const std::size_t feed = text.find('\n', start);
  const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
  const void* cr = std::memchr(text.data() + start, '\r', stop - start);
  if (cr != nullptr) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    if (at + 1 == feed) return {at, feed + 1};
    return {at, at + 1};
  }
  if (feed == std::string_view::npos) return {text.size(), std::string_view::npos};
  return {feed, feed + 1};
}

long ReadMessageLine(std::string_view text, long position, std::string* out) {
  out->clear();
  if (position < 0 || static_cast<std::size_t>(position) >= text.size()) return -1;
  const std::size_t start = static_cast<std::size_t>(position);
  const LineEnd end = FindLineEnd(text, start);
  out->assign(text.data() + start, end.content_end - start);
  if (end.next == std::string_view::npos) return -1;
  out->push_back(text[end.content_end] == '\r' && end.next == end.content_end + 1 ? '\r' : '\n');
  return static_cast<long>(end.next);
}

void ParseMessage(std::string_view text, MimeMessage* message, std::size_t max_parts,
                  std::size_t max_headers, bool bodies_in_text) {
  *message = MimeMessage{};
  message->parts.emplace_back();
  enum class State { kHeaders, kBody } state = State::kHeaders;
  std::vector<MimeHeader> collected;
  std::size_t headers = 0;
  long p = 0;
  std::string line;
  // Past the header limit a field (or a "From " line) rides, as it was written, in the one
  // before: each field takes room of its own, and the message is still written back the same.
  auto past_limit = [&] {
    if (++headers <= max_headers || collected.empty()) return false;
    message->too_many_headers = true;
    return true;
  };
  auto keep_in_last = [&](std::string_view raw) {
    MimeHeader& last = collected.back();
    if (last.raw_line) {
      last.name.append(raw);
    } else if (last.value.Reserve(raw.size(), std::max<std::size_t>(last.value.Capacity(), 64))) {
      (void)AppendView(&last.value, raw);
    }
  };
  auto finish_headers = [&] {
    MimePart& last = message->parts.back();
    last.body.Free();  // grown as body lines come
    last.body_in_text = bodies_in_text;
    last.text_body = {};
    for (MimeHeader& h : collected) last.headers.push_back(std::move(h));
    collected.clear();
  };
  while (p >= 0 && static_cast<std::size_t>(p) < text.size()) {
    if (state == State::kBody) {
      // Body lines are taken straight from the text (the bulk of a message passes here).
      const std::size_t start = static_cast<std::size_t>(p);
      const LineEnd end = FindLineEnd(text, start);
      const std::string_view content = text.substr(start, end.content_end - start);
      const long next = end.next == std::string_view::npos ? -1 : static_cast<long>(end.next);
      const bool splits = message->has_boundary && !message->too_many_parts;
      const int delimiter = splits ? DelimiterKind(content, message->boundary) : 0;
      if (delimiter != 0) {
        if (delimiter == 2) {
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
      MimePart& part = message->parts.back();
      // A line keeps its bytes unless its line end is a CR LF pair; an empty line ended by one
      // right after a lone carriage return keeps it too, or the two line ends would be read back
      // as one.
      const bool keeps_end = next < 0 || end.next == end.content_end + 1 ||
                             (content.empty() && start > 0 && text[start - 1] == '\r');
      if (part.body_in_text && keeps_end) {
        const std::size_t stop = next < 0 ? text.size() : static_cast<std::size_t>(next);
        const char* first = part.text_body.empty() ? text.data() + start : part.text_body.data();
        part.text_body =
            std::string_view(first, static_cast<std::size_t>(text.data() + stop - first));
        p = next;
        continue;
      }
      TextBuffer& body = part.body;
      if (part.body_in_text) {
        // From a changed line on, the body is the part's own.
        part.body_in_text = false;
        if (!body.Reserve(part.text_body.size() + content.size() + 1,
                          std::max<std::size_t>(part.text_body.size() + content.size() + 1, 64))) {
          return;
        }
        (void)AppendView(&body, part.text_body);
        part.text_body = {};
      }
      // Room grows by doubling: a large body is not copied over and over as it grows.
      if (!body.Reserve(content.size() + 1, std::max<std::size_t>(body.Capacity(), 64))) return;
      (void)AppendView(&body, content);
      // A lone carriage return ends the line and stays; a CR LF pair becomes a line feed.
      if (next >= 0 && keeps_end) {
        (void)AppendView(&body, text.substr(end.content_end, end.next - end.content_end));
      } else if (next >= 0) {
        (void)AppendChar(&body, '\n');
      }
      p = next;
      continue;
    }
    const long next = ReadMessageLine(text, p, &line);
    if (line == "\n" || line == "\r") {
      finish_headers();
      message->parts.back().blank_line_cr = line == "\r";
      p = next;
      state = State::kBody;
      continue;
    }
    if (line.starts_with("From ")) {
      p = next;
      if (past_limit()) {
        keep_in_last(line);
        continue;
      }
      // A mailbox separator among the headers: readers skip it, and so it stays as it was.
      MimeHeader separator;
      separator.name = line;
      separator.raw_line = true;
      separator.value.Free();
      collected.push_back(std::move(separator));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !IsHeaderName(std::string_view(line).substr(0, colon))) {
      // Not a header: the header block ends here and the line is body, so a delimiter line
      // that follows it is still seen.
      message->odd = true;
      finish_headers();
      state = State::kBody;
      continue;
    }
    const bool past = past_limit();
    MimeHeader header;
    header.name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    p = next;
    while (
        p >= 0 && static_cast<std::size_t>(p) < text.size() &&
        (text[static_cast<std::size_t>(p)] == '\t' || text[static_cast<std::size_t>(p)] == ' ')) {
      p = ReadMessageLine(text, p, &line);
      value += line;
    }
    if (past) {
      keep_in_last(header.name);
      keep_in_last(":");
      keep_in_last(value);
      continue;
    }
    header.value = FittedBuffer(value);
    DispatchHeader(header, message, &message->parts.back(), message->parts.size() == 1);
    collected.push_back(std::move(header));
    continue;
  }
  if (state == State::kHeaders) finish_headers();
}

void WriteMimePart(const MimePart& part, TextBuffer* out) {
  for (const MimeHeader& h : part.headers) {
    (void)AppendView(out, h.name);
    if (h.raw_line) continue;
    (void)AppendChar(out, ':');
    (void)AppendBuffer(out, h.value);
    const std::string_view v = h.value.View();
    if (v.empty() || (v.back() != '\n' && v.back() != '\r')) (void)AppendChar(out, '\n');
  }
  // The empty line as it was read. A line feed right after a lone carriage return (a header
  // line ending in one) would join it into one line end and run the headers on into the body:
  // the empty line is then a CR LF pair.
  const std::string_view body = part.Body();
  const bool after_cr = out->Length() > 0 && out->Data()[out->Length() - 1] == '\r';
  if (part.blank_line_cr && !body.starts_with('\n')) {
    (void)AppendChar(out, '\r');
  } else if (after_cr) {
    (void)AppendText(out, "\r\n");
  } else {
    (void)AppendChar(out, '\n');
  }
  (void)AppendView(out, body);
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
    if (out->Length() > 0 && out->Data()[out->Length() - 1] != '\n' &&
        out->Data()[out->Length() - 1] != '\r') {
      (void)AppendChar(out, '\n');
    }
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
    first.headers.push_back(NewMimeHeader(
        "Content-Type", "multipart/mixed;\n\tboundary=\"" + message->boundary + "\""));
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

std::string EncodingName(std::string_view encoding) {
  std::string name(TrimRight(TrimLeft(encoding, " \t\r\n"), " \t\r\n"));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string PartEncoding(const MimePart& part) {
  return part.has_encoding ? EncodingName(part.transfer_encoding) : "";
}

void DecodePart(const MimePart& part, TextBuffer* out, bool* bad_bytes) {
  DecodeBody(part.Body(), part.has_encoding ? part.transfer_encoding : "", out, bad_bytes);
}

void DecodeBody(std::string_view body, std::string_view raw_encoding, TextBuffer* out,
                bool* bad_bytes) {
  const std::string encoding = EncodingName(raw_encoding);
  if (encoding == "base64") {
    (void)Base64Decode(body, out, bad_bytes);
  } else if (encoding == "quoted-printable") {
    (void)QuotedPrintableDecode(body, out);
  } else {
    (void)AppendView(out, body);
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
  part->body_in_text = false;
  part->text_body = {};
}
