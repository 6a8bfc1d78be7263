// TextBuffer: the growable byte buffer in which messages, parts, headers, addresses and answers
// are held. Its capacity grows in steps of 2048 bytes so that growth is predictable; the bytes may
// hold NULs, and a "terminated" buffer counts a final NUL in its length so that its data reads as
// a C string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

constexpr std::int32_t kTextBufferStep = 2048;

class TextBuffer {
 public:
  // A new buffer: 2048 bytes of capacity, length 0.
  TextBuffer();
  ~TextBuffer();
  TextBuffer(const TextBuffer& other);
  TextBuffer& operator=(const TextBuffer& other);
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;

  // The bytes; the data of an empty (or freed) buffer reads as an empty C string.
  const char* Data() const { return data_ != nullptr && length_ > 0 ? data_ : ""; }
  char* MutableData() { return data_; }
  std::int32_t Length() const { return length_; }
  std::int32_t Capacity() const { return capacity_; }
  // The used bytes, a final NUL included when the buffer is terminated.
  std::string_view View() const { return {Data(), static_cast<std::size_t>(length_)}; }
  // The used bytes without a final NUL.
  std::string_view Text() const;

  // Makes room for `count` more bytes, growing the capacity by `step` bytes when they do not fit.
  // Returns false when the memory cannot be had or the length would pass 2^31 - 1.
  [[nodiscard]] bool Reserve(std::size_t count, std::size_t step);
  // Sets the length (at most the capacity); used after writing into MutableData.
  void SetLength(std::int32_t length) { length_ = length; }
  // Frees the data: capacity and length 0.
  void Free();

 private:
  char* data_ = nullptr;
  std::int32_t capacity_ = 0;
  std::int32_t length_ = 0;
};

// A new buffer (2048 bytes of capacity, length 0).
TextBuffer NewTextBuffer();
// A terminated buffer holding `text`.
TextBuffer NewBufferFromText(const char* text);
// Appends the bytes of `text` without its NUL. Returns false when memory ran out (the buffer is
// unchanged).
bool AppendText(TextBuffer* buffer, const char* text);
// Appends the used bytes of `other`.
bool AppendBuffer(TextBuffer* buffer, const TextBuffer& other);
// Appends `count` bytes.
bool AppendBytes(TextBuffer* buffer, const void* bytes, std::size_t count);
// Appends the bytes of `text` (a convenience over AppendBytes).
bool AppendView(TextBuffer* buffer, std::string_view text);
// Appends one byte (the capacity grows by 2048 when it is full).
bool AppendChar(TextBuffer* buffer, char byte);
// Appends a NUL unless the buffer is empty or already ends in one.
bool TerminateBuffer(TextBuffer* buffer);
// Drops a final NUL from the length.
void UnterminateBuffer(TextBuffer* buffer);
// Frees the data; capacity and length become 0.
void FreeBufferData(TextBuffer* buffer);
// Copies the line that starts at `position` into `out` (at most size - 1 bytes, NUL-terminated):
// up to a line feed (consumed, not copied), size - 1 bytes, or the end of the used bytes. Returns
// the position after the last byte consumed, or -1 when `position` is at or beyond the end (so a
// reading loop always ends).
std::int32_t ReadBufferLine(const TextBuffer& buffer, std::int32_t position, char* out,
                            std::size_t size);
// Reads `stream` to its end in blocks of 1024 bytes, appending each. Returns 1, or 0 on a read
// error (or when memory ran out).
int ReadStreamToBuffer(std::FILE* stream, TextBuffer* buffer);
// The same on a descriptor: reads to the end of the stream (short reads are normal on a pipe).
// Returns 1, or 0 on a read error or when memory ran out.
int ReadFdToBuffer(int fd, TextBuffer* buffer);
