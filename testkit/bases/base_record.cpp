/*
 * Writes the named fields low byte first at a running offset that allows for the mask byte type 3
 * lacks.
 */
#include "testkit/bases/base_record.h"

#include "testkit/bases/base_writer.h"

Bytes EncodeRecord(int type, const RecordFields& fields) {
  Bytes r(type == 3 || type == 4 ? 34 : 23, 0);
  r[0] = fields.method;
  Put16(r, 1, fields.offset);
  Put16(r, 3, fields.value);
  std::size_t at = 5;
  // `sum` then starts at 5 for type 3, otherwise at 6.
  if (type != 3) r[at++] = fields.sub_type_mask;
  Put32(r, at, fields.sum);
  r[at + 4] = fields.length2;
  Put16(r, at + 5, fields.offset2);
  Put32(r, at + 7, fields.sum2);
  Put16(r, at + 11, fields.module);
  Put32(r, at + 13, fields.name);
  return r;
}
