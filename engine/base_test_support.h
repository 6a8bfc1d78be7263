// Test helpers of the base loader, linker and matcher tests: a message recorder bound as the
// engine callback, module files compiled by the build (and the test kit's temporary folder).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/host_message.h"
#include "testkit/bases/base_writer.h"
#include "testkit/temp_folder.h"

struct RecordedMessage {
  std::int32_t code;
  std::string text;  // the argument as a text, for the codes that carry one
};

// Records every engine message while alive (progress ticks 258 and 259 are counted only) and
// answers from a table that a test may fill.
class MessageRecorder {
 public:
  MessageRecorder() {
    current_ = this;
    previous_ = HostSetEngineCallback(&MessageRecorder::Callback);
  }
  ~MessageRecorder() {
    HostSetEngineCallback(previous_);
    current_ = nullptr;
  }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  void Answer(std::int32_t code, std::int32_t answer) { answers_.push_back({code, answer}); }
  void Clear() { messages.clear(); }

  // The codes received, in order, without 258, 259 and 264.
  std::vector<std::int32_t> Codes() const {
    std::vector<std::int32_t> codes;
    for (const auto& m : messages) codes.push_back(m.code);
    return codes;
  }
  int Count(std::int32_t code) const {
    int n = 0;
    for (const auto& m : messages) n += m.code == code ? 1 : 0;
    return n;
  }
  std::string TextOf(std::int32_t code) const {
    for (const auto& m : messages) {
      if (m.code == code) return m.text;
    }
    return "<none>";
  }

  std::vector<RecordedMessage> messages;
  int progress = 0;
  // Called at message 2048 (before answering), e.g. to look at EngineImageUnderCheck().
  void (*on_check)(const char* path) = nullptr;

 private:
  static std::int32_t Callback(std::int32_t code, std::intptr_t argument) {
    MessageRecorder* self = current_;
    if (self == nullptr) return 0;
    if (code == kMsgProgress || code == kMsgStepDone || code == kMsgLoadProgress) {
      ++self->progress;
      return 0;
    }
    std::string text;
    bool has_text =
        code == kMsgPrintf || code == kMsgSourceFile || code == kMsgVirusName ||
        (code >= kMsgCannotOpen && code <= kMsgBadRelocation && code != kMsgLinkFailed) ||
        code >= kMsgCheckSignature;
    if (has_text && argument != 0) text = reinterpret_cast<const char*>(argument);
    self->messages.push_back({code, text});
    if (code == kMsgCheckSignature && self->on_check != nullptr) {
      self->on_check(reinterpret_cast<const char*>(argument));
    }
    for (const auto& [answer_code, answer] : self->answers_) {
      if (answer_code == code) return answer;
    }
    return 0;
  }

  static inline MessageRecorder* current_ = nullptr;
  EngineCallbackFn previous_ = nullptr;
  std::vector<std::pair<std::int32_t, std::int32_t>> answers_;
};

// The bytes of a module that the build compiled from testkit/bases/test_modules.
inline Bytes TestModule(const std::string& name) {
  Bytes bytes;
  ReadFileBytes(std::string(TEZ_TEST_MODULES_DIR) + "/" + name + ".o", &bytes);
  return bytes;
}
