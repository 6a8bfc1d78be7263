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
  // `parts_used`: the parts the reading of the received message counted already.
  InnerContent(const ReadingLimits& limits, int parts_used);

  // Opens `data`, the decoded content of a leaf of `kind` at `depth`, calling `unit` with every
  // decoded piece found inside it (its leaves, unwrapped content, TNEF attachments), each
  // opened in turn. Returns "" or why something inside could not be checked whole.
  std::string Open(std::string_view data, LeafKind kind, int depth,
                   const std::function<void(TextBuffer unit)>& unit);

 private:
  std::string OpenMessage(std::string_view text, int depth,
                          const std::function<void(TextBuffer unit)>& unit);
  std::string OpenTnef(std::string_view data, int depth,
                       const std::function<void(TextBuffer unit)>& unit);
  std::string OpenSmime(std::string_view data, int depth,
                        const std::function<void(TextBuffer unit)>& unit);
  // Counts one more part; false when the limit is passed.
  bool TakePart();

  ReadingLimits limits_;
  int parts_used_;
  std::set<UnitDigest> opened_;  // content opened already (both readings may find the same)
};
