/*
 * Writes the prompts, messages and start-up box to the stream that PromptOut gives, and takes
 * answers through ReadKey. Assume-yes turns off each wait for a key. Output is flushed before a
 * key is read, so that the user sees what is being asked.
 */
#include "upkeep/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/prompts.h"

namespace {

constexpr int kBoxInnerWidth = 55;

void PrintBoxLine(std::FILE* out, const std::string& text) {
  // Cutting to 55 first keeps the unsigned subtractions from wrapping. An odd space goes to the
  // right: 24 characters get 15 spaces before and 16 after.
  std::string line = text.substr(0, kBoxInnerWidth);
  const std::size_t left = (kBoxInnerWidth - line.size()) / 2;
  const std::size_t right = kBoxInnerWidth - line.size() - left;
  std::fprintf(out, "|%s%s%s|\r\n", std::string(left, ' ').c_str(), line.c_str(),
               std::string(right, ' ').c_str());
}

}  // namespace

int AskChoice(int default_letter, const char* format, ...) {
  if (AssumeYes()) return default_letter;
  char question[512];
  va_list args;
  va_start(args, format);
  // A longer question is cut to 511 characters and the closing null.
  std::vsnprintf(question, sizeof question, format, args);
  va_end(args);
  std::FILE* out = PromptOut();
  // Written with fputs because the finished text may hold a percent sign, as in "Install 50%?".
  std::fputs(question, out);
  std::fflush(out);
  const int key = ReadKey();
  std::fputs("\n", out);
  std::fflush(out);
  return key;
}

void ShowMessageAndWait(const char* text, int wait) {
  std::FILE* out = PromptOut();
  std::fprintf(out, "\n%s\n", text != nullptr ? text : "");
  if (wait != 0 && !AssumeYes()) {
    std::fputs("Press any key to continue\n", out);
    std::fflush(out);
    (void)ReadKey();
  }
  std::fflush(out);
}

// The compiler fills these in, so they tell when this source was last compiled.
std::string BuildDateAndTime() { return std::string(__DATE__) + " at " + __TIME__; }

void PrintBannerBox(const char* role, const char* version) {
  std::FILE* out = PromptOut();
  const std::string border = "+" + std::string(kBoxInnerWidth, '-') + "+";
  std::fprintf(out, "\n%s\r\n", border.c_str());
  PrintBoxLine(out, "Vexilor for Linux");
  PrintBoxLine(out, role != nullptr ? role : "");
  PrintBoxLine(out, version != nullptr ? version : "");
  PrintBoxLine(out, "(Built on " + BuildDateAndTime() + ")");
  std::fprintf(out, "%s\r\n", border.c_str());
  std::fflush(out);
}

void PrintUsageAndWait(const char* usage, int help) {
  std::FILE* out = PromptOut();
  std::fputs(usage != nullptr ? usage : "", out);
  // A `help` of 1 still waits; 2 or 3 does not.
  if ((help & 2) == 0 && !AssumeYes()) {
    std::fputs("Press Enter to finish...\n", out);
    std::fflush(out);
    (void)ReadKey();
  }
  std::fflush(out);
}

char* LowerCaseInPlace(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    // Plain ranges instead of tolower keep the result independent of the locale; bytes above 127
    // stay as they are.
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return text;
}

char* UpperCaseInPlace(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}
