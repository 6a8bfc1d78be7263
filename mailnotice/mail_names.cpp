/*
 * Splits address text into typed names and works on the resulting lists. ExtractNames calls
 * YankWord until it reports no more words, with the position carried from call to call. The list
 * functions then join, count, sort or filter what was found; names are compared without regard to
 * case, and the deleted flag matters to CountNames alone.
 */
#include "mailnotice/mail_names.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

bool YankWord(const std::string& text, std::size_t* pos, std::string* word) {
  std::size_t i = *pos;
  // Loops because blanks and comments may alternate before a word. An unclosed comment runs to the
  // end of the text, so no word is left after it.
  for (;;) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    if (i >= text.size() || text[i] != '(') break;
    int nesting = 0;
    for (; i < text.size(); ++i) {
      if (text[i] == '(') ++nesting;
      if (text[i] == ')' && --nesting == 0) {
        ++i;
        break;
      }
    }
  }
  if (i >= text.size()) {
    *pos = i;
    return false;
  }
  // Here the character is neither a separator nor '(', so the word has at least one character and
  // a caller's loop always moves on.
  const std::size_t start = i;
  if (text[i] == '<') {
    // Without a closing '>' the word takes the rest of the text, blanks included.
    const std::size_t close = text.find('>', i);
    i = close == std::string::npos ? text.size() : close + 1;
  } else {
    while (i < text.size() && !IsSeparator(text[i]) && text[i] != '(') ++i;
  }
  word->assign(text, start, i - start);
  *pos = i;
  return true;
}

MailNameList ExtractNames(const std::string& text, std::uint16_t type) {
  MailNameList list;
  std::size_t pos = 0;
  std::string word;
  while (YankWord(text, &pos, &word)) list.push_back(MailName{.type = type, .name = word});
  return list;
}

std::string JoinNames(const MailNameList& list, std::uint16_t mask) {
  const std::uint16_t types = mask & (kMailTo | kMailCc | kMailBcc);
  const char* separator = (mask & kMailCommas) != 0 ? ", " : " ";
  std::string joined;
  for (const MailName& name : list) {
    if (types != 0 && (name.type & types) == 0) continue;
    if (!joined.empty()) joined += separator;
    joined += name.name;
  }
  return joined;
}

int CountNames(const MailNameList& list) {
  return static_cast<int>(std::count_if(list.begin(), list.end(), [](const MailName& name) {
    return (name.type & kMailDeleted) == 0;
  }));
}

void ElideNames(MailNameList* list) {
  // The sort must be stable: std::unique keeps the first of a run of equal names, which is then
  // the one that came first in the list, with its type.
  std::stable_sort(list->begin(), list->end(), [](const MailName& a, const MailName& b) {
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  auto last = std::unique(list->begin(), list->end(), [](const MailName& a, const MailName& b) {
    return strcasecmp(a.name.c_str(), b.name.c_str()) == 0;
  });
  list->erase(last, list->end());
}

int DropOptionNames(MailNameList* list) {
  int dropped = 0;
  std::erase_if(*list, [&dropped](const MailName& name) {
    // An empty name has no first character to look at and stays in the list.
    if (name.name.empty() || name.name[0] != '-') return false;
    std::fprintf(stderr, "\"%s\": not a recipient (begins with '-'), left out\n",
                 name.name.c_str());
    ++dropped;
    return true;
  });
  return dropped;
}
