/*
 * Reads control requests from a socket, parses them, and builds the same formats for the sending
 * side. ReadControlRequest collects bytes in `pending`, asks ControlRequestFraming through
 * ControlRequestOutcome whether they make a request yet, and cuts one off with TakeControlRequest;
 * bytes after it stay in `pending` for the next call, so the caller keeps that string for the
 * connection. ParseControlRequest then splits the text into flags, time stamp and one of three
 * payload kinds. Framing and parser walk the head in the same way and have to change together.
 */
#include "protocol/control_request.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "protocol/shared_object.h"

namespace {

// Plain comparisons, so bytes above 127 are no digits and need no cast, as isdigit would.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when a request's head starts at `at`: "<" digits ">", a time stamp shaped like
// "Mmm dd hh:mm:ss", and ":". Used to find a second request glued to the first.
bool IsRequestHead(std::string_view text, std::size_t at) {
  std::size_t p = at;
  if (p >= text.size() || text[p] != '<') return false;
  ++p;
  std::size_t digits = 0;
  while (p < text.size() && IsDigit(text[p])) {
    ++p;
    ++digits;
  }
  if (digits == 0 || p >= text.size() || text[p] != '>') return false;
  ++p;
  // Sixteen characters have to be left, so that s[15], the closing colon, can be read below.
  if (text.size() - p < kTimeStampLength + 1) return false;
  std::string_view s = text.substr(p, kTimeStampLength + 1);
  // Only the shape counts, not the values. A day below 10 may be padded with a space, as
  // FormatRequestTimeStamp writes it.
  return IsLetter(s[0]) && IsLetter(s[1]) && IsLetter(s[2]) && s[3] == ' ' &&
         (s[4] == ' ' || IsDigit(s[4])) && IsDigit(s[5]) && s[6] == ' ' && IsDigit(s[7]) &&
         IsDigit(s[8]) && s[9] == ':' && IsDigit(s[10]) && IsDigit(s[11]) && s[12] == ':' &&
         IsDigit(s[13]) && IsDigit(s[14]) && s[15] == ':';
}

// One hexadecimal field of a shared-memory reference, ended by "|" or ">"; at most 8 digits.
bool ParseHexField(std::string_view text, std::size_t* pos, std::uint32_t* value) {
  // Works on copies, so a failure leaves `*pos` and `*value` alone. In "<1f|200|>" the first call
  // starts at 1, yields 0x1f and moves to 4; the second yields 0x200 and moves to 8.
  std::size_t p = *pos;
  std::uint32_t v = 0;
  std::size_t digits = 0;
  while (p < text.size() && HexValue(text[p]) >= 0) {
    // Eight digits fill the 32 bits; a ninth would push the first one out, so it is refused even
    // when it is a leading zero.
    if (++digits > 8) return false;
    v = (v << 4) | static_cast<std::uint32_t>(HexValue(text[p]));
    ++p;
  }
  if (digits == 0 || p >= text.size() || (text[p] != '|' && text[p] != '>')) return false;
  *pos = p + 1;
  *value = v;
  return true;
}

}  // namespace

