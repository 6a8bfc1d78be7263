// Console prompts: one key from the terminal and a yes/no question.
#pragma once

#include <cstdio>

// The streams the prompts read from and write to.
struct PromptStreams {
  std::FILE* in;
  std::FILE* out;
};

// Installs the prompt streams (a null member selects stdin or stdout) and returns the pair
// replaced.
PromptStreams SetPromptStreams(PromptStreams streams);
// The console output stream in use (messages of the folder and copy helpers go there too).
std::FILE* PromptOut();

// The assume-yes flag: when set, every yes/no question is answered yes without being shown.
void SetAssumeYes(bool on);
bool AssumeYes();

// Reads one character and discards the rest of its line (up to LF or the end of input). Returns the
// character, or EOF when the input has ended.
int ReadKey();

// Shows the question (formatted from `format` into at most 511 characters, written as plain text),
// reads the answer with ReadKey and ends the line. Returns 1 for "y" or "Y", 0 for anything else or
// the end of input; 1 at once, showing nothing, with the assume-yes flag set.
int ConfirmYesNo(const char* format, ...) __attribute__((format(printf, 1, 2)));
