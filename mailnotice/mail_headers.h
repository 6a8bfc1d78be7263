// The header lines of a notice: To, Subject, Cc and Bcc, folded at 72 columns.
#pragma once

#include <cstdint>
#include <string>

#include "mailnotice/mail_names.h"

// Header-writing mask.
constexpr std::uint16_t kHeaderTo = 1;
constexpr std::uint16_t kHeaderSubject = 2;
constexpr std::uint16_t kHeaderCc = 4;
constexpr std::uint16_t kHeaderBcc = 8;
constexpr std::uint16_t kHeaderBlankLine = 0x10;
constexpr std::uint16_t kHeaderCommas = 0x40;
constexpr std::uint16_t kHeaderAll =
    kHeaderTo | kHeaderSubject | kHeaderCc | kHeaderBcc | kHeaderBlankLine | kHeaderCommas;

// The header of one message.
struct MailHeader {
  MailNameList to;
  std::string subject;  // empty: no Subject line
  MailNameList cc;
  MailNameList bcc;
};

// Appends `label` and the names that are not deleted, each after a blank (a comma after every
// name but the last with `commas`); a name that would pass column 72 starts a continuation line of
// four blanks instead, once more than four columns are used. A line end closes the header.
void WriteAddressHeader(const char* label, const MailNameList& names, bool commas,
                        std::string* out);

// Appends the headers that `mask` asks for and that are present, in the order To, Subject, Cc,
// Bcc, then one blank line (with kHeaderBlankLine) when at least one was written. Returns how many
// headers were written.
int WriteHeaders(const MailHeader& header, std::uint16_t mask, std::string* out);
