// Matching scenarios for the differential tests: bases, a work area and a file made from a stream
// of choices (random numbers in the tests, the input bytes in the fuzz target), matched once by
// the engine and once by the reference matcher, with every observable outcome compared.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "testkit/bases/base_writer.h"

struct ScanEngine;

// Where a scenario takes its decisions from.
class MatchChoices {
 public:
  virtual ~MatchChoices() = default;
  // A number from 0 to `n` - 1 (`n` > 0).
  virtual std::uint32_t Next(std::uint32_t n) = 0;
};

class RandomMatchChoices : public MatchChoices {
 public:
  explicit RandomMatchChoices(std::uint32_t seed) : random_(seed) {}
  std::uint32_t Next(std::uint32_t n) override { return random_() % n; }

 private:
  std::mt19937 random_;
};

// Reads the choices from bytes; zeros once they run out.
class ByteMatchChoices : public MatchChoices {
 public:
  ByteMatchChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Next(std::uint32_t n) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Makes `engine` ready for scenarios: the variables the answer module reads, and the kernel's
// program test of the scenarios.
void PrepareMatchScenarios(ScanEngine* engine);

// The test modules the scenarios' records name: "answer" (answers what the scenario chose) and
// "answer_poke" (the same, after changing bytes of the work area).
struct MatchScenarioModules {
  Bytes answer;
  Bytes answer_poke;
};

// One scenario: writes its bases into `folder`, loads them into `engine`, and compares every
// record search, the exemption check and the whole-file pass of the engine against the reference.
// Returns "" when both agree, else the first difference.
std::string RunMatchScenario(ScanEngine* engine, const std::string& folder,
                             const MatchScenarioModules& modules, MatchChoices& choices);
