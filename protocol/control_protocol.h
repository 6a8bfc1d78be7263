// The control protocol of the service: the request a client writes to the control socket, the
// reply messages the service writes back, and the shared-memory object that carries data in both
// directions.
//
// A request is one text of at most 2048 bytes: "<" flags ">", a 15-character time stamp, ":" and
// the payload (a ":"-separated object list with "\" escapes, a forwarded command line between 0xFE
// bytes, or a shared-memory reference "<key|length|>"). A reply message is a 2-byte status word
// (result class or question, and flags), optional lengths, and a text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Result codes of this module (0 is success).
enum ProtocolCode : int {
  kProtocolOk = 0,
  kRequestMalformed = 1,           // no "<flags>", time stamp and ":" before the payload
  kRequestTooLong = 2,             // more than kMaxRequestBytes
  kRequestSeveral = 3,             // a second request follows the first in the same text
  kRequestNoReference = 4,         // a shared-memory payload that is not "<key|length|>"
  kRequestBadKey = 5,              // a shared-memory key of 0 or -1
  kRequestNoCommandEnd = 6,        // a forwarded command line without its second 0xFE byte
  kRequestNoData = 7,              // the client sent nothing (closed, or the wait ran out)
  kRequestReadFailed = 8,          // reading the connection failed
  kRequestIncomplete = 9,          // the stream ended, or the wait ran out, inside a request
  kReplyEnded = 10,                // the stream ended before a status word
  kReplyTruncated = 11,            // the stream ended inside a message
  kReplyMalformed = 12,            // unknown status byte or flags
  kReplyTooLong = 13,              // a text longer than the reader accepts
  kReplyReadFailed = 14,           // reading the connection failed
  kSharedObjectMissing = 20,       // no segment under the key
  kSharedObjectForeign = 21,       // the segment belongs to someone else
  kSharedObjectTooSmall = 22,      // the segment is smaller than the length it should hold
  kSharedObjectAttachFailed = 23,  // the segment cannot be looked at or attached
  kSharedObjectExists = 24,        // a segment already exists under the key (creation is exclusive)
  kSharedObjectCreateFailed = 25,  // the segment cannot be created or handed to its owner
  kSharedObjectRemoveFailed = 26,  // the segment cannot be detached or removed
  kSharedObjectSourceFailed =
      27,  // the data to publish cannot be read, or the copy cannot be written
  // The object is longer than the taker accepts.
  kSharedObjectTooLarge = 28,
};

// A short English text for a code, ending in "\n"; the error texts a reply carries.
const char* ProtocolCodeText(int code);

// ---- Requests ----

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

// How much of a request the bytes received so far hold. A client may write its request in
// pieces, and a stream socket may deliver one write in pieces too, so a request is acted on only
// once it is whole by the protocol's own marks: its NUL; kMaxRequestBytes bytes; a shared-memory
// reference closed by its "|>"; or text that cannot be a request head at all (it is malformed
// whatever follows). An object list or a forwarded command line without a NUL has no end mark:
// it is taken as whole once its head and the start of its payload are there and the client has
// paused (kRequestQuietMs), or when the stream ends.
enum class RequestFraming {
  kIncomplete,      // more must arrive
  kWhole,           // act on it now
  kWholeWhenQuiet,  // whole unless more arrives within the quiet time
};
[[nodiscard]] RequestFraming ControlRequestFraming(std::string_view received);

// How long a request without an end mark waits for more before it is taken as whole.
constexpr int kRequestQuietMs = 200;

// Appends what waits on `fd` to `*pending` without blocking, up to kMaxRequestBytes + 1 bytes in
// all (one more than a request may have tells a request that is too long); `*ended` is set when
// the stream has ended. Returns kProtocolOk or kRequestReadFailed.
[[nodiscard]] int ReadRequestPiece(int fd, std::string* pending, bool* ended);

// The outcome of a request received so far: kProtocolOk (whole), kRequestTooLong, or, with the
// stream ended, kRequestNoData (nothing came) or kRequestIncomplete; -1 when more must be
// awaited (`*quiet` tells whether only the quiet time is left).
[[nodiscard]] int ControlRequestOutcome(const std::string& received, bool ended, bool* quiet);

// Reads one request from a connection, gathering its pieces until it is whole (see
// RequestFraming), at most `timeout_ms` in all (negative: without limit). Returns kProtocolOk,
// kRequestNoData (nothing arrived), kRequestIncomplete (the stream ended or the time ran out
// inside a request), kRequestReadFailed or kRequestTooLong (more than kMaxRequestBytes arrived).
[[nodiscard]] int ReadControlRequest(int fd, int timeout_ms, std::string* out,
                                     int quiet_ms = kRequestQuietMs);

// ---- Replies ----

