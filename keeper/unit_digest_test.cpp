#include "keeper/unit_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const UnitDigest& digest) {
  std::string out;
  char two[3];
  for (unsigned char byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    out += two;
  }
  return out;
}

// Small and large units take different code paths; both must give the standard SHA-256, so
// that a unit is known by its bytes whichever path hashed it.
TEST(UnitDigestTest, StandardSha256AtEverySize) {
  struct Case {
    const char* name;
    std::string data;
    const char* want;
  };
  const Case cases[] = {
      {.name = "empty",
       .data = "",
       .want = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {.name = "abc",
       .data = "abc",
       .want = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {.name = "one million a",
       .data = std::string(1000000, 'a'),
       .want = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(DigestOfUnit(c.data)), c.want);
  }
  // Around the size where the paths meet, equal bytes give equal digests and one more byte
  // another.
  for (std::size_t size : {(256u << 10) - 1, 256u << 10, (256u << 10) + 1}) {
    SCOPED_TRACE(size);
    const std::string data(size, 'x');
    EXPECT_EQ(DigestOfUnit(data), DigestOfUnit(std::string(data)));
    EXPECT_NE(DigestOfUnit(data), DigestOfUnit(data + "x"));
  }
}

}  // namespace
