/*
 * Asks the user questions and turns the replies into answer codes, at the console or, in daemon
 * mode, through the client's socket. AskUser is the common path: it builds the prompt, gets one
 * key from either side and maps it with AnswerOfKey. On the socket a question is sent as one
 * framed message and the reply is a single byte. ConfirmScanRun uses this to have risky settings
 * confirmed before a scan, and the state's NoQuestions makes such questions answer themselves.
 */
#include "reporting/questions.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "reporting/report.h"
#include "reporting/scan_state.h"
#include "support/fd_io.h"
#include "support/file_copy.h"
#include "support/location.h"
#include "support/profile.h"
#include "support/prompts.h"

namespace {

constexpr std::size_t kPromptSize = 512;

// Only the low four bits of InfectedAction select the action, so 0x21 asks just as 1 does. Without
// a current location nobody is asked.
bool LocationAsks() {
  const ScanLocation* location = CurrentScanState().CurrentLocation;
  return location != nullptr && (location->InfectedAction & 0x0F) == 1;
}

void PrintLineFeed() {
  std::fputs("\n", PromptOut());
  std::fflush(PromptOut());
}

}  // namespace

// Enter counts as Ok, which lets it close a plain message; the end of the input counts as Cancel,
// so a closed console never agrees to anything.
int AnswerOfKey(int key) {
  switch (key) {
    case 'Y':
    case 'y':
      return kAskYes;
    case 'N':
    case 'n':
      return kAskNo;
    case 'O':
    case 'o':
    case '\n':
      return kAskOk;
    case 'C':
    case 'c':
    case EOF:
      return kAskCancel;
    default:
      return kAskOther;
  }
}

// Gives one of the kAsk answers. A non-zero `automatic` agrees at once: Yes to a yes/no question,
// Ok to the other kinds.
int AskUser(const char* text, int kind, int automatic) {
  if (text == nullptr) text = "";
  const bool daemon = CurrentScanState().DaemonMode != 0;
  int answer;
  if (automatic != 0) {
    // Nothing is shown: the question and its answer pass without the user.
    answer = kind == kAskKindYesNo ? kAskYes : kAskOk;
  } else {
    char prompt[kPromptSize];
    const char* tail = "";
    if (kind == kAskKindMessage) tail = "\nPress <Enter> to continue";
    if (kind == kAskKindOkCancel) tail = " - Ok/Cancel ";
    if (kind == kAskKindYesNo) tail = " - Yes/No ";
    int length = std::snprintf(prompt, sizeof prompt, "\n%s%s", text, tail);
    if (length < 0) length = 0;
    // snprintf gives the uncut length; it is brought down to the 511 characters in the buffer,
    // since the client is sent exactly `length` bytes.
    if (static_cast<std::size_t>(length) >= sizeof prompt) length = sizeof prompt - 1;
    int key;
    if (!daemon) {
      std::fputs(prompt, PromptOut());
      std::fflush(PromptOut());
      key = ReadKey();
    } else {
      // A daemon asks its client only while the current location's action is to ask; otherwise,
      // and when the client cannot be reached, the answer is Cancel.
      if (!LocationAsks()) return kAskCancel;
      key = AskClient(CurrentScanState().ClientSocket, prompt, static_cast<std::size_t>(length));
      if (key < 0) return kAskCancel;
    }
    answer = AnswerOfKey(key);
  }
  if (!daemon) PrintLineFeed();
  return answer;
}

