// What the second reading asks of GMime's tree beyond its parts: where a reader's structure and
// GMime's disagree (a multipart it cannot split, type headers that name different types), where
// such a part's body lies in the received text, and which parts hold encrypted content.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// True when the Content-Type headers of `object` name more than one type.
bool ContentTypesDisagree(GMimeObject* object);
// True when readers may read the multipart `object` (of `count` parts) as one leaf: it has no
// boundary or an empty one, none of its parts was found, or its type headers disagree.
bool IsUnsplittable(GMimeObject* object, int count);
// The body of `object` in `text`: from the end of its header block to the first delimiter line
// of `boundary` (the enclosing multipart's; "" for none) or to `limit`. False when its place in
// the text is unknown.
bool BodyRange(std::string_view text, GMimeObject* object, std::string_view boundary,
               std::size_t limit, std::size_t* begin, std::size_t* end);
// The raw values of the Content-Transfer-Encoding headers of `object`, in order.
std::vector<std::string> TransferEncodingValues(GMimeObject* object);
// What encrypted content `object` is ("" when it is none): S/MIME enveloped data, PGP data.
std::string EncryptedKind(GMimeObject* object);
