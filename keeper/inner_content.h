// What mail readers open inside a decoded leaf: a message (a message/* type, a name ending in
// ".eml", or content that reads as a message with parts), S/MIME opaque signed data (by its type,
// its name or its first bytes) and TNEF.
// Each is opened and everything inside it handed out decoded, at any depth, within the mail's
// limits: the depth counts from the top of the received message and the parts across all of it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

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
  // Whose content is opened from now on (content opened for one owner is opened again for
  // another, so that each gets the verdicts of what it holds).
  void SetOwner(std::size_t owner) { owner_ = owner; }

 private:
  std::string OpenMessage(TextBuffer text, int depth, const Units& unit);
  std::string OpenTnef(TextBuffer data, int depth, const Units& unit);
  std::string OpenSmime(TextBuffer data, int depth, const Units& unit);
  // Counts one more part; false when the limit is passed.
  bool TakePart();

  ReadingLimits limits_;
  int parts_used_;
  std::size_t owner_ = 0;
  // Content opened already for an owner (both readings may find the same).
  std::set<std::pair<UnitDigest, std::size_t>> opened_;
};
