// The engine's matcher against the reference matcher over random scenarios: random bases (values
// that collide, warnings of equal and different lengths, sub-type masks, modules, exemptions,
// whole-file records taken from the file), random work areas and random files.
#include <gtest/gtest.h>

#include "engine/base_test_support.h"
#include "engine/engine.h"
#include "testkit/matching/match_scenario.h"
#include "testkit/temp_folder.h"

namespace {

// Enough scenarios to meet every path many times, few enough for a second or two.
constexpr std::uint32_t kScenarios = 300;

TEST(RecordMatchDifferential, EngineAgreesWithTheReference) {
  ASSERT_EQ(EngineInit(), 1);
  PrepareMatchScenarios(g_scan_engine);
  testkit::TempFolder folder;
  const MatchScenarioModules modules = {TestModule("answer"), TestModule("answer_poke")};
  ASSERT_FALSE(modules.answer.empty());
  ASSERT_FALSE(modules.answer_poke.empty());
  for (std::uint32_t seed = 1; seed <= kScenarios; ++seed) {
    RandomMatchChoices choices(seed);
    const std::string difference = RunMatchScenario(g_scan_engine, folder.path(), modules, choices);
    ASSERT_EQ(difference, "") << "scenario " << seed;
  }
  EngineDone();
}

}  // namespace
