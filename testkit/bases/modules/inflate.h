/* A compact inflate (the deflate format of ZIP entries): stored, fixed and dynamic blocks,
   with every code checked, for base modules that have no C library. */
#ifndef VX_INFLATE_H
#define VX_INFLATE_H

#include "stream_io.h"

#define VX_MAX_BITS 15
#define VX_MAX_LENGTH_CODES 286
#define VX_MAX_DISTANCE_CODES 30
/* The fixed code assigns codes to 288 symbols, but the last two have no length entry and are
   refused when decoded. */
#define VX_FIXED_LENGTH_CODES 288

/* Results of VxInflate. */
#define VX_INFLATE_OK 0
#define VX_INFLATE_SHORT_INPUT 1 /* the compressed data ended early */
#define VX_INFLATE_BAD_DATA 2    /* an invalid block type, code, length or distance */
#define VX_INFLATE_OUTPUT 3      /* the output went past its limit or could not be written */

/* Holds a canonical code without storing any code values: the counts and the symbol order are
   enough to decode. count[0] counts the symbols that have no code. */
typedef struct VxHuffman {
  short count[VX_MAX_BITS + 1];        /* codes of each length */
  short symbol[VX_FIXED_LENGTH_CODES]; /* symbols ordered by code */
} VxHuffman;

/* The working state of one inflate run, supplied by the caller. The tables are rebuilt for each
   fixed or dynamic block, while the unread bits carry over from block to block. */
typedef struct VxInflateState {
  VxInput* in;
  VxOutput* out;
  u32 bit_buffer;
  int bit_count;
  VxHuffman lengths;
  VxHuffman distances;
} VxInflateState;

/* Indexed by symbol - 257; the extra bits are added to the base. Symbol 266 gives index 9, base 13
   and one extra bit, so length 13 or 14. */
static const u16 kVxLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
static const u8 kVxLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const u16 kVxDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const u8 kVxDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const u8 kVxCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

/* `need` bits (0 to 16), least significant first; -1 when the input ended. */
static int VxBits(VxInflateState* s, int need) {
  /* Bytes are fetched only when needed, so fewer than 8 bits remain after a successful call and
     the buffer holds at most 23. VxInflateStored relies on this. A `need` of 0 reads nothing and
     gives 0. */
  while (s->bit_count < need) {
    int byte = VxGetByte(s->in);
    if (byte < 0) return -1;
    s->bit_buffer |= (u32)byte << s->bit_count;
    s->bit_count += 8;
  }
  u32 value = s->bit_buffer & ((1u << need) - 1u);
  s->bit_buffer >>= need;
  s->bit_count -= need;
  return (int)value;
}

/* Builds the canonical code of `n` symbols from their code lengths. Returns 0 for an
   over-subscribed set of lengths or a length above 15; an incomplete code is allowed (its
   unused codes fail when met). */
static int VxBuildHuffman(VxHuffman* h, const u8* length, int n) {
  short offsets[VX_MAX_BITS + 1];
  for (int len = 0; len <= VX_MAX_BITS; ++len) h->count[len] = 0;
  for (int symbol = 0; symbol < n; ++symbol) {
    /* Checked before the length is used as an index into count. */
    if (length[symbol] > VX_MAX_BITS) return 0;
    ++h->count[length[symbol]];
  }
  /* Counts the codes still free at each length. Lengths 1, 2, 2 leave 1 and then 0, a complete
     code; lengths 1, 1, 1 give -1 and are refused. */
  int left = 1;
  for (int len = 1; len <= VX_MAX_BITS; ++len) {
    left <<= 1;
    left -= h->count[len];
    if (left < 0) return 0;
  }
  offsets[1] = 0;
  for (int len = 1; len < VX_MAX_BITS; ++len)
    offsets[len + 1] = (short)(offsets[len] + h->count[len]);
  /* Going through the symbols in ascending order keeps those of equal length in canonical order.
     Symbols of length 0 get no place. */
  for (int symbol = 0; symbol < n; ++symbol) {
    if (length[symbol] != 0) h->symbol[offsets[length[symbol]]++] = (short)symbol;
  }
  return 1;
}

