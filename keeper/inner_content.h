// What mail readers open inside a decoded leaf: a message (a message/* type, a name ending in
// ".eml", or content that reads as a message with parts), S/MIME opaque signed data and TNEF.
// Each is opened and everything inside it handed out decoded, at any depth, within the mail's
// limits: the depth counts from the top of the received message and the parts across all of it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "keeper/mime_reading.h"
#include "keeper/unit_digest.h"
#include "textsub/text_buffer.h"

// True when `data` begins with a header block (fields up to an empty line) whose Content-Type
// names a multipart or message type.
bool ReadsAsMessageWithParts(std::string_view data);

class InnerContent {
 public:
  using Units = std::function<void(TextBuffer unit)>;

  // `parts_used`: the parts the reading of the received message counted already.
  InnerContent(const ReadingLimits& limits, int parts_used);

  // Opens `data`, the decoded content of a leaf of `kind` at `depth`, calling `unit` with every
  // decoded piece found inside it (its leaves, unwrapped content, TNEF attachments), each
  // opened in turn, and with `data` itself (exactly once, as soon as nothing more is read from
  // it, so that a wrapper's bytes are gone before what it holds is copied out). Returns "" or
  // why something inside could not be checked whole.
  std::string Open(TextBuffer data, LeafKind kind, int depth, const Units& unit);

 private:
  std::string OpenMessage(TextBuffer text, int depth, const Units& unit);
  std::string OpenTnef(TextBuffer data, int depth, const Units& unit);
  std::string OpenSmime(TextBuffer data, int depth, const Units& unit);
  // Counts one more part; false when the limit is passed.
  bool TakePart();

  ReadingLimits limits_;
  int parts_used_;
  std::set<UnitDigest> opened_;  // content opened already (both readings may find the same)
};
