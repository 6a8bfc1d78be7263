// Fuzz target: any text parsed as a message, rebuilt, its parts decoded and re-encoded, and read
// by the lenient decoders and encoding names, and swept for encoded content without structure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "keeper/encoded_sweep.h"
#include "keeper/lenient_readings.h"
#include "keeper/mime_codecs.h"
#include "keeper/mime_message.h"

namespace {

std::string Rebuilt(const MimeMessage& m) {
  TextBuffer out;
  RebuildMessage(m, &out);
  return std::string(out.View());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  MimeMessage message;
  ParseMessage(text, &message);
  if (message.parts.empty()) std::abort();
  const std::string once = Rebuilt(message);
  // Bodies left in the text rebuild to the same bytes as bodies copied out of it.
  MimeMessage in_text;
  ParseMessage(text, &in_text, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1), true);
  if (Rebuilt(in_text) != once) std::abort();
  // What was rebuilt parses into the same parts, each with the same header fields: what is
  // delivered is what was checked.
  MimeMessage again;
  ParseMessage(once, &again);
  if (again.parts.size() != message.parts.size()) std::abort();
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    if (again.parts[i].headers.size() != message.parts[i].headers.size()) std::abort();
  }
  for (MimePart& part : message.parts) {
    for (const MimeHeader& header : part.headers) (void)ReaderEncodingName(header.value.View());
    for (const char* encoding : {"base64", "quoted-printable"}) {
      std::size_t readings = 0;
      const bool read =
          ForEachLenientReading(part.Body(), encoding, [&readings](TextBuffer) { ++readings; });
      // An irregular body is read twice (leniently and raw), three times when base64 padded
      // inside (its groups one by one too); a regular one not at all.
      if (!read || (readings != 0 && readings != 2 && readings != 3)) std::abort();
    }
    TextBuffer decoded;
    bool bad = false;
    DecodePart(part, &decoded, &bad);
    // The part's own encoding carries any bytes back unchanged.
    EncodePart(&part, decoded);
    TextBuffer round;
    DecodePart(part, &round);
    if (round.View() != decoded.View()) std::abort();
  }
  (void)Rebuilt(message);
  // Every unit of the sweep holds bytes read from within the text.
  const bool swept =
      SweepEncodedContent(text, {}, [&text](TextBuffer unit, std::size_t begin, std::size_t end) {
        if (begin > end || end > text.size() || unit.Length() == 0) std::abort();
        return true;
      });
  if (!swept) std::abort();
  return 0;
}