/* The next symbol of code `h`; -1 at the end of input, -2 for an unused code. */
static int VxDecodeSymbol(VxInflateState* s, const VxHuffman* h) {
  /* Code bits arrive most significant first, unlike the numbers VxBits returns, so they are taken
     one at a time. `first` is the first code of the current length and `index` its place in
     symbol. With lengths 1, 2, 2 the bits 1, 1 pass length 1, leaving first 2 and index 1; code 3
     then selects symbol[1 + 3 - 2], the third symbol. */
  int code = 0;
  int first = 0;
  int index = 0;
  for (int len = 1; len <= VX_MAX_BITS; ++len) {
    int bit = VxBits(s, 1);
    if (bit < 0) return -1;
    code |= bit;
    int count = h->count[len];
    if (code - count < first) return h->symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -2;
}

/* Decodes literals and references until the end-of-block symbol 256. Both code tables must be
   built before the call. */
static int VxInflateCodes(VxInflateState* s) {
  for (;;) {
    int symbol = VxDecodeSymbol(s, &s->lengths);
    if (symbol == -1) return VX_INFLATE_SHORT_INPUT;
    if (symbol < 0) return VX_INFLATE_BAD_DATA;
    if (symbol < 256) {
      VxPutByte(s->out, (u8)symbol);
      if (s->out->failed) return VX_INFLATE_OUTPUT;
      continue;
    }
    if (symbol == 256) return VX_INFLATE_OK;
    symbol -= 257;
    /* Symbols 286 and 287 would index past the length tables. */
    if (symbol >= 29) return VX_INFLATE_BAD_DATA;
    int extra = VxBits(s, kVxLengthExtra[symbol]);
    if (extra < 0) return VX_INFLATE_SHORT_INPUT;
    u32 length = kVxLengthBase[symbol] + (u32)extra;
    symbol = VxDecodeSymbol(s, &s->distances);
    if (symbol == -1) return VX_INFLATE_SHORT_INPUT;
    if (symbol < 0 || symbol >= VX_MAX_DISTANCE_CODES) return VX_INFLATE_BAD_DATA;
    extra = VxBits(s, kVxDistanceExtra[symbol]);
    if (extra < 0) return VX_INFLATE_SHORT_INPUT;
    u32 distance = kVxDistanceBase[symbol] + (u32)extra;
    /* A reference may not reach back before the start of the output, so this is checked before
       anything is copied. */
    if (distance > s->out->total) return VX_INFLATE_BAD_DATA;
    if (!VxCopyBack(s->out, distance, length)) return VX_INFLATE_OUTPUT;
  }
}

static int VxInflateStored(VxInflateState* s) {
  /* Fewer than 8 bits are left here, all of them padding up to the byte boundary, so no whole
     input byte is lost. */
  s->bit_buffer = 0;
  s->bit_count = 0;
  int bytes[4];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = VxGetByte(s->in);
    if (bytes[i] < 0) return VX_INFLATE_SHORT_INPUT;
  }
  u32 length = (u32)bytes[0] | ((u32)bytes[1] << 8);
  u32 complement = (u32)bytes[2] | ((u32)bytes[3] << 8);
  /* The second field must be the bitwise complement of the length: 5 goes with 0xFFFA. A length of
     0 is valid and writes nothing. */
  if ((length ^ 0xFFFFu) != complement) return VX_INFLATE_BAD_DATA;
  while (length-- != 0) {
    int byte = VxGetByte(s->in);
    if (byte < 0) return VX_INFLATE_SHORT_INPUT;
    VxPutByte(s->out, (u8)byte);
    if (s->out->failed) return VX_INFLATE_OUTPUT;
  }
  return VX_INFLATE_OK;
}

static int VxInflateFixed(VxInflateState* s) {
  u8 length[VX_FIXED_LENGTH_CODES];
  int symbol = 0;
  for (; symbol < 144; ++symbol) length[symbol] = 8;
  for (; symbol < 256; ++symbol) length[symbol] = 9;
  for (; symbol < 280; ++symbol) length[symbol] = 7;
  for (; symbol < VX_FIXED_LENGTH_CODES; ++symbol) length[symbol] = 8;
  /* The result can be ignored because these constant lengths form a complete code. */
  VxBuildHuffman(&s->lengths, length, VX_FIXED_LENGTH_CODES);
  for (symbol = 0; symbol < VX_MAX_DISTANCE_CODES; ++symbol) length[symbol] = 5;
  /* Thirty 5-bit codes leave two of the 32 unused; meeting one of those makes VxDecodeSymbol
     return -2. */
  VxBuildHuffman(&s->distances, length, VX_MAX_DISTANCE_CODES);
  return VxInflateCodes(s);
}