// Checks the size and the NULs first, then takes the head, then chooses the payload kind. On
// failure `*out` keeps the fields parsed so far.
int ParseControlRequest(const char* data, std::size_t length, ControlRequest* out) {
  *out = ControlRequest{};
  if (length > kMaxRequestBytes) return kRequestTooLong;
  const void* nul = length > 0 ? std::memchr(data, '\0', length) : nullptr;
  std::size_t text_length =
      nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - data);
  // A terminating NUL may be followed by more NULs only; anything else is a second request.
  for (std::size_t i = text_length; i < length; ++i) {
    if (data[i] != '\0') return kRequestSeveral;
  }
  std::string_view text(data, text_length);

  std::size_t pos = 0;
  // The flags are optional: without "<" the time stamp starts at once and the flags keep their
  // default.
  if (!text.empty() && text[0] == '<') {
    pos = 1;
    std::int64_t flags = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      flags = flags * 10 + (text[pos] - '0');
      // Tested after each digit, so the 64-bit sum cannot overflow: 2147483647 passes and
      // 2147483648 is malformed.
      if (flags > std::numeric_limits<std::int32_t>::max()) return kRequestMalformed;
      ++pos;
    }
    out->flags = static_cast<std::int32_t>(flags);
    if (pos < text.size() && text[pos] == '>') ++pos;
  }
  // The time stamp holds two colons; the payload starts after the third.
  std::size_t stamp_start = pos;
  // In "<0>Jan  1 00:00:00:/a:/b" the third colon is the one before "/a"; later colons belong to
  // the payload.
  int colons = 0;
  while (pos < text.size() && colons < 3) {
    if (text[pos] == ':') ++colons;
    ++pos;
  }
  if (colons < 3) return kRequestMalformed;
  // pos is just past the third colon, which the -1 leaves out. The shape of the stamp is not
  // checked here.
  out->time_stamp.assign(text.substr(stamp_start, pos - 1 - stamp_start));
  std::string_view payload = text.substr(pos);
  out->payload.assign(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // Looks at every "<" of the payload, whatever its kind. A reference such as "<12|40|>" does
    // not match, because "|" and not ">" follows its digits.
    if (payload[i] == '<' && IsRequestHead(payload, i)) return kRequestSeveral;
  }

  // The flag decides before the payload's first byte does: with it set, a forwarded command line
  // fails as kRequestNoReference.
  if ((out->flags & kRequestFlagSharedObject) != 0) {
    out->kind = PayloadKind::kSharedObject;
    std::size_t p = 1;
    std::uint32_t key = 0;
    std::uint32_t data_length = 0;
    if (payload.empty() || payload[0] != '<' || !ParseHexField(payload, &p, &key) ||
        !ParseHexField(payload, &p, &data_length)) {
      return kRequestNoReference;
    }
    // The key is written as unsigned hex, so "ffffffff" comes back as -1.
    out->key = static_cast<std::int32_t>(key);
    out->data_length = data_length;
    return UsableSharedObjectKey(out->key) ? kProtocolOk : kRequestBadKey;
  }
  if (!payload.empty() && static_cast<unsigned char>(payload[0]) == kForwardMark) {
    out->kind = PayloadKind::kCommandLine;
    // The search starts at 1 to pass over the opening mark. The options run to the next mark, and
    // later marks stay in the objects text.
    std::size_t end = payload.find(static_cast<char>(kForwardMark), 1);
    if (end == std::string_view::npos) return kRequestNoCommandEnd;
    out->options_text.assign(payload.substr(1, end - 1));
    out->objects_text.assign(payload.substr(end + 1));
    return kProtocolOk;
  }
  out->kind = PayloadKind::kObjectList;
  out->objects = SplitObjectList(payload, ":");
  return kProtocolOk;
}

// Runs of separators give no empty names: "a\:b::c" split at ":" yields "a:b" and "c".
std::vector<std::string> SplitObjectList(std::string_view list, const char* separators) {
  std::vector<std::string> names;
  // strchr also finds the terminating NUL of `separators`, so a NUL in the list separates names
  // too.
  auto is_separator = [separators](char c) { return std::strchr(separators, c) != nullptr; };
  std::size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && is_separator(list[p])) ++p;
    if (p >= list.size()) break;
    std::string name;
    while (p < list.size() && !is_separator(list[p])) {
      if (list[p] == '\\') {
        // The escaped character belongs to the name, "\\" a backslash of the name's own; the
        // escaping backslash never does.
        if (p + 1 < list.size()) name.push_back(list[p + 1]);
        // A lone backslash at the end takes p one past the size; both loops test p < size and
        // stop.
        p += 2;
        continue;
      }
      name.push_back(list[p]);
      ++p;
    }
    // A name is empty here only when it was just that lone backslash.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Backslashes are escaped whatever `specials` holds, since SplitObjectList drops each single one:
