/*
 * Passes only in a build whose pointers are four bytes wide.
 */
#include <gtest/gtest.h>
TEST(Smoke, PointerIs32Bit) { EXPECT_EQ(sizeof(void*), 4u); }
