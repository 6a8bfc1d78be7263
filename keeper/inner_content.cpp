#include "keeper/inner_content.h"

#include "keeper/mime_message.h"
#include "keeper/smime_unwrap.h"
#include "keeper/tnef_reader.h"
#include "support/text_helpers.h"

namespace {

// How far into a leaf its header block is looked for.
constexpr std::size_t kHeaderLookBytes = 65536;

bool HasWordNoCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), word)) return true;
  }
  return false;
}

bool NamesStructure(std::string_view line) {
  return HasWordNoCase(line, "multipart/") || HasWordNoCase(line, "message/");
}

// An embedded object in TNEF begins with the 16-byte id of its interface.
constexpr std::size_t kObjectIdBytes = 16;

}  // namespace

bool ReadsAsMessageWithParts(std::string_view data) {
  std::size_t p = 0;
  int fields = 0;
  bool in_type = false;
  bool structured = false;
  while (p < data.size() && p < kHeaderLookBytes) {
    const LineEnd end = FindLineEnd(data, p);
    const std::string_view line = data.substr(p, end.content_end - p);
    p = end.next;
    if (line.empty()) return fields > 0 && structured;
    if (line.front() == ' ' || line.front() == '\t') {
      if (fields == 0) return false;
      if (in_type && NamesStructure(line)) structured = true;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c <= ' ' || c >= 127) return false;
    }
    ++fields;
    in_type = StartsWithNoCase(line, "content-type:");
    if (in_type && NamesStructure(line)) structured = true;
  }
  return false;
}

InnerContent::InnerContent(const ReadingLimits& limits, int parts_used)
    : limits_(limits), parts_used_(parts_used) {}

bool InnerContent::TakePart() { return ++parts_used_ <= limits_.max_parts; }

std::string InnerContent::Open(std::string_view data, LeafKind kind, int depth,
                               const std::function<void(TextBuffer unit)>& unit) {
  const bool as_smime = kind == LeafKind::kSmime;
  const bool as_tnef = HasTnefSignature(data);
  const bool as_message =
      !as_smime && !as_tnef && (kind == LeafKind::kMessage || ReadsAsMessageWithParts(data));
  if (!as_smime && !as_tnef && !as_message) return "";
  // Both readings of a message, and both of two encodings, may hand in the same content.
  if (!opened_.insert(DigestOfUnit(data)).second) return "";
  if (depth + 1 > limits_.max_depth) return "nested too deep";
  if (as_smime) return OpenSmime(data, depth, unit);
  if (as_tnef) return OpenTnef(data, depth, unit);
  return OpenMessage(data, depth, unit);
}

std::string InnerContent::OpenMessage(std::string_view text, int depth,
                                      const std::function<void(TextBuffer unit)>& unit) {
  if (parts_used_ >= limits_.max_parts) return "too many parts";
  // The message's body is one level below the leaf that holds it.
  const ReadingLimits inner{.max_depth = limits_.max_depth - depth - 1,
                            .max_parts = limits_.max_parts - parts_used_};
  MimeReading reading;
  (void)ReadMimeLeaves(text, inner, &reading);
  parts_used_ += reading.parts;
  std::string why = reading.reason;
  for (const MimeLeaf& leaf : reading.leaves) {
    TextBuffer data;
    if (!DecodeLeaf(text, leaf, &data)) {
      if (why.empty()) why = "too large";
      continue;
    }
    std::string inside = Open(data.View(), leaf.kind, depth + 1 + leaf.depth, unit);
    unit(std::move(data));
    if (why.empty()) why = std::move(inside);
  }
  return why;
}

std::string InnerContent::OpenSmime(std::string_view data, int depth,
                                    const std::function<void(TextBuffer unit)>& unit) {
  TextBuffer content;
  switch (UnwrapSignedData(data, &content)) {
    case SmimeUnwrap::kNotSignedData:
    case SmimeUnwrap::kNoContent:
      return "";
    case SmimeUnwrap::kTooLarge:
      return "too large";
    case SmimeUnwrap::kUnwrapped:
      break;
  }
  if (!TakePart()) return "too many parts";
  // The signed content is a MIME entity: read as a message in the wrapper's place.
  std::string why = Open(content.View(), LeafKind::kMessage, depth, unit);
  unit(std::move(content));
  return why;
}

std::string InnerContent::OpenTnef(std::string_view data, int depth,
                                   const std::function<void(TextBuffer unit)>& unit) {
  std::string why;
  const bool whole = ReadTnefAttachments(data, [&](std::string_view name, std::string_view bytes) {
    if (!TakePart()) {
      why = "too many parts";
      return false;
    }
    // An attached message is itself TNEF behind the id of its interface.
    if (!HasTnefSignature(bytes) && bytes.size() > kObjectIdBytes &&
        HasTnefSignature(bytes.substr(kObjectIdBytes))) {
      bytes.remove_prefix(kObjectIdBytes);
    }
    TextBuffer copy;
    copy.Free();
    if (!AppendView(&copy, bytes)) {
      if (why.empty()) why = "too large";
      return true;
    }
    std::string inside = Open(copy.View(), KindOfName(name), depth + 1, unit);
    unit(std::move(copy));
    if (why.empty()) why = std::move(inside);
    return true;
  });
  if (!whole && why.empty()) why = "TNEF that could not be read";
  return why;
}
