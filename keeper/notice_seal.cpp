#include "keeper/notice_seal.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "keeper/mime_message.h"
#include "support/fd_io.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"

namespace {

struct HeaderBlock {
  std::vector<std::pair<std::string, std::string>> headers;  // name, unfolded value
  std::size_t end = 0;    // where the blank line that ends the headers begins
  std::size_t body = 0;   // where the body begins
  bool complete = false;  // a blank line was found
};

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// A notice of ours has a dozen header fields, a few more after its trip through the mail
// system; a header block of many more is not ours (and is not read whole to find that out).
constexpr std::size_t kMaxNoticeFields = 200;

// The top header block of `text`: names as written (case kept), values unfolded and trimmed.
// After `max_fields` fields the reading stops: the block is then not complete.
HeaderBlock ReadHeaders(std::string_view text,
                        std::size_t max_fields = static_cast<std::size_t>(-1)) {
  HeaderBlock block;
  std::size_t at = 0;
  while (at < text.size()) {
    const LineEnd end = FindLineEnd(text, at);
    const std::size_t next = std::min(end.next, text.size());
    const std::string_view line = text.substr(at, end.content_end - at);
    if (line.empty()) {
      block.end = at;
      block.body = next;
      block.complete = true;
      return block;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !block.headers.empty()) {
      block.headers.back().second += std::string(line);
    } else {
      if (block.headers.size() >= max_fields) return block;
      const std::size_t colon = line.find(':');
      block.headers.emplace_back(
          std::string(line.substr(0, colon)),
          colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
    }
    at = next;
  }
  block.end = block.body = text.size();
  return block;
}

// The only value of header `name`; false when it is missing or repeated.
bool OnlyValue(const HeaderBlock& block, const char* name, std::string* value) {
  int count = 0;
  for (const auto& [header, text] : block.headers) {
    if (EqualsNoCase(header, name)) {
      ++count;
      *value = TrimBlanks(text);
    }
  }
  return count == 1;
}

// An HMAC-SHA256 fed in pieces.
class Mac {
 public:
  explicit Mac(std::string_view key) {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = mac_ != nullptr ? EVP_MAC_CTX_new(mac_) : nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    ok_ = ctx_ != nullptr && EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(key.data()),
                                          key.size(), params) == 1;
  }
  ~Mac() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  void Update(std::string_view data) {
    ok_ = ok_ && EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size()) == 1;
  }
  // The digest in hex, "" when something failed.
  std::string Hex() {
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (!ok_ || EVP_MAC_final(ctx_, mac, &length, sizeof mac) != 1) return std::string();
    std::string hex;
    char digits[3];
    for (std::size_t i = 0; i < length; ++i) {
      std::snprintf(digits, sizeof digits, "%02x", mac[i]);
      hex += digits;
    }
    return hex;
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
  bool ok_ = false;
};

// Feeds the body with its line ends made line feeds and those at its end left out, as it reads
// after any transfer; in pieces, so that a notice carrying a large original is not copied.
void UpdateWithBody(Mac* mac, std::string_view body) {
  while (!body.empty() && IsLineEnd(body.back())) body.remove_suffix(1);
  char piece[4096];
  std::size_t used = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r') {
      if (i + 1 < body.size() && body[i + 1] == '\n') continue;
      c = '\n';
    }
    piece[used++] = c;
    if (used == sizeof piece) {
      mac->Update(std::string_view(piece, used));
      used = 0;
    }
  }
  mac->Update(std::string_view(piece, used));
}

// The seal's first word for each kind; the digest covers it, so that a kind cannot be swapped.
const char* KindWord(bool carries_message) { return carries_message ? "v1" : "v1-text"; }

std::string SealValue(bool carries_message, const std::string& date, const std::string& message_id,
                      std::string_view body, std::string_view key) {
  const std::string kind = KindWord(carries_message);
  Mac mac(key);
  mac.Update(kind + "\nDate:" + date + "\nMessage-ID:" + message_id + "\n");
  UpdateWithBody(&mac, body);
  const std::string hex = mac.Hex();
  return hex.empty() ? hex : kind + " " + hex;
}