static int VxInflateDynamic(VxInflateState* s) {
  /* Holds the 19 lengths of the code-length code first, then the literal and distance lengths one
     after the other. */
  u8 length[VX_MAX_LENGTH_CODES + VX_MAX_DISTANCE_CODES];
  int literal_count = VxBits(s, 5);
  int distance_count = VxBits(s, 5);
  int code_count = VxBits(s, 4);
  if (literal_count < 0 || distance_count < 0 || code_count < 0) return VX_INFLATE_SHORT_INPUT;
  literal_count += 257;
  distance_count += 1;
  code_count += 4;
  /* Five bits can state up to 288 literal and 32 distance codes, more than the array is sized for. */
  if (literal_count > VX_MAX_LENGTH_CODES || distance_count > VX_MAX_DISTANCE_CODES) {
    return VX_INFLATE_BAD_DATA;
  }
  int index = 0;
  for (; index < code_count; ++index) {
    int bits = VxBits(s, 3);
    if (bits < 0) return VX_INFLATE_SHORT_INPUT;
    length[kVxCodeLengthOrder[index]] = (u8)bits;
  }
  /* Lengths left out of the stream count as 0, and the array has no initial values, so they must
     be filled in. */
  for (; index < 19; ++index) length[kVxCodeLengthOrder[index]] = 0;
  /* The literal table serves for the code-length code until all the lengths are read; only then is
     it rebuilt below. */
  if (!VxBuildHuffman(&s->lengths, length, 19)) return VX_INFLATE_BAD_DATA;

  /* Both sets of lengths form one sequence, so a repeat may run from the literal lengths into the
     distance lengths. */
  const int total = literal_count + distance_count;
  index = 0;
  while (index < total) {
    int symbol = VxDecodeSymbol(s, &s->lengths);
    if (symbol == -1) return VX_INFLATE_SHORT_INPUT;
    if (symbol < 0) return VX_INFLATE_BAD_DATA;
    if (symbol < 16) {
      length[index++] = (u8)symbol;
      continue;
    }
    u8 repeated = 0;
    int times = 0;
    if (symbol == 16) {
      /* Symbol 16 repeats the previous length, and at the start there is none. */
      if (index == 0) return VX_INFLATE_BAD_DATA;
      repeated = length[index - 1];
      times = VxBits(s, 2);
      if (times < 0) return VX_INFLATE_SHORT_INPUT;
      times += 3;
    } else if (symbol == 17) {
      times = VxBits(s, 3);
      if (times < 0) return VX_INFLATE_SHORT_INPUT;
      times += 3;
    } else {
      times = VxBits(s, 7);
      if (times < 0) return VX_INFLATE_SHORT_INPUT;
      /* Seven bits plus 11 give runs of 11 to 138 zeros; symbol 17 covers runs of 3 to 10. */
      times += 11;
    }
    /* Keeps a long run from writing past the announced lengths and the array. */
    if (index + times > total) return VX_INFLATE_BAD_DATA;
    while (times-- != 0) length[index++] = repeated;
  }
  if (length[256] == 0) return VX_INFLATE_BAD_DATA; /* no end-of-block code */
  if (!VxBuildHuffman(&s->lengths, length, literal_count)) return VX_INFLATE_BAD_DATA;
  /* A distance code with no symbols is accepted here, so a block of literals alone still works; a
     reference in it fails when decoded. */
  if (!VxBuildHuffman(&s->distances, length + literal_count, distance_count)) {
    return VX_INFLATE_BAD_DATA;
  }
  return VxInflateCodes(s);
}

/* Inflates the deflate stream of `in` into `out`. Returns a VX_INFLATE_ result; the output
   window is written out on success. */
static int VxInflate(VxInflateState* s, VxInput* in, VxOutput* out) {
  s->in = in;
  s->out = out;
  s->bit_buffer = 0;
  s->bit_count = 0;
  int last = 0;
  while (!last) {
    last = VxBits(s, 1);
    int type = VxBits(s, 2);
    /* Tested before the loop condition sees `last`, since -1 would count as true and pass for a
       final block. */
    if (last < 0 || type < 0) return VX_INFLATE_SHORT_INPUT;
    /* Block type 3 matches no branch and keeps this result. */
    int result = VX_INFLATE_BAD_DATA;
    if (type == 0) {
      result = VxInflateStored(s);
    } else if (type == 1) {
      result = VxInflateFixed(s);
    } else if (type == 2) {
      result = VxInflateDynamic(s);
    }
    if (result != VX_INFLATE_OK) return result;
  }
  return VxOutputFinish(out) ? VX_INFLATE_OK : VX_INFLATE_OUTPUT;
}

#endif