// Bits of a status word's flags byte.
constexpr std::uint8_t kReplyHasText = 0x01;
constexpr std::uint8_t kReplyHasCuredLength = 0x02;
constexpr std::uint8_t kReplyQuestion = '?';
// The class of a request that was not run; the reply's text says why.
constexpr int kReplyClassNotRun = 1;
// The longest text ReadReplyMessage accepts by default.
constexpr std::uint32_t kMaxReplyText = 64u * 1024 * 1024;

// One reply message.
struct ControlReply {
  std::uint8_t status = '0';  // "0" + result class, or "?" for a question
  std::uint8_t flags = kReplyHasText;
  std::uint32_t cured_length = 0;  // with kReplyHasCuredLength
  std::string text;                // with kReplyHasText
};

// The bytes of one message: the status word (host order), the lengths its flags announce, the text.
std::string BuildReplyMessage(const ControlReply& reply);
// The final message of a request: class 0 to 8, the cured length when `with_cured_length`.
std::string BuildFinalReply(int result_class, bool with_cured_length, std::uint32_t cured_length,
                            std::string_view text);
// A question; the client answers with one byte.
std::string BuildQuestionReply(std::string_view text);
// The final message of a request that was not run: class 1 and the text saying why.
std::string BuildNotRunReply(std::string_view text);

// Parses one message from the front of `data`. Returns kProtocolOk with `*consumed` set,
// kReplyTruncated when more bytes are needed, kReplyMalformed or kReplyTooLong.
[[nodiscard]] int ParseReplyMessage(const char* data, std::size_t length, std::uint32_t max_text,
                                    ControlReply* out, std::size_t* consumed);
// Reads one message from a connection. Returns kProtocolOk, kReplyEnded (no byte before the end),
// kReplyTruncated, kReplyMalformed, kReplyTooLong or kReplyReadFailed.
[[nodiscard]] int ReadReplyMessage(int fd, std::uint32_t max_text, ControlReply* out);

// ---- Shared-memory objects ----

#pragma pack(push, 1)
struct SharedObjectHeader {
  std::uint8_t unused[16];
  std::uint32_t data_length;
  std::int32_t key;
  std::uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(SharedObjectHeader) == 28);
static_assert(offsetof(SharedObjectHeader, data_length) == 16);
static_assert(offsetof(SharedObjectHeader, key) == 20);

constexpr std::size_t kSharedObjectDataOffset = 28;
// The room kept after the data for the version text.
constexpr std::uint32_t kVersionTextRoom = 256;

// The size of a segment that carries `header_length` bytes after its header: (length + 32) rounded
// up to a multiple of 4096.
std::uint64_t SharedObjectSegmentSize(std::uint32_t header_length);

// Who gets a published segment: its owner and group, when the creator hands it on.
struct SharedObjectOwner {
  uid_t uid;
  gid_t gid;
};

// Creates a new segment under `key` (exclusively, mode 0600) holding the header and `data`. With a
// `trailer` (the version text), kVersionTextRoom bytes follow the data and hold it with its NUL
// (cut to fit), and the header's length counts them. With `give_to`, the segment then belongs to
// that user. Returns kProtocolOk, kRequestBadKey, kSharedObjectExists, kSharedObjectCreateFailed
// or kSharedObjectTooSmall (data longer than a segment may be); on failure no segment is left.
[[nodiscard]] int SharedObjectPublish(std::int32_t key, std::string_view data,
                                      std::string_view trailer, const SharedObjectOwner* give_to);
// The same with the data read from `fd` (`length` bytes from its current position);
// kSharedObjectSourceFailed when they cannot all be read.
[[nodiscard]] int SharedObjectPublishFromFd(std::int32_t key, int fd, std::uint32_t length,
                                            std::string_view trailer,
                                            const SharedObjectOwner* give_to);

// No limit on the length a taker accepts.
constexpr std::uint64_t kAnySharedObjectLength = ~std::uint64_t{0};

// Takes the data of the segment under `key`: the segment must belong to `owner` (owner and
// creator, or creator root) and really be large enough for `stated_length` and for the length its
// header gives, which is the length taken. A stated or header length above `max_length` is
// refused before anything is copied. With `remove`, a segment of that owner is removed, also
// when it was refused. Returns kProtocolOk, kRequestBadKey, kSharedObjectMissing,
// kSharedObjectForeign, kSharedObjectTooSmall, kSharedObjectTooLarge, kSharedObjectAttachFailed
// or kSharedObjectRemoveFailed (the data was taken).
[[nodiscard]] int SharedObjectTake(std::int32_t key, std::uint32_t stated_length, uid_t owner,
                                   bool remove, std::string* data,
                                   std::uint64_t max_length = kAnySharedObjectLength);
// The same, writing the data to `fd`; `*length` gets its length. kSharedObjectSourceFailed when
// the write fails.
[[nodiscard]] int SharedObjectTakeToFd(std::int32_t key, std::uint32_t stated_length, uid_t owner,
                                       bool remove, int fd, std::uint32_t* length,
                                       std::uint64_t max_length = kAnySharedObjectLength);
