#include "keeper/tnef_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

// The library's headers define BYTE, WORD and DWORD as macros: they stay in this file.
extern "C" {
#include <ytnef.h>
}

namespace {

constexpr std::uint32_t kTnefSignature = 0x223E9F78;
// A signature, a key, and then attributes: a level byte, an id and a length (32-bit,
// little-endian), the data, and a 16-bit checksum.
constexpr std::size_t kStreamHead = 6;
constexpr std::size_t kAttributeHead = 9;
constexpr std::size_t kAttributeTail = 2;
// The attribute that begins an attachment (its rendering data): the library makes a new one for
// each, whatever its level.
constexpr std::uint32_t kAttachRenderData = 0x00069002;

std::uint32_t Little32(std::string_view data, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

// Calls `attribute` with the id of every attribute of the stream that lies wholly inside it, in
// order; false when one does not.
template <typename Attribute>
bool WalkAttributes(std::string_view data, const Attribute& attribute) {
  std::size_t p = kStreamHead;
  while (p < data.size()) {
    if (data.size() - p < kAttributeHead) return false;
    const std::uint32_t id = Little32(data, p + 1);
    const std::uint32_t length = Little32(data, p + 5);
    p += kAttributeHead;
    if (length > data.size() - p || data.size() - p - length < kAttributeTail) return false;
    attribute(id);
    p += length + kAttributeTail;
  }
  return true;
}

class ParsedTnef {
 public:
  ParsedTnef() { TNEFInitialize(&tnef_); }
  ~ParsedTnef() { TNEFFree(&tnef_); }
  ParsedTnef(const ParsedTnef&) = delete;
  ParsedTnef& operator=(const ParsedTnef&) = delete;
  TNEFStruct* get() { return &tnef_; }

 private:
  TNEFStruct tnef_;
};

// The library reports what it dislikes in a stream with printf: standard output (the mail
// agent's log of the filter's output) never gets that text from hostile input.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null_fd >= 0) (void)dup2(null_fd, STDOUT_FILENO);
    if (null_fd >= 0) close(null_fd);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      (void)dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

std::string_view ViewOf(const variableLength& value) {
  if (value.data == nullptr || value.size <= 0) return {};
  return {reinterpret_cast<const char*>(value.data), static_cast<std::size_t>(value.size)};
}

// An attachment's name: its long name when it has one, else its short title, without the NUL
// the stream may carry.
std::string_view NameOf(Attachment* attachment) {
  std::string_view name;
  if (variableLength* long_name =
          MAPIFindProperty(&attachment->MAPI, PROP_TAG(PT_STRING8, PR_ATTACH_LONG_FILENAME));
      long_name != MAPI_UNDEFINED && long_name != nullptr) {
    name = ViewOf(*long_name);
  }
  if (name.empty()) name = ViewOf(attachment->Title);
  const std::size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

}  // namespace

bool HasTnefSignature(std::string_view data) {
  return data.size() >= 4 && Little32(data, 0) == kTnefSignature;
}

std::size_t TnefAttachmentCount(std::string_view data) {
  if (!HasTnefSignature(data) || data.size() < kStreamHead) return 0;
  std::size_t count = 0;
  (void)WalkAttributes(data, [&count](std::uint32_t id) {
    if (id == kAttachRenderData) ++count;
  });
  return count;
}

bool ReadTnefAttachments(
    std::string_view data,
    const std::function<bool(std::string_view name, std::string_view bytes)>& found,
    const std::function<void()>& parsed) {
  // The library allocates what a length says before it reads, so no length it sees may be
  // larger than what is there.
  if (!HasTnefSignature(data) || data.size() < kStreamHead ||
      !WalkAttributes(data, [](std::uint32_t) {})) {
    return false;
  }
  ParsedTnef tnef;
  tnef.get()->Debug = 0;
  {
    QuietStandardOutput quiet;
    // The library only reads the memory it is given (its reader copies out of it).
    BYTE* memory = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
    if (TNEFParseMemory(memory, static_cast<long>(data.size()), tnef.get()) < 0) return false;
  }
  if (parsed) parsed();
  if (!ViewOf(tnef.get()->body).empty() && !found("", ViewOf(tnef.get()->body))) return true;
  for (Attachment* a = tnef.get()->starting_attach.next; a != nullptr; a = a->next) {
    const std::string_view name = NameOf(a);
    if (!ViewOf(a->FileData).empty() && !found(name, ViewOf(a->FileData))) return true;
    // An attached message or object rides in a property of its own.
    for (const unsigned type : {PT_OBJECT, PT_BINARY}) {
      variableLength* object = MAPIFindProperty(&a->MAPI, PROP_TAG(type, PR_ATTACH_DATA_OBJ));
      if (object == MAPI_UNDEFINED || object == nullptr || ViewOf(*object).empty()) continue;
      if (!found(name, ViewOf(*object))) return true;
    }
  }
  return true;
}
