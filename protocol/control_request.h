// The request a client writes to the service's control socket.
//
// A request is one text of at most 2048 bytes: "<" flags ">", a 15-character time stamp, ":" and
// the payload (a ":"-separated object list with "\" escapes, a forwarded command line between 0xFE
// bytes, or a shared-memory reference "<key|length|>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/protocol_codes.h"

constexpr std::size_t kMaxRequestBytes = 2048;
constexpr std::size_t kTimeStampLength = 15;
constexpr unsigned char kForwardMark = 0xFE;

// Bits of the request flags.
constexpr std::int32_t kRequestFlagSharedObject = 1;  // the payload is a shared-memory reference
constexpr std::int32_t kRequestFlagKeeper = 2;        // set by the mail filter; no meaning here
constexpr std::int32_t kRequestFlagVersion = 4;       // the reply also carries the version text

enum class PayloadKind { kObjectList, kCommandLine, kSharedObject };

// A parsed request.
struct ControlRequest {
  std::int32_t flags = 0;
  std::string time_stamp;  // what lies between the flags and the ":" before the payload
  std::string payload;     // the text after that ":"
  PayloadKind kind = PayloadKind::kObjectList;
  std::vector<std::string> objects;  // object list: the names, unescaped
  std::string options_text;          // command line: the options text ("R|O|")
  std::string objects_text;          // command line: the objects text ("/home;")
  std::int32_t key = 0;              // shared object: the segment's key
  std::uint32_t data_length = 0;     // shared object: the stated data length
};

// Parses one request of `length` bytes. A NUL ends the text; only NULs may follow it. Returns
// kProtocolOk, kRequestTooLong, kRequestMalformed, kRequestSeveral, kRequestNoReference,
// kRequestBadKey or kRequestNoCommandEnd (the fields parsed so far are filled in all cases).
[[nodiscard]] int ParseControlRequest(const char* data, std::size_t length, ControlRequest* out);

// Splits an object list at the characters of `separators`, "\" escaping the next character, and
// skips empty entries: "\:" is a colon inside a name, "\\" a backslash of the name's own.
std::vector<std::string> SplitObjectList(std::string_view list, const char* separators);

// Appends `name` to `*out` with "\" before every backslash and every character of `specials`.
void AppendEscapedObjectName(std::string_view name, std::string_view specials, std::string* out);

// The object names joined with ":", each ":" and "\" inside a name escaped with "\".
std::string BuildObjectList(const std::vector<std::string>& names);

// The separators of a forwarded command line's objects text.
constexpr const char* kObjectsTextSeparators = ";:";
// A forwarded command line's objects text: every non-empty name followed by ";", each ";", ":" and
// "\" inside a name escaped with "\", so that any name comes back whole from SplitObjectList
// (text, kObjectsTextSeparators).
std::string BuildObjectsText(const std::vector<std::string>& names);
// The forwarded command line: 0xFE, the options text, 0xFE, the objects text.
std::string BuildForwardedCommandLine(std::string_view options_text, std::string_view objects_text);
// The shared-memory reference "<%x|%lx|>".
std::string BuildSharedObjectReference(std::int32_t key, std::uint32_t data_length);
// The 15-character time stamp of `when` in local time, as characters 4 to 18 of its ctime text
// ("Dec  7 09:05:01").
std::string FormatRequestTimeStamp(std::time_t when);
// The request "<%d>%.15s:%s", with a terminating NUL when `with_nul`. Returns kProtocolOk, or
// kRequestTooLong (out unchanged) when it would pass kMaxRequestBytes.
[[nodiscard]] int BuildControlRequest(std::int32_t flags, std::string_view time_stamp,
                                      std::string_view payload, bool with_nul, std::string* out);

// How much of the first request the bytes received on a connection hold. A request is one write
// of at most kMaxRequestBytes bytes, needing no end mark; a stream socket may still hand one write
// over in pieces, so the first request is whole at once only by its own marks: its NUL;
// kMaxRequestBytes bytes (what follows is the next request); a shared-memory reference closed by
// its "|>"; a forwarded command line whose objects text ends with the ";" that follows its last
// object; or text that cannot be a request head at all (it is malformed whatever follows). Any
// other text is whole once the client has paused for kRequestQuietMs, or when the stream ends: a
// request must come in one write, and pieces further apart than that are taken from the first
// piece alone.
enum class RequestFraming {
  kIncomplete,      // nothing yet
  kWhole,           // act on it now
  kWholeWhenQuiet,  // whole unless more arrives within the quiet time
};
[[nodiscard]] RequestFraming ControlRequestFraming(std::string_view received);

// How long a request without an end mark waits for more before it is taken as whole.
constexpr int kRequestQuietMs = 200;

// Takes the first request off the front of `*pending` (which holds at least one byte): the text
// before its NUL, or the first kMaxRequestBytes bytes, or all when neither is there. The NULs
// that follow it go with it (a client may pad its write); what remains is the start of the next
// request on the connection.
[[nodiscard]] std::string TakeControlRequest(std::string* pending);

// Appends what waits on `fd` to `*pending` without blocking, while `*pending` holds at most
// kMaxRequestBytes bytes (more than a request may have tells that the first is whole); `*ended` is
// set when the stream has ended. Returns kProtocolOk or kRequestReadFailed.
[[nodiscard]] int ReadRequestPiece(int fd, std::string* pending, bool* ended);

// The outcome of the bytes received so far: kProtocolOk (the first request is whole),
// kRequestNoData (the stream ended with nothing), or -1 when more must be awaited (`*quiet` tells
// whether only the quiet time is left).
[[nodiscard]] int ControlRequestOutcome(const std::string& received, bool ended, bool* quiet);

// Reads the next request of a connection into `*out`, starting from the bytes already received in
// `*pending` (which keeps what follows the request), waiting at most `timeout_ms` for its first
// byte (negative: without limit) and `quiet_ms` for more of a request without an end mark. The
// whole request must have come within `whole_ms` (negative: without limit), however its bytes
// trickle in: a client that keeps sending a byte now and then, never an end mark nor a pause,
// holds the reader no longer than that. Returns kProtocolOk, kRequestNoData (the stream ended, or
// the time ran out, before a byte of it), kRequestIncomplete (`whole_ms` ran out with part of a
// request received) or kRequestReadFailed. A stop asked by signal (`stop`, when given, returns
// true after an interrupted wait) ends the wait as kRequestNoData.
[[nodiscard]] int ReadControlRequest(int fd, int timeout_ms, std::string* pending, std::string* out,
                                     int quiet_ms = kRequestQuietMs, bool (*stop)() = nullptr,
                                     int whole_ms = -1);
