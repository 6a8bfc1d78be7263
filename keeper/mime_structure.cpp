/*
 * Compares repeated headers of a GMime object and finds a part's body in the received text. Type
 * headers are reduced to their bare type before they are compared, so differing parameters do not
 * count. The body is found from the header offsets GMime recorded and a line scan of the text, so
 * the text must be the one the object was parsed from. Nothing is kept between calls.
 */
#include "keeper/mime_structure.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "keeper/mime_message.h"

namespace {

// The type of a Content-Type value: its first word up to ';', blanks and comments dropped, in
// lower case.
std::string TypeOfValue(std::string_view value) {
  // `Text/(a;b) Plain; charset=x` gives "text/plain": the ';' inside the comment does not end the
  // type. The depth count handles nested comments; one left open swallows the rest of the value.
  std::string type;
  int comment = 0;
  for (const char c : value) {
    if (c == '(') ++comment;
    if (comment > 0) {
      if (c == ')') --comment;
      continue;
    }
    if (c == ';') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"') continue;
    type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return type;
}

std::vector<std::string> ValuesOf(GMimeObject* object, const char* wanted) {
  std::vector<std::string> values;
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = headers == nullptr ? 0 : g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(header);
    if (name == nullptr || strcasecmp(name, wanted) != 0) continue;
    const char* value = g_mime_header_get_raw_value(header);
    // A null value is kept as "", so a header without one still counts in the comparison.
    values.emplace_back(value == nullptr ? "" : value);
  }
  return values;
}

}  // namespace

bool ContentTypesDisagree(GMimeObject* object) {
  const std::vector<std::string> values = ValuesOf(object, "Content-Type");
  // Comparing with the first value is enough, as equality carries over. With no header or one, the
  // loop does not run.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (TypeOfValue(values[i]) != TypeOfValue(values[0])) return true;
  }
  return false;
}

bool IsUnsplittable(GMimeObject* object, int count) {
  const char* boundary = g_mime_multipart_get_boundary(GMIME_MULTIPART(object));
  return boundary == nullptr || *boundary == '\0' || count == 0 || ContentTypesDisagree(object);
}

bool BodyRange(std::string_view text, GMimeObject* object, std::string_view boundary,
               std::size_t limit, std::size_t* begin, std::size_t* end) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  const int count = headers == nullptr ? 0 : g_mime_header_list_get_count(headers);
  gint64 last = -1;
  for (int i = 0; i < count; ++i) {
    // The highest offset is the start of the last header; -1 stays when no offset is known.
    last = std::max(last, g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, i)));
  }
  limit = std::min(limit, text.size());
  if (last < 0 || static_cast<std::size_t>(last) >= limit) return false;
  // The header block ends at its first empty line.
  std::size_t p = static_cast<std::size_t>(last);
  // Starting at the last header skips the earlier ones. Without an empty line before `limit`, p
  // stops at `limit` and the body is empty.
  while (p < limit) {
    const LineEnd line = FindLineEnd(text, p);
    const bool empty = line.content_end == p;
    p = std::min(line.next, limit);
    if (empty) break;
  }
  *begin = p;
  *end = limit;
  if (boundary.empty()) return true;
  const std::string delimiter = "--" + std::string(boundary);
  while (p < limit) {
    const LineEnd line = FindLineEnd(text, p);
    // A prefix match, so the closing "--b--" ends the body as well as "--b".
    if (text.substr(p, line.content_end - p).starts_with(delimiter)) {
      // The line end before a delimiter line belongs to it.
      std::size_t cut = p;
      // For "Hi\r\n--b" the cut moves from 4 to 2, leaving "Hi". It never passes `*begin`, so an
      // empty body stays empty.
      if (cut > *begin && text[cut - 1] == '\n') --cut;
      if (cut > *begin && text[cut - 1] == '\r') --cut;
      *end = cut;
      break;
    }
    p = std::min(line.next, limit);
  }
  return true;
}

std::vector<std::string> TransferEncodingValues(GMimeObject* object) {
  return ValuesOf(object, "Content-Transfer-Encoding");
}

std::string EncryptedKind(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) return "";
  if (g_mime_content_type_is_type(type, "multipart", "encrypted") ||
      g_mime_content_type_is_type(type, "application", "pgp-encrypted")) {
    return "PGP encrypted data";
  }
  if (g_mime_content_type_is_type(type, "application", "pkcs7-mime") ||
      g_mime_content_type_is_type(type, "application", "x-pkcs7-mime")) {
    // The pkcs7-mime types also carry signed data, so only an smime-type that names enveloped data
    // counts.
    const char* smime = g_mime_content_type_get_parameter(type, "smime-type");
    if (smime != nullptr && (strcasecmp(smime, "enveloped-data") == 0 ||
                             strcasecmp(smime, "authEnveloped-data") == 0)) {
      return "S/MIME enveloped data";
    }
  }
  return "";
}