// Returns 1 without printing when questions are off. Otherwise only y or Y gives 1; Enter and the
// end of input give 0.
int AskYesNo(const char* format, ...) {
  if (CurrentScanState().NoQuestions != 0) return 1;
  char question[kPromptSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(question, sizeof question, format, args);
  va_end(args);
  std::fputs(question, PromptOut());
  std::fflush(PromptOut());
  int key = ReadKey();
  PrintLineFeed();
  return key == 'y' || key == 'Y' ? 1 : 0;
}

// Returns 1 in every case, also when nothing is printed because the text is null or the program
// runs as a daemon.
int ConsolePrint(const char* text) {
  if (text == nullptr || CurrentScanState().DaemonMode != 0) return 1;
  // One write for the whole text: the console is unbuffered, and a write a character would cost a
  // system call each (the progress line is printed for every object).
  std::string shown(text);
  std::replace(shown.begin(), shown.end(), '\t', ' ');
  std::FILE* out = PromptOut();
  std::fwrite(shown.data(), 1, shown.size(), out);
  std::fflush(out);
  return 1;
}

// The message is a 2-byte status word, a 4-byte length and the text without a NUL, numbers in the
// machine's byte order: a 3-character text makes 9 bytes. Returns 0 when all of it was written,
// otherwise -1.
int SendClientQuestion(int fd, const char* text, std::size_t length) {
  if (fd < 0 || (text == nullptr && length != 0) || length > 0x7FFFFFFF) return -1;
  std::uint16_t word = kQuestionStatusWord;
  std::uint32_t length32 = static_cast<std::uint32_t>(length);
  std::string message(sizeof word + sizeof length32 + length, '\0');
  std::memcpy(&message[0], &word, sizeof word);
  std::memcpy(&message[sizeof word], &length32, sizeof length32);
  if (length != 0) std::memcpy(&message[sizeof word + sizeof length32], text, length);
  // A client that went away must not end the worker with SIGPIPE: sockets are written with
  // MSG_NOSIGNAL, anything else (a pipe) with plain writes.
  const char* at = message.data();
  std::size_t left = message.size();
  // send may accept only part of the message, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = send(fd, at, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // `at` and `left` are handed on as they stand, so plain writing starts at the first unsent
    // byte.
    if (n < 0 && errno == ENOTSOCK) return WriteAll(fd, at, left) != 0 ? -1 : 0;
    if (n <= 0) return -1;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Waits for one byte and gives it as 0 to 255, so that even 0xFF stays distinct from the -1 for a
// closed or failed connection.
int ReadClientAnswer(int fd) {
  if (fd < 0) return -1;
  unsigned char byte;
  for (;;) {
    ssize_t n = read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int AskClient(int fd, const char* text, std::size_t length) {
  if (SendClientQuestion(fd, text, length) != 0) return -1;
  return ReadClientAnswer(fd);
}

namespace {

// A location counts only when it has at least one selected object, so settings of unused locations
// raise no question.
bool SomeSelectedLocation(const Profile& profile, bool (*test)(const ScanLocation&)) {
  for (const ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    if (CountLocationObjects(g, kObjectSelected) > 0 && test(*g)) return true;
  }
  return false;
}

}  // namespace

// Returns true when the scan may start. Each question needs both its bit in MessageBits and a
// selected location it applies to; any answer but Yes, Cancel included, stops the run, and after a
// refusal the second question is not asked.
bool ConfirmScanRun(const Profile& profile) {
  constexpr int kInfectedActionDelete = 3;
  const int automatic = CurrentScanState().NoQuestions;
  if ((profile.MessageBits & kRedundantMessage) != 0 &&
      SomeSelectedLocation(profile, [](const ScanLocation& g) { return g.RedundantScan != 0; }) &&
      AskUser("Redundant scan option slow down scan process\n several times, increases false "
              "alarm probability.\nFor details see user Guide.\nStart scan process?",
              kAskKindYesNo, automatic) != kAskYes) {
    return false;
  }
  if ((profile.MessageBits & kDeleteAllMessage) != 0 &&
      SomeSelectedLocation(profile,
                           [](const ScanLocation& g) {
                             // The upper bits are masked off before comparing, so 0x13 means
                             // deletion as 3 does.
                             return (g.InfectedAction & 0x0F) == kInfectedActionDelete;
                           }) &&
      AskUser("Are you shure you want to delete all infected objects?", kAskKindYesNo, automatic) !=
          kAskYes) {
    return false;
  }
  return true;
}
