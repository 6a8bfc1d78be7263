// Recipient lists of the notice sender: words of an address text, joining, sorting without
// duplicates, and the recipients that must never reach the mailer's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Recipient types, and the flag of a name that is neither counted nor passed on.
constexpr std::uint16_t kMailTo = 1;
constexpr std::uint16_t kMailCc = 4;
constexpr std::uint16_t kMailBcc = 8;
constexpr std::uint16_t kMailDeleted = 0x20;
// JoinNames mask bit: a comma between names.
constexpr std::uint16_t kMailCommas = 0x40;

struct MailName {
  std::uint16_t type = kMailTo;
  std::string name;
};
using MailNameList = std::vector<MailName>;

// The next word of `text` from `*pos`: blanks, TABs and commas are skipped, and so is a comment in
// round brackets (nested brackets counted); a word beginning with '<' runs up to and including the
// next '>', any other word ends before a blank, TAB, comma or '('. False when no word is left.
bool YankWord(const std::string& text, std::size_t* pos, std::string* word);

// One name of type `type` per word of `text`.
MailNameList ExtractNames(const std::string& text, std::uint16_t type);

// The names of `list` whose type matches `mask` (any type for a mask without type bits), separated
// by a blank, or by a comma and a blank with kMailCommas.
std::string JoinNames(const MailNameList& list, std::uint16_t mask);

// The names that are not deleted.
int CountNames(const MailNameList& list);

// Sorts by name without regard to case (keeping the order of equal names) and removes every name
// equal, without regard to case, to the one before it.
void ElideNames(MailNameList* list);

// Removes the names that begin with '-': on the mailer's command line they would be options (a
// set-user-id mailer would take them from whoever wrote the profile). Each removal is reported on
// standard error. Returns how many were removed.
int DropOptionNames(MailNameList* list);
