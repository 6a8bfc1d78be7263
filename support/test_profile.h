// For tests: a Profile with its defaults, freed at the end, and a quick way to give it groups.
#pragma once

#include <gtest/gtest.h>

#include "support/location.h"
#include "support/profile.h"

struct TestProfile {
  Profile p{};
  TestProfile() { EXPECT_EQ(SetProfileDefaults(p, ""), 0); }
  ~TestProfile() { FreeProfile(p); }
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;
  // Appends a group of default settings holding one object (the first group takes the first).
  ScanLocation* Add(const char* name, std::uint8_t flags) {
    ScanLocation* g = p.Groups;
    if (g->FirstObject != nullptr) {
      g = InitLocation(nullptr);
      AppendLocation(&p.Groups, g);
    }
    EXPECT_EQ(AddObject(g, name, flags), 1);
    return g;
  }
};
