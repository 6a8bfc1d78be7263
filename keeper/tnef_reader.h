// TNEF ("winmail.dat", application/ms-tnef): the wrapper one mail client puts around a message's
// attachments, which it and others open. The stream is walked and bounded here first; the
// library that reads it (libytnef) then hands out the attachments.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// True when `data` begins with the TNEF signature.
bool HasTnefSignature(std::string_view data);

// How many attachments the library makes of the TNEF stream `data` (the attributes that each
// begin one, counted over the attributes that lie wholly inside the stream), read without it.
std::size_t TnefAttachmentCount(std::string_view data);

// Calls `found` with the name (possibly empty) and the bytes of every attachment of the TNEF
// stream `data`, and with the message's own body text; stops early when `found` returns false.
// Returns false when the stream cannot be read whole (a bad signature, an attribute that runs
// past the end, or one the library refuses). `parsed`, when given, is called once the library has
// read the stream (it holds copies of what it needs): `data` is not looked at after it.
bool ReadTnefAttachments(
    std::string_view data,
    const std::function<bool(std::string_view name, std::string_view bytes)>& found,
    const std::function<void()>& parsed = nullptr);