// with ";" the name "a;b\c" becomes "a\;b\\c".
void AppendEscapedObjectName(std::string_view name, std::string_view specials, std::string* out) {
  for (char c : name) {
    if (c == '\\' || specials.find(c) != std::string_view::npos) out->push_back('\\');
    out->push_back(c);
  }
}

// Undone by SplitObjectList with ":", provided that no name is empty: {"a", "", "b"} becomes
// "a::b" and splits into two names.
std::string BuildObjectList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list.push_back(':');
    AppendEscapedObjectName(names[i], ":", &list);
  }
  return list;
}

// The ";" after each name, the last included, lets ControlRequestFraming see the end of a
// forwarded command line without waiting.
std::string BuildObjectsText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    AppendEscapedObjectName(name, kObjectsTextSeparators, &text);
    text.push_back(';');
  }
  return text;
}

// The options must not hold kForwardMark, or the parser would end them there.
std::string BuildForwardedCommandLine(std::string_view options_text,
                                      std::string_view objects_text) {
  std::string text;
  text.push_back(static_cast<char>(kForwardMark));
  text.append(options_text);
  text.push_back(static_cast<char>(kForwardMark));
  text.append(objects_text);
  return text;
}

std::string BuildSharedObjectReference(std::int32_t key, std::uint32_t data_length) {
  char buffer[32];
  // At most "<ffffffff|ffffffff|>", 20 characters, so the buffer is large enough.
  std::snprintf(buffer, sizeof buffer, "<%x|%lx|>", static_cast<unsigned>(key),
                static_cast<unsigned long>(data_length));
  return buffer;
}

std::string FormatRequestTimeStamp(std::time_t when) {
  // Fixed names, because strftime would write the month in the current locale's language.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr || tm.tm_mon < 0 || tm.tm_mon > 11) {
    return "Jan  1 00:00:00";
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s %2d %02d:%02d:%02d", kMonths[tm.tm_mon], tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buffer, kTimeStampLength);
}

int BuildControlRequest(std::int32_t flags, std::string_view time_stamp, std::string_view payload,
                        bool with_nul, std::string* out) {
  std::string text = "<" + std::to_string(flags) + ">";
  text.append(time_stamp.substr(0, kTimeStampLength));
  text.push_back(':');
  // The payload is a C text: it ends at its first NUL.
  text.append(payload.substr(0, payload.find('\0')));
  if (with_nul) text.push_back('\0');
  // The NUL counts towards the limit. On failure `*out` is left unchanged.
  if (text.size() > kMaxRequestBytes) return kRequestTooLong;
  *out = std::move(text);
  return kProtocolOk;
}

namespace {

// Framing of a shared-memory reference "<key|length|>": whole once closed, or once it can no
// longer become a reference.
RequestFraming ReferenceFraming(std::string_view payload) {
  // kWholeWhenQuiet means that the bytes so far may still grow into a reference; kWhole also
  // covers text that never can, so the parser reports it without a wait.
  if (payload.empty()) return RequestFraming::kWholeWhenQuiet;
  if (payload[0] != '<') return RequestFraming::kWhole;
  std::size_t p = 1;
  for (int field = 0; field < 2; ++field) {
    std::size_t digits = 0;
    while (p < payload.size() && HexValue(payload[p]) >= 0) {
      ++p;
      ++digits;
    }
    // The text stops inside a field, which may still grow unless it already has more than 8
    // digits.
    if (p >= payload.size())
      return digits > 8 ? RequestFraming::kWhole : RequestFraming::kWholeWhenQuiet;
    if (digits == 0 || digits > 8) return RequestFraming::kWhole;
    if (payload[p] == '>') return RequestFraming::kWhole;
    if (payload[p] != '|') return RequestFraming::kWhole;
    ++p;
  }
  // After the second "|" the next character settles it: "<1f|200|" still waits, "<1f|200|>" does
  // not.
  return p < payload.size() ? RequestFraming::kWhole : RequestFraming::kWholeWhenQuiet;
}

// The number of "\" right before `end` in `text`.
std::size_t BackslashesBefore(std::string_view text, std::size_t end) {
  // `end > count` keeps the index from going below 0 when backslashes reach back to the start.
  std::size_t count = 0;
  while (end > count && text[end - count - 1] == '\\') ++count;
  return count;
}

}  // namespace

