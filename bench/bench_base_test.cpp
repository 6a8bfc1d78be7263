// The generated base of the benchmarks: it loads whole, and with the sample kernel and ZIP
// extractor it finds the standard test file loose and inside nested real zips, so the scanning
// benchmark measures archives really opened.
#include "bench/bench_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/base_set.h"
#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "testkit/temp_folder.h"

namespace {

std::string Sample(const char* name) { return std::string(TEZ_SAMPLES_DIR) + "/" + name; }

// With 200 records the generator runs its 20-step cycle of record kinds ten times, so types 3 to 7
// all occur, and it makes 41 names: one root and two for each of 20 families. The test file's
// record comes on top of the 200 in either variant.
BenchBaseOptions SmallBase(bool with_zip) {
  BenchBaseOptions options;
  options.records = 200;
  options.modules = 5;
  options.kernel_module = TEZ_KERNEL_MODULE;
  options.bench_module = TEZ_BENCH_MODULE;
  if (with_zip) options.zip_module = TEZ_ZIP_MODULE;
  options.test_file_record = true;
  return options;
}

class BenchBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    HostInit();
    // Set before EngineInit, so that temporary files made during a scan land in this test's own
    // folder.
    ASSERT_TRUE(HostSetTempFolder(folder_.path().c_str()));
    HostSetEngineCallback(nullptr);
    ASSERT_EQ(EngineInit(), 1);
  }
  // Runs before folder_ is destroyed, so the engine is stopped and its private folder removed
  // while the enclosing folder still exists.
  void TearDown() override {
    EngineDone();
    HostRemovePrivateTempFolder();
  }

  // Builds and loads a base; returns the loader's result.
  std::int32_t Load(const BenchBaseOptions& options) {
    Bytes base;
    std::string error;
    std::string set_path;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(GenerateBenchBase(options, &base, &error)) << error;
    EXPECT_TRUE(WriteBenchBaseSet(folder_.path(), base, &set_path));
    return EngineLoadBases(set_path.c_str());
  }

  // Gives back only the result flags; the engine's return value is dropped because the tests judge
  // the flags alone. The object starts zeroed, so no flag is set beforehand.
  static std::uint32_t Scan(const std::string& path, std::uint32_t mode) {
    ScanObject object{};
    object.object_type = kObjectFile;
    object.mode = mode;
    std::snprintf(object.name, sizeof object.name, "%s", path.c_str());
    (void)EngineProcessObject(&object);
    return object.result;
  }

  testkit::TempFolder folder_;
};

// Leaves out kArchives, so each case states for itself whether archives may be opened.
constexpr std::uint32_t kStandard = ScanModeFlags::kFileMaskAll | ScanModeFlags::kCureReportOnly |
                                    ScanModeFlags::kUnpack | ScanModeFlags::kCodeAnalyser;

TEST_F(BenchBaseTest, LoadsWholeWithEveryRecord) {
  ASSERT_EQ(Load(SmallBase(true)), kBasesLoaded);
  // The generated records, the test file's and the extractor's.
  EXPECT_EQ(g_base_load_progress.records, 202u);
}

TEST_F(BenchBaseTest, FindsTheTestFileLooseAndInNestedZips) {
  ASSERT_EQ(Load(SmallBase(true)), kBasesLoaded);
  struct Case {
    const char* name;
    const char* sample;
    std::uint32_t mode;
    bool want_infected;
  };
  // nested.zip appears with and without kArchives: the same file must change from infected to not
  // infected by that bit alone.
  const Case cases[] = {
      {"clean text", "clean.txt", kStandard | ScanModeFlags::kArchives, false},
      {"test file", "eicar.com", kStandard, true},
      {"deflated zip", "eicar_deflated.zip", kStandard | ScanModeFlags::kArchives, true},
      {"zip in a zip", "nested.zip", kStandard | ScanModeFlags::kArchives, true},
      {"clean zip", "clean.zip", kStandard | ScanModeFlags::kArchives, false},
      {"zip not opened without the archive bit", "nested.zip", kStandard, false},
      {"whole-file pass over the test file", "eicar.com", kStandard | ScanModeFlags::kRedundant,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t result = Scan(Sample(c.sample), c.mode);
    EXPECT_EQ((result & ScanResultFlags::kInfected) != 0, c.want_infected)
        << "result 0x" << std::hex << result;
    // Without this check a file that was never opened would pass as clean.
    EXPECT_EQ(result & (ScanResultFlags::kCannotOpen | ScanResultFlags::kNotScanned), 0u)
        << "result 0x" << std::hex << result;
  }
}

TEST_F(BenchBaseTest, WithoutTheExtractorArchivesStayClosed) {
  ASSERT_EQ(Load(SmallBase(false)), kBasesLoaded);
  // 200 generated records and the test file's; an empty zip_module adds neither the extractor nor
  // its record.
  EXPECT_EQ(g_base_load_progress.records, 201u);
  const std::uint32_t result = Scan(Sample("nested.zip"), kStandard | ScanModeFlags::kArchives);
  EXPECT_EQ(result & ScanResultFlags::kInfected, 0u) << "result 0x" << std::hex << result;
}

// Needs no fixture, since generating a base only reads module files and never starts the engine.
TEST(BenchBase, MissingModuleIsAnError) {
  struct Case {
    const char* name;
    bool kernel_missing;
    bool zip_missing;
  };
  const Case cases[] = {{"kernel", true, false}, {"extractor", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the variant with the extractor, as an empty zip_module would skip that read.
    BenchBaseOptions options = SmallBase(true);
    if (c.kernel_missing) options.kernel_module = "/nonexistent/kernel.o";
    if (c.zip_missing) options.zip_module = "/nonexistent/zip.o";
    Bytes base;
    std::string error;
    EXPECT_FALSE(GenerateBenchBase(options, &base, &error));
    EXPECT_NE(error.find("/nonexistent/"), std::string::npos) << "error: " << error;
    // The output is assigned only after every module was read, so a failure leaves it untouched.
    EXPECT_TRUE(base.empty());
  }
}

}  // namespace
