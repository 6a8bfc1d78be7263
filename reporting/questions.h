// Questions on the console and to the client of a request: AskUser with its answers, the yes/no
// question AskYesNo, the console writer ConsolePrint, and the question message of the control
// connection (status word, length, text; a one-byte answer).
#pragma once

#include <cstddef>
#include <cstdint>

// AskAnswer values.
constexpr int kAskOk = 1;
constexpr int kAskCancel = 2;
constexpr int kAskYes = 258;
constexpr int kAskNo = 259;
constexpr int kAskOther = -1;

// Question kinds of AskUser.
constexpr int kAskKindMessage = 0;   // "Press <Enter> to continue"
constexpr int kAskKindOkCancel = 1;  // " - Ok/Cancel "
constexpr int kAskKindYesNo = 4;     // " - Yes/No "

// The status word of a question sent to the client: "?" and the text-length flag.
constexpr std::uint16_t kQuestionStatusWord = 0x13F;

// Asks `text` as a question of `kind` and returns the AskAnswer. With `automatic` set the answer
// is Yes (kind 4) or Ok at once and the text is not shown. In daemon mode the question goes to the
// client when the current location asks; otherwise, and when no answer can be had, the answer is
// Cancel. Outside daemon mode a line feed ends every question.
[[nodiscard]] int AskUser(const char* text, int kind, int automatic);

// The AskAnswer of one key of the console or one answer byte of the client: Y/y Yes, N/n No,
// O/o/line feed Ok, C/c Cancel, the end of input (EOF) Cancel, anything else kAskOther.
[[nodiscard]] int AnswerOfKey(int key);

// With NoQuestions set 1 at once. Otherwise shows the formatted question, reads one key and ends
// the line; 1 for "y" or "Y", else 0.
[[nodiscard]] int AskYesNo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Unless in daemon mode, writes `text` to the console, each tab as a blank. Returns 1.
int ConsolePrint(const char* text);

// Sends a question to the client on `fd`: the 16-bit status word 0x13F, the 32-bit length and the
// text, in host byte order. Returns 0, or -1 when it could not be sent whole.
[[nodiscard]] int SendClientQuestion(int fd, const char* text, std::size_t length);
// Reads the client's one-byte answer from `fd`. Returns the byte (0 to 255), or -1 at the end of
// the stream or on an error.
[[nodiscard]] int ReadClientAnswer(int fd);
// SendClientQuestion and ReadClientAnswer: the answer byte, or -1 when no answer can be had.
[[nodiscard]] int AskClient(int fd, const char* text, std::size_t length);

struct Profile;

// The confirmations before a run that may be slow or destructive: with the profile's
// RedundantMessage bit and a selected location scanning redundantly, "Start scan process?"; with
// its DeleteAllMessage bit and a selected location deleting infected objects, the delete-all
// question. Answered automatically with NoQuestions. True when every question asked got Yes.
[[nodiscard]] bool ConfirmScanRun(const Profile& profile);
