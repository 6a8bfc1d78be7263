/* Buffered byte input and a 32 KB output window for the decoders of the sample modules. The
   caller supplies the transfers, so the same decoders run inside a base module (engine
   services) and in a host test (memory). Freestanding: no C library. */
#ifndef VX_STREAM_IO_H
#define VX_STREAM_IO_H

#ifndef VX_BASIC_TYPES
#define VX_BASIC_TYPES
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
#endif

#define VX_INPUT_BUFFER 4096u
#define VX_WINDOW_SIZE 32768u
#define VX_WINDOW_MASK (VX_WINDOW_SIZE - 1u)

/* Reads up to `count` bytes; returns how many were read (0 at the end or on failure). */
typedef u32 (*VxReadFn)(void* context, u8* buffer, u32 count);
/* Writes `count` bytes; returns how many were written (fewer is a failure). */
typedef u32 (*VxWriteFn)(void* context, const u8* data, u32 count);

typedef struct VxInput {
  VxReadFn read;
  void* context;
  u32 left; /* bytes the source may still give */
  u32 position;
  u32 length;
  int ended; /* set once a byte was asked for beyond the source */
  u8 buffer[VX_INPUT_BUFFER];
} VxInput;

typedef struct VxOutput {
  VxWriteFn write;
  void* context;
  u32 limit;  /* most bytes the stream may produce */
  u32 total;  /* bytes produced so far */
  int failed; /* a write fell short, or the stream went past its limit */
  u8 window[VX_WINDOW_SIZE];
} VxOutput;

static inline void VxInputStart(VxInput* in, VxReadFn read, void* context, u32 size) {
  in->read = read;
  in->context = context;
  in->left = size;
  in->position = 0;
  in->length = 0;
  in->ended = 0;
}

/* The next byte, or -1 (and `ended` set) when the source has no more. */
static inline int VxGetByte(VxInput* in) {
  if (in->position == in->length) {
    u32 want = in->left < VX_INPUT_BUFFER ? in->left : VX_INPUT_BUFFER;
    u32 got = want == 0 ? 0 : in->read(in->context, in->buffer, want);
    if (got == 0 || got > want) {
      in->ended = 1;
      return -1;
    }
    in->left -= got;
    in->position = 0;
    in->length = got;
  }
  return in->buffer[in->position++];
}

static inline void VxOutputStart(VxOutput* out, VxWriteFn write, void* context, u32 limit) {
  out->write = write;
  out->context = context;
  out->limit = limit;
  out->total = 0;
  out->failed = 0;
}

static inline void VxFlushWindow(VxOutput* out, u32 count) {
  if (count != 0 && out->write(out->context, out->window, count) != count) out->failed = 1;
}

static inline void VxPutByte(VxOutput* out, u8 byte) {
  if (out->failed) return;
  if (out->total >= out->limit) {
    out->failed = 1;
    return;
  }
  out->window[out->total & VX_WINDOW_MASK] = byte;
  ++out->total;
  if ((out->total & VX_WINDOW_MASK) == 0) VxFlushWindow(out, VX_WINDOW_SIZE);
}

/* Copies `length` bytes from `distance` back (1 to 32,768); 0 when the distance reaches before
   the start of the output. */
static inline int VxCopyBack(VxOutput* out, u32 distance, u32 length) {
  if (distance == 0 || distance > out->total || distance > VX_WINDOW_SIZE) return 0;
  while (length-- != 0 && !out->failed) {
    VxPutByte(out, out->window[(out->total - distance) & VX_WINDOW_MASK]);
  }
  return !out->failed;
}

/* Writes what the window still holds; 1 when every byte went out. */
static inline int VxOutputFinish(VxOutput* out) {
  if (!out->failed) VxFlushWindow(out, out->total & VX_WINDOW_MASK);
  return !out->failed;
}

#endif
