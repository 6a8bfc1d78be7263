// Drives the console prompts through a pipe in tests and captures what they print.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/prompts.h"

namespace sys_test {

// Feeds `input` through a pipe to the prompts and captures what they print.
class PromptPipe {
 public:
  explicit PromptPipe(const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return;
    close(fds[1]);
    in_ = fdopen(fds[0], "r");
    out_ = open_memstream(&out_text_, &out_size_);
    previous_ = SetPromptStreams({in_, out_});
  }
  ~PromptPipe() {
    SetPromptStreams(previous_);
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    std::free(out_text_);
  }
  bool ok() const { return in_ != nullptr && out_ != nullptr; }
  std::string Printed() {
    std::fflush(out_);
    return std::string(out_text_, out_size_);
  }
  // What is left of the input.
  std::string Rest() {
    std::string rest;
    int c;
    while ((c = std::getc(in_)) != EOF) rest += static_cast<char>(c);
    return rest;
  }

 private:
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  char* out_text_ = nullptr;
  std::size_t out_size_ = 0;
  PromptStreams previous_{nullptr, nullptr};
};

}  // namespace sys_test
