/*
 * Prompts go through two replaceable streams and one yes flag, all held for the whole process and
 * without locking. ConfirmYesNo formats, shows and flushes the question, then leaves the reading
 * to ReadKey.
 */
#include "support/prompts.h"

#include <cstdarg>

namespace {

std::FILE* g_in = nullptr;
std::FILE* g_out = nullptr;
bool g_assume_yes = false;

std::FILE* In() { return g_in != nullptr ? g_in : stdin; }
std::FILE* Out() { return g_out != nullptr ? g_out : stdout; }

constexpr int kQuestionSize = 512;

}  // namespace

PromptStreams SetPromptStreams(PromptStreams streams) {
  // The streams in effect are returned, so a caller gets stdin or stdout here, never null.
  PromptStreams previous{In(), Out()};
  g_in = streams.in;
  g_out = streams.out;
  return previous;
}

std::FILE* PromptOut() { return Out(); }

void SetAssumeYes(bool on) { g_assume_yes = on; }

bool AssumeYes() { return g_assume_yes; }

int ReadKey() {
  std::FILE* in = In();
  int key = std::getc(in);
  // If the key is already LF or EOF, the loop reads nothing more and the next line stays unread.
  int c = key;
  while (c != '\n' && c != EOF) c = std::getc(in);
  return key;
}

int ConfirmYesNo(const char* format, ...) {
  if (g_assume_yes) return 1;
  char question[kQuestionSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(question, sizeof question, format, args);
  va_end(args);
  std::FILE* out = Out();
  // Written as text, so a "%" inside a file name is shown as it is.
  std::fputs(question, out);
  std::fflush(out);
  int key = ReadKey();
  std::fputs("\n", out);
  std::fflush(out);
  return key == 'y' || key == 'Y' ? 1 : 0;
}