bool SameSeal(const std::string& want, const std::string& seal) {
  return !want.empty() && want.size() == seal.size() &&
         CRYPTO_memcmp(want.data(), seal.data(), want.size()) == 0;
}

int CheckKeyFile(int fd, std::string* key) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EPERM;
  if (st.st_size != static_cast<off_t>(kNoticeKeyLength)) return EINVAL;
  key->assign(kNoticeKeyLength, '\0');
  if (ReadFull(fd, key->data(), key->size()) != static_cast<long>(key->size())) return EIO;
  return 0;
}

}  // namespace

int LoadNoticeKey(const std::string& path, std::string* key) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid() && errno == ENOENT) {
    std::string fresh(kNoticeKeyLength, '\0');
    if (getrandom(fresh.data(), fresh.size(), 0) != static_cast<ssize_t>(fresh.size())) {
      return errno != 0 ? errno : EIO;
    }
    UniqueFd made(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.Valid()) {
      const bool written = WriteAll(made.Get(), fresh.data(), fresh.size()) == 0 &&
                           fsync(made.Get()) == 0 && made.Close() == 0;
      if (!written) {
        (void)unlink(path.c_str());
        return EIO;
      }
    } else if (errno != EEXIST) {
      return errno;
    }
    // Made now, or by another run at the same moment: read what is there.
    fd.Reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd.Valid()) return errno;
  return CheckKeyFile(fd.Get(), key);
}

void SealNoticeInPlace(std::string* text, std::string_view key, bool carries_message) {
  const std::string_view view = *text;
  const HeaderBlock block = ReadHeaders(view);
  std::string date, message_id;
  (void)OnlyValue(block, "Date", &date);
  (void)OnlyValue(block, "Message-ID", &message_id);
  const std::string seal =
      SealValue(carries_message, date, message_id, view.substr(block.body), key);
  text->insert(block.end, std::string(kSealHeader) + ": " + seal + "\n");
}

std::string SealNotice(std::string_view text, std::string_view key, bool carries_message) {
  std::string out;
  out.reserve(text.size() + kSealLineRoom);
  out.assign(text);
  SealNoticeInPlace(&out, key, carries_message);
  return out;
}

bool HasSealHeader(std::string_view text) {
  const HeaderBlock block = ReadHeaders(text, kMaxNoticeFields);
  for (const auto& header : block.headers) {
    if (EqualsNoCase(header.first, kSealHeader)) return true;
  }
  return false;
}

SealKind SealOf(std::string_view text, std::string_view key) {
  if (key.size() != kNoticeKeyLength) return SealKind::kNone;
  const HeaderBlock block = ReadHeaders(text, kMaxNoticeFields);
  std::string seal, date, message_id;
  if (!block.complete || !OnlyValue(block, kSealHeader, &seal) ||
      !OnlyValue(block, "Date", &date) || !OnlyValue(block, "Message-ID", &message_id)) {
    return SealKind::kNone;
  }
  const bool carries_message = seal.compare(0, seal.find(' '), KindWord(true)) == 0;
  const std::string want =
      SealValue(carries_message, date, message_id, text.substr(block.body), key);
  if (!SameSeal(want, seal)) return SealKind::kNone;
  return carries_message ? SealKind::kCarriesMessage : SealKind::kOwnText;
}

std::string NoticeDate() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[64];
  // RFC 5322 wants English names whatever the locale: they are spelled out here.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long offset = local.tm_gmtoff / 60;
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  return text;
}

std::string NewMessageId(const std::string& host) {
  unsigned char random[12];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (unsigned char& b : random) b = static_cast<unsigned char>(std::rand());
  }
  std::string id = "<" + std::to_string(static_cast<long long>(std::time(nullptr))) + ".";
  char digits[3];
  for (const unsigned char b : random) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    id += digits;
  }
  // The host name comes from the command line: only what a domain may hold goes into the header.
  std::string domain;
  for (const char c : host) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') domain.push_back(c);
  }
  id += ".tezkeeper@" + (domain.empty() ? std::string("localhost") : domain) + ">";
  return id;
}
