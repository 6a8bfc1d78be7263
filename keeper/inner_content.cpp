#include "keeper/inner_content.h"

#include <algorithm>

#include "keeper/lenient_readings.h"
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

std::string InnerContent::Open(TextBuffer data, LeafKind kind, int depth, const Units& unit) {
  const std::string_view view = data.View();
  const bool as_smime = kind == LeafKind::kSmime;
  const bool as_tnef = HasTnefSignature(view);
  const bool as_message =
      !as_smime && !as_tnef && (kind == LeafKind::kMessage || ReadsAsMessageWithParts(view));
  // Both readings of a message, and both of two encodings, may hand in the same content.
  if ((!as_smime && !as_tnef && !as_message) ||
      !opened_.insert({DigestOfUnit(view), owner_}).second) {
    unit(std::move(data));
    return "";
  }
  if (depth + 1 > limits_.max_depth) {
    unit(std::move(data));
    return "nested too deep";
  }
  if (as_smime) return OpenSmime(std::move(data), depth, unit);
  if (as_tnef) return OpenTnef(std::move(data), depth, unit);
  return OpenMessage(std::move(data), depth, unit);
}

std::string InnerContent::OpenMessage(TextBuffer text_buffer, int depth, const Units& unit) {
  const std::string_view text = text_buffer.View();
  std::string why;
  if (parts_used_ >= limits_.max_parts) why = "too many parts";
  // The message's body is one level below the leaf that holds it.
  const ReadingLimits inner{.max_depth = limits_.max_depth - depth - 1,
                            .max_parts = limits_.max_parts - parts_used_};
  MimeReading reading;
  if (why.empty()) {
    (void)ReadMimeLeaves(text, inner, &reading);
    parts_used_ += reading.parts;
    why = reading.reason;
  }
  for (const MimeLeaf& leaf : reading.leaves) {
    TextBuffer data;
    if (!DecodeLeaf(text, leaf, &data)) {
      if (why.empty()) why = "too large";
      continue;
    }
    std::string inside = Open(std::move(data), leaf.kind, depth + 1 + leaf.depth, unit);
    if (why.empty()) why = std::move(inside);
    // What lenient readers make of the leaf's encoded text.
    if (leaf.begin < text.size() &&
        !ForEachLenientReading(
            text.substr(leaf.begin, std::min(leaf.end, text.size()) - leaf.begin),
            LeafEncodingName(leaf.encoding), unit) &&
        why.empty()) {
      why = "too large";
    }
  }
  if (why.empty() && !reading.fragments.empty()) why = "message fragment";
  unit(std::move(text_buffer));
  return why;
}

std::string InnerContent::OpenSmime(TextBuffer data, int depth, const Units& unit) {
  TextBuffer content;
  content.Free();
  bool handed = false;
  const SmimeUnwrap result = UnwrapSignedData(data.View(), &content, [&] {
    // Read whole: the wrapper's own bytes are checked and gone before its content is copied.
    handed = true;
    unit(std::move(data));
  });
  if (!handed) unit(std::move(data));
  switch (result) {
    case SmimeUnwrap::kNotSignedData:
    case SmimeUnwrap::kNoContent:
      return "";
    case SmimeUnwrap::kTooLarge:
      return "too large";
    case SmimeUnwrap::kUnwrapped:
      break;
  }
  if (!TakePart()) {
    unit(std::move(content));
    return "too many parts";
  }
  // The signed content is a MIME entity: read as a message in the wrapper's place.
  return Open(std::move(content), LeafKind::kMessage, depth, unit);
}

std::string InnerContent::OpenTnef(TextBuffer data, int depth, const Units& unit) {
  // The library walks its whole list of attachments for each attribute of one, so its time grows
  // with the square of their number: a stream with more than the parts left is not read at all.
  if (TnefAttachmentCount(data.View()) >
      static_cast<std::size_t>(std::max(0, limits_.max_parts - parts_used_))) {
    unit(std::move(data));
    return "too many parts";
  }
  std::string why;
  bool handed = false;
  const auto parsed = [&] {
    // The library holds copies of what it read: the stream's own bytes are checked and gone
    // before the attachments are copied out.
    handed = true;
    unit(std::move(data));
  };
  const bool whole = ReadTnefAttachments(
      data.View(),
      [&](std::string_view name, std::string_view bytes) {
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
        std::string inside = Open(std::move(copy), KindOfName(name), depth + 1, unit);
        if (why.empty()) why = std::move(inside);
        return true;
      },
      parsed);
  if (!handed) unit(std::move(data));
  if (!whole && why.empty()) why = "TNEF that could not be read";
  return why;
}