// Judges by the bytes alone and reads no clock. kIncomplete is returned for empty input only; the
// caller relies on this to tell waiting for a first byte from waiting for the rest.
RequestFraming ControlRequestFraming(std::string_view received) {
  if (received.empty()) return RequestFraming::kIncomplete;
  if (received.find('\0') != std::string_view::npos) return RequestFraming::kWhole;
  // TakeControlRequest takes no more than this for one request, so waiting would add nothing.
  if (received.size() >= kMaxRequestBytes) return RequestFraming::kWhole;
  // The head: "<", the flags, ">", the time stamp with its two colons, ":".
  if (received[0] != '<') return RequestFraming::kWhole;
  std::size_t pos = 1;
  std::int64_t flags = 0;
  while (pos < received.size() && IsDigit(received[pos])) {
    flags = flags * 10 + (received[pos] - '0');
    // ParseControlRequest refuses such flags, whatever follows.
    if (flags > std::numeric_limits<std::int32_t>::max()) return RequestFraming::kWhole;
    ++pos;
  }
  if (pos >= received.size()) return RequestFraming::kWholeWhenQuiet;
  if (received[pos] == '>') ++pos;
  const std::size_t stamp_start = pos;
  int colons = 0;
  while (pos < received.size() && colons < 3) {
    if (received[pos] == ':') ++colons;
    ++pos;
  }
  if (colons < 3) {
    // A time stamp is 15 characters and its ":"; a longer head without its colons never becomes
    // one.
    return pos - stamp_start > kTimeStampLength + 1 ? RequestFraming::kWhole
                                                    : RequestFraming::kWholeWhenQuiet;
  }
  const std::string_view payload = received.substr(pos);
  if ((flags & kRequestFlagSharedObject) != 0) return ReferenceFraming(payload);
  // A forwarded command line is complete by its own format once the ";" that follows its last
  // object has come (one escaped into a name ends nothing).
  if (!payload.empty() && static_cast<unsigned char>(payload[0]) == kForwardMark) {
    const std::size_t second = payload.find(static_cast<char>(kForwardMark), 1);
    // An even number of backslashes are pairs that stand for themselves, so the ";" in "a\\;" ends
    // the name; in "a\;" it is part of it.
    if (second != std::string_view::npos && second + 1 < payload.size() && payload.back() == ';' &&
        BackslashesBefore(payload, payload.size() - 1) % 2 == 0) {
      return RequestFraming::kWhole;
    }
  }
  // An object list has no closing sign, so only a NUL, the size limit, the end of the stream or a
  // pause ends it.
  return RequestFraming::kWholeWhenQuiet;
}

// Removes one request and the NULs that end it: "a\0\0b" returns "a" and leaves "b". Without a NUL
// it takes all there is, up to kMaxRequestBytes.
std::string TakeControlRequest(std::string* pending) {
  const std::size_t most = std::min(pending->size(), kMaxRequestBytes);
  const std::size_t nul = pending->find('\0');
  std::size_t length = most;
  std::size_t taken = most;
  if (nul != std::string::npos && nul < most) {
    length = nul;
    taken = nul;
    while (taken < pending->size() && (*pending)[taken] == '\0') ++taken;
  }
  std::string request = pending->substr(0, length);
  pending->erase(0, taken);
  return request;
}

