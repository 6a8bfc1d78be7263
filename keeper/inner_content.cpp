#include "keeper/inner_content.h"

#include <algorithm>
#include <vector>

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

namespace {

// True when content of `kind` is opened further (a message, signed data, TNEF).
bool HoldsMore(std::string_view data, LeafKind kind) {
  return kind == LeafKind::kSmime || kind == LeafKind::kMessage || LooksLikeSignedData(data) ||
         HasTnefSignature(data) || ReadsAsMessageWithParts(data);
}

}  // namespace

InnerContent::InnerContent(const ReadingLimits& limits, int parts_used)
    : limits_(limits), parts_used_(parts_used) {}

bool InnerContent::TakePart() { return ++parts_used_ <= limits_.max_parts; }

std::string InnerContent::Open(TextBuffer data, LeafKind kind, int depth, const Units& unit) {
  const std::string_view view = data.View();
  // Signed data is opened by its bytes too: some readers open it sent as any type, unnamed.
  const bool as_smime = kind == LeafKind::kSmime || LooksLikeSignedData(view);
  const bool as_tnef = HasTnefSignature(view);
  // Both readings of a message, and both of two encodings, may hand in the same content.
  if (!HoldsMore(view, kind) || !opened_.insert({DigestOfUnit(view), owner_}).second) {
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
  // The leaves are taken in two rounds while the text is there: each one that holds nothing more
  // to open is decoded and handed out at once (and every one is read as lenient readers read
  // it), then those that hold more are decoded and kept. The text is then checked and gone before
  // what they hold is opened: of a chain of messages inside messages only one level and the next
  // are held at a time.
  struct Held {
    TextBuffer data;
    LeafKind kind;
    int depth;
  };
  std::vector<Held> held;
  std::vector<const MimeLeaf*> later;
  const auto decode = [&](const MimeLeaf& leaf, TextBuffer* data) {
    data->Free();
    if (DecodeLeaf(text, leaf, data)) return true;
    if (why.empty()) why = "too large";
    return false;
  };
  for (const MimeLeaf& leaf : reading.leaves) {
    if (leaf.begin < text.size() &&
        !ForEachLenientReading(
            text.substr(leaf.begin, std::min(leaf.end, text.size()) - leaf.begin),
            LeafEncodingName(leaf.encoding), unit) &&
        why.empty()) {
      why = "too large";
    }
    if (leaf.kind != LeafKind::kPlain) {
      later.push_back(&leaf);
      continue;
    }
    TextBuffer data;
    if (!decode(leaf, &data)) continue;
    if (HoldsMore(data.View(), leaf.kind)) {
      held.push_back({std::move(data), leaf.kind, leaf.depth});
    } else {
      unit(std::move(data));
    }
  }
  for (const MimeLeaf* leaf : later) {
    TextBuffer data;
    if (decode(*leaf, &data)) held.push_back({std::move(data), leaf->kind, leaf->depth});
  }
  const bool fragments = !reading.fragments.empty();
  later.clear();
  reading = MimeReading{};
  unit(std::move(text_buffer));
  for (Held& h : held) {
    std::string inside = Open(std::move(h.data), h.kind, depth + 1 + h.depth, unit);
    if (why.empty()) why = std::move(inside);
  }
  if (why.empty() && fragments) why = "message fragment";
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
