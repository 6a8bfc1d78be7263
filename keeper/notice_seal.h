// The seal that marks the filter's own notices: a header whose value is a keyed digest
// (HMAC-SHA256) of the notice's kind, Date, Message-ID and body under a key only the filter's user
// can read. A sender cannot make it, so mail from any name or with any boundary is checked as mail.
// The kind tells a notice that carries a message (the administrator's, with the original) from one
// that carries only the filter's own text: the sender's notice goes to outside senders and quotes
// the part names they chose, so that one, sent back in, is checked like mail (though never answered
// with another notice); only a notice carrying a message comes back whole.
#pragma once

#include <string>
#include <string_view>

constexpr const char* kSealHeader = "X-TezKeeper-Seal";
constexpr std::size_t kNoticeKeyLength = 32;

// Reads the key at `path`, making it first (exclusively, mode 0600, random bytes) when there is
// none. The file must be a regular file of this user that no one else may read or write. Returns
// 0 with `*key` filled, or an errno (EPERM for a file that is not private, EINVAL for a bad size).
[[nodiscard]] int LoadNoticeKey(const std::string& path, std::string* key);

// What a seal says of a message.
enum class SealKind {
  kNone,            // not one of our notices
  kOwnText,         // our notice that carries only our own text
  kCarriesMessage,  // our notice that carries a message
};

// `text` (a whole notice: headers, blank line, body) with the seal header of its kind added as its
// last header line. The text must carry exactly one Date and one Message-ID header.
std::string SealNotice(std::string_view text, std::string_view key, bool carries_message);
// The same in `text` itself: with kSealLineRoom bytes of capacity to spare, a large notice is
// not copied.
void SealNoticeInPlace(std::string* text, std::string_view key, bool carries_message);
// More than the seal header line takes.
constexpr std::size_t kSealLineRoom = 256;

// The kind of notice `text` is sealed as: kNone unless its headers carry exactly one seal header,
// one Date and one Message-ID, and the seal matches them and the body under `key`; kNone for a
// header block of more than 200 fields (no notice of ours has so many).
SealKind SealOf(std::string_view text, std::string_view key);
// True when the headers of `text` carry a seal header among their first 200 fields (no key
// needed).
bool HasSealHeader(std::string_view text);

// A Date header value for now and a new Message-ID value (angle brackets included) on `host`.
std::string NoticeDate();
std::string NewMessageId(const std::string& host);
