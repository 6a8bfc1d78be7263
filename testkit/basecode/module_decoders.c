/* The module decoders over memory. */
#include "testkit/basecode/module_decoders.h"

#include <stdlib.h>
#include <string.h>

#include "testkit/bases/modules/inflate.h"
#include "testkit/bases/modules/vxpack.h"

/* Both ends of a decoder run over the caller's buffers. `position` stays at or below `size` and
   `out_size` at or below `out_limit`, so the subtractions in the callbacks cannot wrap. */
typedef struct Memory {
  const uint8_t* data;
  uint32_t size;
  uint32_t position;
  uint8_t* out;
  uint32_t out_limit;
  uint32_t out_size;
} Memory;

/* Gives fewer bytes than asked for near the end of the input, and 0 once it is used up. */
static u32 ReadMemory(void* context, u8* buffer, u32 count) {
  Memory* m = (Memory*)context;
  u32 left = m->size - m->position;
  if (count > left) count = left;
  memcpy(buffer, m->data + m->position, count);
  m->position += count;
  return count;
}

/* Takes only what fits; a count below the one asked for tells the caller that the output is full. */
static u32 WriteMemory(void* context, const u8* data, u32 count) {
  Memory* m = (Memory*)context;
  u32 room = m->out_limit - m->out_size;
  if (count > room) count = room;
  memcpy(m->out + m->out_size, data, count);
  m->out_size += count;
  return count;
}

int VxHostInflate(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_limit,
                  uint32_t* out_size) {
  Memory m = {in, in_size, 0, out, out_limit, 0};
  VxInput* input = malloc(sizeof *input);
  VxOutput* output = malloc(sizeof *output);
  VxInflateState* state = malloc(sizeof *state);
  /* Stands as the result when an allocation fails and the decoder is not run. */
  int result = VX_INFLATE_OUTPUT;
  if (input != NULL && output != NULL && state != NULL) {
    VxInputStart(input, ReadMemory, &m, in_size);
    VxOutputStart(output, WriteMemory, &m, out_limit);
    result = VxInflate(state, input, output);
  }
  free(state);
  free(output);
  free(input);
  *out_size = m.out_size;
  return result;
}

int VxHostUnpack(const uint8_t* file, uint32_t file_size, uint8_t* out, uint32_t out_limit,
                 uint32_t* out_size) {
  *out_size = 0;
  VxPackHeader header;
  /* The size is compared first, so VxReadPackHeader is given at least a whole header. */
  if (file_size < VX_PACK_HEADER_SIZE || !VxReadPackHeader(file, file_size, &header)) return -1;
  if (header.unpacked_size > out_limit) return VX_UNPACK_OUTPUT;
  /* ReadMemory relies on `packed_size` lying within the file, which the header check has to
     ensure. */
  Memory m = {file + VX_PACK_HEADER_SIZE, header.packed_size, 0, out, out_limit, 0};
  VxInput* input = malloc(sizeof *input);
  VxOutput* output = malloc(sizeof *output);
  int result = VX_UNPACK_OUTPUT;
  if (input != NULL && output != NULL) {
    VxInputStart(input, ReadMemory, &m, header.packed_size);
    /* The limit is the size the header states, already known to fit `out_limit`. */
    VxOutputStart(output, WriteMemory, &m, header.unpacked_size);
    result = VxUnpack(&header, input, output);
  }
  free(output);
  free(input);
  *out_size = m.out_size;
  return result;
}
