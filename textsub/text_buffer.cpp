/*
 * The buffer is one malloc block with a capacity and a used length, and Reserve is the one place
 * where it grows. The append functions first reserve room, then write behind the used bytes, and
 * only then raise the length, so a failed append leaves the contents as they were. The line reader
 * and the two stream readers are built on the same length and append rules.
 */
#include "textsub/text_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

// When malloc fails the buffer is left with no data and capacity 0. It can still be used, because
// Reserve passes the null pointer to realloc, which then acts as malloc.
TextBuffer::TextBuffer() : data_(static_cast<char*>(std::malloc(kTextBufferStep))) {
  if (data_ != nullptr) capacity_ = kTextBufferStep;
}

TextBuffer::~TextBuffer() { std::free(data_); }

TextBuffer::TextBuffer(const TextBuffer& other) : TextBuffer() { *this = other; }

// The length is zeroed first so that Reserve counts from an empty buffer and the present block is
// reused if it is large enough. If memory runs out the target ends up empty, with no error
// reported. The step is the copied length itself: 5000 bytes into a new buffer give a capacity of
// 2048 + 5000 = 7048.
TextBuffer& TextBuffer::operator=(const TextBuffer& other) {
  // Without this check, self-assignment would zero the length and lose the contents.
  if (this == &other) return *this;
  length_ = 0;
  if (other.length_ > 0 &&
      Reserve(static_cast<std::size_t>(other.length_), static_cast<std::size_t>(other.length_))) {
    std::memcpy(data_, other.data_, static_cast<std::size_t>(other.length_));
    length_ = other.length_;
  }
  return *this;
}

// The source is left like a freed buffer, null with capacity and length 0, so its destructor frees
// nothing and it can be filled again.
TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

std::string_view TextBuffer::Text() const {
  std::string_view all = View();
  if (!all.empty() && all.back() == '\0') all.remove_suffix(1);
  return all;
}

// Only the capacity changes here; the caller sets the length after writing. Growth may move the
// block, so pointers taken earlier from Data or MutableData must be fetched again.
bool TextBuffer::Reserve(std::size_t count, std::size_t step) {
  const std::size_t need = static_cast<std::size_t>(length_) + count;
  if (need > static_cast<std::size_t>(INT32_MAX)) return false;
  if (need <= static_cast<std::size_t>(capacity_)) return true;
  std::size_t grown = static_cast<std::size_t>(capacity_) + step;
  if (grown < need) grown = need;
  // The cap still leaves enough room, because a need above INT32_MAX was refused earlier.
  if (grown > static_cast<std::size_t>(INT32_MAX)) grown = static_cast<std::size_t>(INT32_MAX);
  // The result goes into a local first: on failure realloc keeps the old block, and data_ must go
  // on pointing to it.
  char* data = static_cast<char*>(std::realloc(data_, grown));
  if (data == nullptr) return false;
  data_ = data;
  capacity_ = static_cast<std::int32_t>(grown);
  return true;
}

void TextBuffer::Free() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

TextBuffer NewTextBuffer() { return TextBuffer(); }

// An empty text gives length 0 and not 1, since TerminateBuffer leaves an empty buffer alone.
TextBuffer NewBufferFromText(const char* text) {
  TextBuffer buffer;
  (void)AppendText(&buffer, text);
  (void)TerminateBuffer(&buffer);
  return buffer;
}

// For 5000 bytes the step is (5000 / 2048 + 1) * 2048 = 6144, so a new buffer grows to 8192.
// `bytes` must not point into `buffer`, whose block may move before the copy.
bool AppendBytes(TextBuffer* buffer, const void* bytes, std::size_t count) {
  if (count == 0) return true;
  // Appends grow in whole steps, one step more than the count holds.
  const std::size_t step = (count / kTextBufferStep + 1) * kTextBufferStep;
  if (!buffer->Reserve(count, step)) return false;
  std::memcpy(buffer->MutableData() + buffer->Length(), bytes, count);
  buffer->SetLength(buffer->Length() + static_cast<std::int32_t>(count));
  return true;
}

bool AppendView(TextBuffer* buffer, std::string_view text) {
  return AppendBytes(buffer, text.data(), text.size());
}

bool AppendText(TextBuffer* buffer, const char* text) {
  return AppendBytes(buffer, text, std::strlen(text));
}

bool AppendBuffer(TextBuffer* buffer, const TextBuffer& other) {
  // A copy first: `other` may be `buffer` itself, whose data moves when it grows.
  if (&other == buffer) {
    const TextBuffer copy(other);
    return AppendBytes(buffer, copy.Data(), static_cast<std::size_t>(copy.Length()));
  }
  return AppendBytes(buffer, other.Data(), static_cast<std::size_t>(other.Length()));
}

bool AppendChar(TextBuffer* buffer, char byte) {
  if (!buffer->Reserve(1, kTextBufferStep)) return false;
  buffer->MutableData()[buffer->Length()] = byte;
  buffer->SetLength(buffer->Length() + 1);
  return true;
}

bool TerminateBuffer(TextBuffer* buffer) {
  if (buffer->Length() == 0 || buffer->Data()[buffer->Length() - 1] == '\0') return true;
  return AppendChar(buffer, '\0');
}

void UnterminateBuffer(TextBuffer* buffer) {
  if (buffer->Length() > 0 && buffer->Data()[buffer->Length() - 1] == '\0') {
    buffer->SetLength(buffer->Length() - 1);
  }
}

void FreeBufferData(TextBuffer* buffer) { buffer->Free(); }

std::int32_t ReadBufferLine(const TextBuffer& buffer, std::int32_t position, char* out,
                            std::size_t size) {
  if (size > 0) out[0] = '\0';
  // At the end there is no line left: returning the position again would loop for ever.
  if (position < 0 || position >= buffer.Length() || size == 0) return -1;
  const char* data = buffer.Data();
  std::size_t copied = 0;
  std::int32_t at = position;
  // One byte of `out` is held back for the NUL. With size 4, "abcdef" gives "abc" and position 3,
  // and the next call goes on from "d".
  while (at < buffer.Length() && copied + 1 < size) {
    const char byte = data[at++];
    if (byte == '\n') break;
    out[copied++] = byte;
  }
  out[copied] = '\0';
  return at;
}

int ReadStreamToBuffer(std::FILE* stream, TextBuffer* buffer) {
  char block[1024];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, stream);
    // The block is appended before the short count is examined, so the last partial block is kept.
    // Bytes read before an error stay in the buffer.
    if (got > 0 && !AppendBytes(buffer, block, got)) return 0;
    if (got < sizeof block) return std::ferror(stream) ? 0 : 1;
  }
}

int ReadFdToBuffer(int fd, TextBuffer* buffer) {
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      // A signal that interrupts the read before any data arrives is no error, so the read is
      // tried again.
      if (errno == EINTR) continue;
      return 0;
    }
    if (got == 0) return 1;
    if (!AppendBytes(buffer, block, static_cast<std::size_t>(got))) return 0;
  }
}