int ReadRequestPiece(int fd, std::string* pending, bool* ended) {
  *ended = false;
  char buffer[kMaxRequestBytes + 1];
  while (pending->size() <= kMaxRequestBytes) {
    // At least 1 inside the loop, so a recv result of 0 means that the peer closed, not that no
    // space was offered.
    const std::size_t room = kMaxRequestBytes + 1 - pending->size();
    const ssize_t n = recv(fd, buffer, room, MSG_DONTWAIT);
    if (n > 0) {
      pending->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      *ended = true;
      return kProtocolOk;
    }
    if (errno == EINTR) continue;
    // Nothing more has arrived for now, which is no error; the caller polls and calls again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kProtocolOk;
    return kRequestReadFailed;
  }
  return kProtocolOk;
}

int ControlRequestOutcome(const std::string& received, bool ended, bool* quiet) {
  *quiet = false;
  const RequestFraming framing = ControlRequestFraming(received);
  if (framing == RequestFraming::kWhole) return kProtocolOk;
  // After the end nothing can be added, so a partial request is passed on for the parser to judge.
  if (ended) return received.empty() ? kRequestNoData : kProtocolOk;
  *quiet = framing == RequestFraming::kWholeWhenQuiet;
  // Less than 0 tells ReadControlRequest to go on waiting; `*quiet` then says which wait applies.
  return -1;
}

// `timeout_ms` limits the wait for the first byte and `whole_ms` the entire call; a negative value
// turns either off. `quiet_ms` is the pause that ends a request with no closing sign, and it
// starts anew with each poll.
int ReadControlRequest(int fd, int timeout_ms, std::string* pending, std::string* out, int quiet_ms,
                       bool (*stop)(), int whole_ms) {
  out->clear();
  timespec start{};
  // The monotonic clock keeps the limits right when the system time is changed.
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto elapsed_ms = [&start]() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec - start.tv_sec) * 1000 +
           (now.tv_nsec - start.tv_nsec) / 1000000;
  };
  // What has arrived already belongs to the request as much as what comes later: the rest of a
  // write longer than one request, say.
  bool ended = false;
  // Comes before the first poll, which would wait for new bytes even when `pending` already holds
  // a whole request.
  if (ReadRequestPiece(fd, pending, &ended) != kProtocolOk) return kRequestReadFailed;
  bool quiet = false;
  int outcome = ControlRequestOutcome(*pending, ended, &quiet);
  if (outcome == kRequestNoData) return outcome;
  while (outcome < 0) {
    // Once a byte of the request is there, only the quiet time is left to wait.
    std::int64_t wait_ms = quiet ? quiet_ms : -1;
    if (!quiet && timeout_ms >= 0) wait_ms = std::max<std::int64_t>(0, timeout_ms - elapsed_ms());
    if (whole_ms >= 0) {
      const std::int64_t left_ms = whole_ms - elapsed_ms();
      if (left_ms <= 0) return pending->empty() ? kRequestNoData : kRequestIncomplete;
      // Cuts the wait to what is left of the whole limit: with `quiet_ms` 200, `whole_ms` 1000 and
      // 900 ms gone, it polls for 100.
      if (wait_ms < 0 || wait_ms > left_ms) wait_ms = left_ms;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait_ms));
    if (ready < 0) {
      if (errno != EINTR) return kRequestReadFailed;
      // A signal is the moment to ask whether to stop; bytes already received stay in `pending`.
      if (stop != nullptr && stop()) return kRequestNoData;
      continue;
    }
    if (ready == 0) {
      // The poll may have been cut short by the whole limit, in which case the silence does not
      // prove the request complete.
      if (whole_ms >= 0 && elapsed_ms() >= whole_ms) {
        return pending->empty() ? kRequestNoData : kRequestIncomplete;
      }
      // Nothing more came: what there is of a request is whole now.
      if (!quiet) return kRequestNoData;
      break;
    }
    if (ReadRequestPiece(fd, pending, &ended) != kProtocolOk) return kRequestReadFailed;
    outcome = ControlRequestOutcome(*pending, ended, &quiet);
    if (outcome == kRequestNoData) return outcome;
  }
  *out = TakeControlRequest(pending);
  return kProtocolOk;
}
