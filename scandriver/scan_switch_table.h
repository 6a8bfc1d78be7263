// The scanner switches that turn one setting on or off, read by the scanner, the service and the
// profile editor alike so that each such switch is defined once. A letter alone gives its plain
// setting; the letter followed by "-" gives the other one.
#pragma once

#include <cstdint>

#include "support/location.h"
#include "support/profile.h"

// Where a switch writes.
enum class SwitchField : std::uint8_t {
  kLocationFlag,  // a 0/1 field of every location group
  kLocationBit,   // a bit of a field of every location group
  kShowBit,       // a bit of the profile's ShowBits
};

struct ScanSwitch {
  char letter;
  SwitchField field;
  std::uint8_t ScanLocation::*location_field;  // null for kShowBit
  std::uint32_t bit;                           // for kLocationBit and kShowBit
  bool plain_on;                               // the letter alone sets the flag or bit
};

inline constexpr ScanSwitch kScanSwitches[] = {
    {'A', SwitchField::kLocationFlag, &ScanLocation::Archives, 0, false},
    {'U', SwitchField::kLocationFlag, &ScanLocation::Packed, 0, false},
    {'H', SwitchField::kLocationFlag, &ScanLocation::CodeAnalyser, 0, false},
    {'R', SwitchField::kLocationFlag, &ScanLocation::SubDirectories, 0, false},
    {'V', SwitchField::kLocationFlag, &ScanLocation::RedundantScan, 0, true},
    {'C', SwitchField::kLocationBit, &ScanLocation::LinkFlags, kLinkCrossFs, false},
    {'K', SwitchField::kShowBit, nullptr, kShowPack, false},
    {'O', SwitchField::kShowBit, nullptr, kShowOk, true},
};

// The table's entry for `letter` (case counts), or null.
constexpr const ScanSwitch* FindScanSwitch(char letter) {
  for (const ScanSwitch& entry : kScanSwitches) {
    if (entry.letter == letter) return &entry;
  }
  return nullptr;
}

// Writes the switch's setting (the other one when `inverted`) into `profile` and every group.
inline void ApplyScanSwitch(const ScanSwitch& entry, Profile& profile, bool inverted) {
  const bool on = entry.plain_on != inverted;
  if (entry.field == SwitchField::kShowBit) {
    profile.ShowBits = on ? profile.ShowBits | entry.bit : profile.ShowBits & ~entry.bit;
    return;
  }
  const auto bit = static_cast<std::uint8_t>(entry.bit);
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    std::uint8_t& value = g->*entry.location_field;
    if (entry.field == SwitchField::kLocationFlag) {
      value = on ? 1 : 0;
    } else {
      value = static_cast<std::uint8_t>(on ? value | bit : value & ~bit);
    }
  }
}
