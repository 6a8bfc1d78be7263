// The key parsers of profiles and TezUnix.ini: one per value kind. Each recognises its own key at
// the start of a line (key compared case-insensitively, optional blanks, "=") and stores the value
// into a field. A parser whose key does not match returns 0 and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Read status values: a value was rejected, memory for a text value ran out.
constexpr std::uint8_t kReadStatusNoMemory = 2;
constexpr std::uint8_t kReadStatusRejected = 16;

// The read status byte of the running read: the readers clear it at their start and return it; the
// switch and flag parsers set it to kReadStatusRejected when they reject a value.
std::uint8_t& ReadStatus();

// Returns the value of `line` (the text after "=") when the line is a key line of `key`, else null.
[[nodiscard]] const char* MatchKey(const char* key, const char* line);

// Text key: blanks after "=" skipped; an empty value changes nothing; otherwise the old text is
// freed and replaced by a heap copy of the value. Returns 1 when matched, -1 when memory runs out
// (the field is then null).
int ParseStringKey(const char* key, const char* line, char** text);

// As ParseStringKey for values of at most `longest` characters; returns 0 (not matched) for a
// longer value, which changes nothing.
int ParseStringKeyMax(const char* key, const char* line, char** text, std::size_t longest);

// Text key into a fixed field of `field_size` bytes: the value is copied with its terminator when
// it has at most `longest` characters and fits the field; an empty value changes nothing. Returns 1
// when matched, 0 when not matched or the value is too long (the field is unchanged).
int ParseTextKey(const char* key, const char* line, char* field, std::size_t field_size,
                 std::size_t longest);

template <std::size_t N>
inline int ParseTextKey(const char* key, const char* line, char (&field)[N], std::size_t longest) {
  return ParseTextKey(key, line, field, N, longest);
}

// Digit key: no blank skipping; a value of exactly one character "0" to `highest` is stored as its
// number, anything else changes nothing. Returns 1 when matched.
int ParseDigitKey(const char* key, const char* line, std::uint8_t* value, int highest);

// Number key: no blank skipping; a value beginning with "No" (any case) stores -1. Otherwise the
// value must be wholly a number in the base of `format` ("%d" or "%ld" decimal with an optional
// "-", "%lo" octal digits only) and lie within [minimum, maximum]; an empty or rejected value
// changes nothing. Returns the stored number, or -1 for "No", an empty or a rejected value; 0 when
// not matched (so a stored 0 looks like no match to a caller that chains parsers).
std::int32_t ParseNumberKey(const char* key, const char* line, std::int32_t* value,
                            const char* format, std::int64_t minimum = INT32_MIN,
                            std::int64_t maximum = INT32_MAX);

// Switch key: blanks skipped; "Yes" stores 1, "No" or "None" store 0 (any case, whole value); any
// other value sets the read status to kReadStatusRejected. Returns 1 when matched.
int ParseBoolKey(const char* key, const char* line, std::uint8_t* value);

// Flag key over `bits` of `*value`: blanks skipped; "Yes" sets the bits, "No" clears them. A single
// digit d sets the key's bit field to d (d counted from the lowest bit of `bits`, so "Symlinks=3"
// over bits 0-1 and "CrossFs=1" over bit 2 both work) or, when d is itself a pattern of the key's
// bits, to that pattern; no other bit of the byte changes. Anything else sets the read status to
// kReadStatusRejected. Returns 1 when matched.
int ParseFlagKey(const char* key, const char* line, std::uint8_t* value, std::uint8_t bits);
