// The seal that marks the filter's own notices: a header whose value is a keyed digest
// (HMAC-SHA256) of the notice's Date, Message-ID and body under a key only the filter's user can
// read. A sender cannot make it, so mail from any name or with any boundary is checked as mail.
#pragma once

#include <string>
#include <string_view>

constexpr const char* kSealHeader = "X-TezKeeper-Seal";
constexpr std::size_t kNoticeKeyLength = 32;

// Reads the key at `path`, making it first (exclusively, mode 0600, random bytes) when there is
// none. The file must be a regular file of this user that no one else may read or write. Returns
// 0 with `*key` filled, or an errno (EPERM for a file that is not private, EINVAL for a bad size).
[[nodiscard]] int LoadNoticeKey(const std::string& path, std::string* key);

// `text` (a whole notice: headers, blank line, body) with the seal header added as its last
// header line. The text must carry exactly one Date and one Message-ID header.
std::string SealNotice(std::string_view text, std::string_view key);

// True when the headers of `text` carry exactly one seal header, one Date and one Message-ID, and
// the seal matches them and the body under `key`; never for a header block of more than 200 fields
// (no notice of ours has so many).
bool IsSealedNotice(std::string_view text, std::string_view key);
// True when the headers of `text` carry a seal header among their first 200 fields (no key
// needed).
bool HasSealHeader(std::string_view text);

// A Date header value for now and a new Message-ID value (angle brackets included) on `host`.
std::string NoticeDate();
std::string NewMessageId(const std::string& host);
