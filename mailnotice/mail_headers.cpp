/*
 * Appends the header lines of a message to the caller's string. WriteHeaders picks the headers
 * from the mask and from what the message holds, and hands each address list to
 * WriteAddressHeader, which tracks the output column to fold long lists. Both rely on CountNames:
 * a list of deleted names alone gives no header, and the count tells which name goes without a
 * comma.
 */
#include "mailnotice/mail_headers.h"

#include <cstring>

namespace {

constexpr std::size_t kFoldColumn = 72;
constexpr std::size_t kContinuationIndent = 4;

}  // namespace

void WriteAddressHeader(const char* label, const MailNameList& names, bool commas,
                        std::string* out) {
  std::size_t column = std::strlen(label);
  out->append(label);
  std::size_t remaining = static_cast<std::size_t>(CountNames(names));
  for (const MailName& name : names) {
    if ((name.type & kMailDeleted) != 0) continue;
    // The countdown covers names that are not deleted, so a deleted name at the end leaves no
    // stray comma: for "a" and a deleted "b" it starts at 1 and reaches 0 at "a".
    const std::size_t comma = commas && --remaining > 0 ? 1 : 0;
    ++column;  // the blank before the name
    // The comma is measured with its name, so it is not what pushes a fitting line past the limit.
    if (column + name.name.size() + comma > kFoldColumn && column > kContinuationIndent) {
      out->append("\n    ");
      column = kContinuationIndent;
    } else {
      out->push_back(' ');
    }
    out->append(name.name);
    if (comma != 0) out->push_back(',');
    column += name.name.size() + comma;
  }
  out->push_back('\n');
}

int WriteHeaders(const MailHeader& header, std::uint16_t mask, std::string* out) {
  const bool commas = (mask & kHeaderCommas) != 0;
  int written = 0;
  if ((mask & kHeaderTo) != 0 && CountNames(header.to) > 0) {
    WriteAddressHeader("To:", header.to, commas, out);
    ++written;
  }
  if ((mask & kHeaderSubject) != 0 && !header.subject.empty()) {
    out->append("Subject: ").append(header.subject).push_back('\n');
    ++written;
  }
  if ((mask & kHeaderCc) != 0 && CountNames(header.cc) > 0) {
    WriteAddressHeader("Cc:", header.cc, commas, out);
    ++written;
  }
  if ((mask & kHeaderBcc) != 0 && CountNames(header.bcc) > 0) {
    WriteAddressHeader("Bcc:", header.bcc, commas, out);
    ++written;
  }
  if ((mask & kHeaderBlankLine) != 0 && written > 0) out->push_back('\n');
  return written;
}
