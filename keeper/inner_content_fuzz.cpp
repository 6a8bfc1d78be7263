// Fuzz target: what mail readers open inside a decoded part (TNEF through libytnef, S/MIME signed
// data through OpenSSL's CMS reader, messages through GMime), on any bytes. The first byte picks
// what the part's type says it is. Every unit handed out lies within the limits; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keeper/inner_content.h"
#include "keeper/smime_unwrap.h"
#include "keeper/tnef_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const LeafKind kinds[] = {LeafKind::kPlain, LeafKind::kMessage, LeafKind::kSmime,
                            LeafKind::kTnef};
  const LeafKind kind = kinds[data[0] % 4];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)ReadTnefAttachments(bytes, [bytes](std::string_view, std::string_view attached) {
    // What the stream holds is never larger than the stream.
    if (attached.size() > bytes.size()) std::abort();
    return true;
  });
  TextBuffer content;
  if (UnwrapSignedData(bytes, &content) == SmimeUnwrap::kUnwrapped &&
      static_cast<std::size_t>(content.Length()) > bytes.size()) {
    std::abort();
  }
  const ReadingLimits limits{.max_depth = 8, .max_parts = 200};
  InnerContent inner(limits, 0);
  int units = 0;
  (void)inner.Open(bytes, kind, 0, [&units](TextBuffer) { ++units; });
  // Every unit is a leaf, an unwrapped content or an attachment, each counted as a part; a
  // leaf may be handed out once for each encoding its part names.
  if (units > 8 * (limits.max_parts + 1)) std::abort();
  return 0;
}
