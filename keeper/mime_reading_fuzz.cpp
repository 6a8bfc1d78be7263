// Fuzz target: any text read both ways (the flat split and the mail reader's reading); every leaf
// the reader decodes is checked as a unit of its own or as bytes equal to one, unless the message
// as a whole was found past a limit (and is then not clean).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "keeper/message_check.h"
#include "keeper/mime_message.h"
#include "keeper/mime_reading.h"

namespace {

std::set<std::string>* checked = nullptr;

int RecordingCheck(const TextBuffer& data, TextBuffer*, TextBuffer*, const FilterSettings&) {
  checked->insert(std::string(data.View()));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TextBuffer received;
  if (!AppendView(&received, text)) return 0;
  FilterSettings settings;
  settings.max_depth = 8;
  settings.max_parts = 200;
  MimeReading reading;
  const bool whole = ReadMimeLeaves(text, LimitsOf(settings), &reading);
  if (whole != reading.reason.empty()) std::abort();
  MimeMessage message;
  ParseMessage(text, &message, static_cast<std::size_t>(settings.max_parts) + 1,
               MaxHeadersOf(settings));
  std::set<std::string> seen;
  checked = &seen;
  const ScanOutcome outcome = ScanParts(&message, received, reading, settings, RecordingCheck);
  if (outcome.failed) std::abort();
  if (!whole || message.too_many_parts || message.too_many_headers) {
    // Not read whole: never clean.
    if (outcome.result != kMessageInfected || !outcome.infected_left) std::abort();
    return 0;
  }
  for (const MimeLeaf& leaf : reading.leaves) {
    if (leaf.begin > leaf.end || leaf.end > text.size()) std::abort();
    TextBuffer decoded;
    if (!DecodeLeaf(text, leaf, &decoded)) std::abort();
    if (seen.count(std::string(decoded.View())) == 0) std::abort();
  }
  // With every unit clean, only what could not be checked makes it unclean: a fragment, or what
  // was opened inside a leaf (messages, signed data, TNEF) past the limits or unreadable; and
  // then never clean.
  if (!outcome.unchecked.empty()) {
    if (outcome.result != kMessageInfected) std::abort();
    return 0;
  }
  if (outcome.result != kMessageOk) std::abort();
  return 0;
}
