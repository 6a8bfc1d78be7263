// End-to-end cases of the engine over the sample bases of the test kit and its sample objects:
// files, real ZIP archives (stored, deflated, a zip inside a zip), the packed sample, the curable
// sample and the boot-sector sample in a disk image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/host_message.h"
#include "testkit/samples/sample_objects.h"
#include "testkit/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so callers that depend on the
// contents check the size.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Sample(const std::string& name) { return std::string(TEZ_SAMPLES_DIR) + "/" + name; }

// The host of these cases: records the messages of one object (without progress ticks), with
// the names the engine shows at each, and answers from a table.
class SampleHost {
 public:
  // The newest host receives the messages. It is made current before the callback is installed, so
  // no message can arrive without a host to take it.
  SampleHost() {
    current_ = this;
    previous_ = HostSetEngineCallback(&SampleHost::Callback);
  }
  ~SampleHost() {
    // The earlier callback comes back before current_ is cleared, and Callback itself answers 0
    // while no host is current.
    HostSetEngineCallback(previous_);
    current_ = nullptr;
  }
  // Copying is ruled out because current_ holds the address of one particular host.
  SampleHost(const SampleHost&) = delete;
  SampleHost& operator=(const SampleHost&) = delete;

  // The first entry for a code wins, and a code without an entry is answered with 0.
  void Answer(std::int32_t code, std::int32_t answer) { answers_.push_back({code, answer}); }

  // "523 268 514 512": the codes in order.
  std::string Codes() const {
    std::string text;
    for (const auto& [code, name] : messages_) {
      if (!text.empty()) text += ' ';
      text += std::to_string(code);
    }
    return text;
  }
  // The names that came with messages 268 (display names), 514 (virus), 516 and 517.
  std::vector<std::string> NamesOf(std::int32_t code) const {
    std::vector<std::string> names;
    for (const auto& [c, name] : messages_) {
      // A message that came without a name still adds an empty string, so the size of the list is
      // the number of such messages.
      if (c == code) names.push_back(name);
    }
    return names;
  }

  // The result bits of each object finished (message 512), in order.
  const std::vector<std::uint32_t>& DoneResults() const { return done_results_; }

 private:
  // What the argument points to depends on the code: a plain string for message 268, a ScanObject
  // for the others read here. The pointer is converted up front but followed only in the branches
  // where it is an object.
  static std::int32_t Callback(std::int32_t code, std::intptr_t argument) {
    SampleHost* self = current_;
    // Progress ticks are dropped before anything is recorded, so the expected code sequences need
    // not list them.
    if (self == nullptr || code == kMsgProgress || code == kMsgStepDone) return 0;
    std::string name;
    auto* object = reinterpret_cast<ScanObject*>(argument);
    if (code == kMsgBeforeObject && argument != 0) {
      name = reinterpret_cast<const char*>(argument);
    } else if (code == kMsgVirusFound && object->virus_name != nullptr) {
      name = object->virus_name;
    } else if (code == kMsgWarningFound && object->warning_name != nullptr) {
      name = object->warning_name;
    } else if (code == kMsgSuspicionFound && object->suspicion_name != nullptr) {
      name = object->suspicion_name;
    } else if ((code == kMsgPacked || code == kMsgArchive) && object->virus_name != nullptr) {
      // For these two messages virus_name carries the name of the packer or archive format, such
      // as "ZIP", and not a detection.
      name = object->virus_name;
    }
    // The name is stored as a string of its own, so it stays readable whatever the engine does
    // with its buffers after the callback returns.
    self->messages_.push_back({code, name});
    if (code == kMsgObjectDone) self->done_results_.push_back(object->result);
    for (const auto& [answer_code, answer] : self->answers_) {
      if (answer_code == code) return answer;
    }
    return 0;
  }

  std::vector<std::uint32_t> done_results_;
  // The engine's callback is a plain function without a context argument, so the host has to be
  // found through a static pointer.
  static inline SampleHost* current_ = nullptr;
  EngineCallbackFn previous_ = nullptr;
  std::vector<std::pair<std::int32_t, std::string>> messages_;
  std::vector<std::pair<std::int32_t, std::int32_t>> answers_;
};

class SampleBasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineInit(), 1);
    ASSERT_EQ(EngineLoadBases(TEZ_SAMPLE_SET), 1);
    // Success from the load call is not taken as enough: with an empty list every object would
    // look clean and the "nothing found" cases would pass for the wrong reason.
    ASSERT_GT(g_scan_engine->base_list->Count(), 0) << "the sample bases did not load";
    ASSERT_TRUE(folder_.ok());
  }
  void TearDown() override { EngineDone(); }

  // A copy of a sample in the test's folder (cures and deletions act on the copy).
  std::string Copy(const std::string& name) {
    const std::string path = folder_.Path(name);
    // Overwriting is needed because tests loop over cases that copy the same sample again.
    std::filesystem::copy_file(Sample(name), path,
                               std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder_.Path(name);
    // An EXPECT and not an ASSERT, since the latter returns without a value and cannot be used in
    // a function that gives back a path.
    EXPECT_TRUE(sample_objects::WriteFile(path, bytes));
    return path;
  }

  // Runs one object through the engine and returns its final state. The engine's return value is
  // ignored, because the tests judge by the result bits and the messages. The names inside are
  // pointers, which the tests read before TearDown shuts the engine down.
  static ScanObject Scan(const std::string& path, std::uint32_t mode) {
    ScanObject object{};
    object.object_type = kObjectFile;
    object.mode = mode;
    // A path longer than the name field is cut and still terminated.
    std::snprintf(object.name, sizeof object.name, "%s", path.c_str());
    (void)EngineProcessObject(&object);
    return object;
  }

  testkit::TempFolder folder_;
};

constexpr std::uint32_t kAll = ScanModeFlags::kFileMaskAll;
constexpr std::uint32_t kReport = ScanModeFlags::kCureReportOnly;
constexpr std::uint32_t kZip = ScanModeFlags::kArchives;
constexpr std::uint32_t kUnpack = ScanModeFlags::kUnpack;
constexpr std::uint32_t kAnalyser = ScanModeFlags::kCodeAnalyser;
// Both bits are set on an archive that was opened, even when all its entries are clean, so archive
// cases add them to whatever else they expect.
constexpr std::uint32_t kArchiveResult = ScanResultFlags::kExtracting | ScanResultFlags::kReported;

// One entry of an archive: its check (268), and its scan (523, 268, ..., 512).
const std::string kCleanEntry = "268 523 268 512";
// Differs from a clean entry only by the 514 before the closing 512.
const std::string kDetectedEntry = "268 523 268 514 512";

// Results and code sequences are compared whole, so a stray bit or an extra message fails a case.
// In the nested archive the second entry is itself opened: its 523 268 is followed by 519 and its
// own entries, and the two 512 at the end close the inner and then the outer archive. Several
// samples run twice, with and without the mode bit they need, to show that the bit and not the
// sample makes the difference.
TEST_F(SampleBasesTest, ObjectsOfTheSampleSet) {
  struct Case {
    const char* name;
    const char* sample;  // in the samples folder
    std::uint32_t mode;
    std::uint32_t want_result;
    std::string want_codes;
    const char* want_name;  // virus, warning or suspicion name; "" for none
  };
  const Case cases[] = {
      {"clean file", "clean.txt", kAll | kReport, 0, "523 268 512", ""},
      {"test file", "eicar.com", kAll | kReport, ScanResultFlags::kInfected, "523 268 514 512",
       "EICAR-Test-File"},
      {"stored zip", "eicar_stored.zip", kAll | kReport | kZip,
       ScanResultFlags::kInfected | kArchiveResult,
       "523 268 519 268 " + kCleanEntry + " " + kDetectedEntry + " 512", "EICAR-Test-File"},
      {"deflated zip", "eicar_deflated.zip", kAll | kReport | kZip,
       ScanResultFlags::kInfected | kArchiveResult,
       "523 268 519 268 " + kCleanEntry + " " + kDetectedEntry + " 512", "EICAR-Test-File"},
      {"zip in a zip", "nested.zip", kAll | kReport | kZip,
       ScanResultFlags::kInfected | kArchiveResult,
       "523 268 519 268 " + kCleanEntry + " 268 523 268 519 268 " + kCleanEntry + " " +
           kDetectedEntry + " 512 512",
       "EICAR-Test-File"},
      {"clean zip", "clean.zip", kAll | kReport | kZip, kArchiveResult,
       "523 268 519 268 " + kCleanEntry + " " + kCleanEntry + " 512", ""},
      {"zip not opened without the archive bit", "eicar_stored.zip", kAll | kReport, 0,
       "523 268 512", ""},
      {"packed sample", "eicar.vxp", kAll | kReport | kUnpack, ScanResultFlags::kInfected,
       "523 268 518 523 268 514 512", "EICAR-Test-File"},
      {"packed sample not unpacked", "eicar.vxp", kAll | kReport, 0, "523 268 512", ""},
      {"curable sample", "cure.com", kAll | kReport, ScanResultFlags::kInfected, "523 268 514 512",
       "..Cure"},
      {"clean original of the curable sample", "cure_original.com", kAll | kReport, 0,
       "523 268 512", ""},
      {"changed variant", "warning.txt", kAll | kReport, ScanResultFlags::kWarning,
       "523 268 516 512", "..Variant"},
      {"suspicious file", "suspect.txt", kAll | kReport | kAnalyser, ScanResultFlags::kSuspicious,
       "523 268 517 512", "..Suspicion"},
      {"suspicious file without the analyser", "suspect.txt", kAll | kReport, 0, "523 268 512", ""},
      {"exempt file", "exempt.txt", kAll | kReport | kAnalyser, 0, "523 268 512", ""},
      {"boot-sector sample in an image file", "boot.img", kAll | kReport,
       ScanResultFlags::kInfected, "523 268 514 512", "..Boot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts with no messages and no answers.
    SampleHost host;
    const ScanObject object = Scan(Copy(c.sample), c.mode);
    EXPECT_EQ(object.result, c.want_result) << std::hex << "got 0x" << object.result;
    EXPECT_EQ(host.Codes(), c.want_codes);
    // An object may hold more than one name, so the strongest result picks which to compare:
    // infection, then warning, then suspicion.
    const char* got_name = (object.result & ScanResultFlags::kInfected) != 0 ? object.virus_name
                           : (object.result & ScanResultFlags::kWarning) != 0
                               ? object.warning_name
                               : object.suspicion_name;
    // A null name becomes an empty string because EXPECT_STREQ treats null and "" as different.
    EXPECT_STREQ(got_name != nullptr ? got_name : "", c.want_name);
  }
}

TEST_F(SampleBasesTest, ArchiveEntriesAreNamedAfterTheirContainer) {
  SampleHost host;
  const std::string path = Copy("nested.zip");
  (void)Scan(path, kAll | kReport | kZip);
  const std::vector<std::string> names = host.NamesOf(kMsgBeforeObject);
  // An entry's display name is its container's name, a slash and its own name, repeated for each
  // level.
  const std::string deep = path + "/eicar_deflated.zip/eicar_spaced.com";
  EXPECT_NE(std::find(names.begin(), names.end(), deep), names.end()) << "no 268 for " << deep;
  // Two messages, one for the outer archive and one for the archive inside it.
  EXPECT_EQ(host.NamesOf(kMsgArchive), (std::vector<std::string>{"ZIP", "ZIP"}));
}

TEST_F(SampleBasesTest, CuredSampleEqualsTheOriginal) {
  SampleHost host;
  const std::string path = Copy("cure.com");
  // The report-only bit is left out here, so the engine may write to the file; that is why the
  // scan runs on a copy.
  const ScanObject object = Scan(path, kAll | ScanModeFlags::kCureDisinfect);
  EXPECT_EQ(object.result, ScanResultFlags::kInfected | ScanResultFlags::kDisinfected)
      << std::hex << "got 0x" << object.result;
  // Detected, cured, and scanned again from the start in a second pass.
  EXPECT_EQ(host.Codes(), "523 268 514 515 268 512");
  // Read back from disk after the scan, so the comparison covers what the cure actually wrote.
  const Bytes cured = ReadAll(path);
  const Bytes original = ReadAll(Sample("cure_original.com"));
  EXPECT_EQ(cured.size(), original.size());
  // Compared as a single truth value, so a failure prints the sentence and not two dumps of bytes.
  EXPECT_TRUE(cured == original) << "the cured bytes differ from the original program";
}

// Mode and host answer together decide the file's fate. Delete mode removes it without the host's
// consent, so kDeleteAgreed stays clear. In disinfect mode the answer to message 266 counts: 2
// deletes the file and adds that bit, while 1 leaves it in place and only infected.
TEST_F(SampleBasesTest, TestFileCannotBeCuredAndIsDeletedWhenTheHostAgrees) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::int32_t answer_266;
    std::uint32_t want_result;
    bool want_gone;
  };
  const Case cases[] = {
      {"delete mode", kAll | ScanModeFlags::kCureDelete, 0,
       ScanResultFlags::kInfected | ScanResultFlags::kDeleteRequested | ScanResultFlags::kDeleted,
       true},
      {"disinfect, host agrees to delete", kAll | ScanModeFlags::kCureDisinfect, 2,
       ScanResultFlags::kInfected | ScanResultFlags::kDeleteRequested | ScanResultFlags::kDeleted |
           ScanResultFlags::kDeleteAgreed,
       true},
      {"disinfect, host keeps it", kAll | ScanModeFlags::kCureDisinfect, 1,
       ScanResultFlags::kInfected, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleHost host;
    host.Answer(kMsgCannotCure, c.answer_266);
    // A new copy for each case, since the case before may have deleted its file.
    const std::string path = Copy("eicar.com");
    const ScanObject object = Scan(path, c.mode);
    // The failed-cure bit is masked out, so a case passes with or without it.
    EXPECT_EQ(object.result & ~ScanResultFlags::kDisinfectFailed, c.want_result)
        << std::hex << "got 0x" << object.result;
    // access gives a non-zero answer when the path no longer exists, which turns it into "the file
    // is gone".
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.want_gone);
  }
}

TEST_F(SampleBasesTest, RedundantPassFindsTheTestFileAnywhere) {
  Bytes bytes(5000, '.');
  const Bytes test_file = sample_objects::TestFile();
  // The test file starts at 3001, deep among the dots, where the ordinary records do not find it;
  // only the pass that tries every position does.
  std::copy(test_file.begin(), test_file.end(), bytes.begin() + 3001);
  // One file serves both cases, as report-only mode leaves it unchanged.
  const std::string path = Write("late.bin", bytes);
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::uint32_t want_result;
  };
  const Case cases[] = {
      {"without the redundant pass", kAll | kReport, 0},
      {"with it", kAll | kReport | ScanModeFlags::kRedundant, ScanResultFlags::kInfected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleHost host;
    const ScanObject object = Scan(path, c.mode);
    EXPECT_EQ(object.result, c.want_result) << std::hex << "got 0x" << object.result;
  }
}

TEST_F(SampleBasesTest, ThirtyThreeNestedZipsAreAMailBomb) {
  // clean.txt in a zip, that zip in another, and so on, 33 times; made with the real zip tool.
  std::string inner = Copy("clean.txt");
  // Each round stores the file of the round before: z1.zip holds clean.txt, z2.zip holds z1.zip,
  // and so on up to z33.zip. All the levels stay in the folder, which lets the 32-level archive be
  // scanned on its own further down.
  for (int level = 1; level <= 33; ++level) {
    const std::string name = "z" + std::to_string(level) + ".zip";
    // The command changes into the folder first and names the inner file without a path, so the
    // entries carry bare names.
    const std::string command = "cd '" + folder_.path() + "' && zip -q -X -j -0 " + name + " '" +
                                std::filesystem::path(inner).filename().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    inner = folder_.Path(name);
  }
  SampleHost host;
  const ScanObject object = Scan(inner, kAll | kReport | kZip);
  // Only this bit is tested, since the archive bits are set along with it.
  EXPECT_NE(object.result & ScanResultFlags::kSuspicious, 0u) << std::hex << object.result;
  EXPECT_STREQ(object.suspicion_name != nullptr ? object.suspicion_name : "", "Mail Bomb");
  // Exactly one report, although the limit is met deep inside a chain of open archives.
  EXPECT_EQ(host.NamesOf(kMsgSuspicionFound), std::vector<std::string>{"Mail Bomb"});
  // The zip of 32 levels is still opened to its end.
  SampleHost shallow;
  // One level fewer must pass without suspicion, which fixes the limit between 32 and 33.
  const ScanObject ok = Scan(folder_.Path("z32.zip"), kAll | kReport | kZip);
  EXPECT_EQ(ok.result & ScanResultFlags::kSuspicious, 0u) << std::hex << ok.result;
  const std::vector<std::string> names = shallow.NamesOf(kMsgBeforeObject);
  const std::string deepest = "/z2.zip/z1.zip/clean.txt";
  ASSERT_FALSE(names.empty());
  EXPECT_GE(names.back().size(), deepest.size());
  // Only the end of the last name is compared, because the front lists all the outer archives.
  // Taking the smaller of the two sizes keeps the start from going below zero: a name that is too
  // short is compared from its beginning and fails normally.
  EXPECT_EQ(
      names.back().substr(names.back().size() - std::min(names.back().size(), deepest.size())),
      deepest)
      << "last name: " << names.back();
}

TEST_F(SampleBasesTest, ZipVariantsMadeByTheZipTool) {
  Copy("eicar.com");
  Copy("eicar_deflated.zip");
  // A DOS image of one 64-byte header (one page, 64 bytes in the last), the archive after it.
  Bytes stub(64, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[2] = 64;  // bytes in the last page
  stub[4] = 1;   // pages
  // Four paragraphs of 16 bytes make 64, the same as the image length given by the page fields.
  // The program therefore ends where its header ends, and the archive begins at offset 64.
  stub[8] = 4;   // header paragraphs
  Bytes with_stub = stub;
  const Bytes archive = ReadAll(folder_.Path("eicar_deflated.zip"));
  with_stub.insert(with_stub.end(), archive.begin(), archive.end());
  Write("sfx.exe", with_stub);
  struct Case {
    const char* name;
    const char* command;  // run in the test's folder; empty: the file is there already
    const char* archive;
    std::uint32_t want_result;
  };
  const Case cases[] = {
      {"sizes after the data (written to a pipe)", "zip -q -X - eicar.com > streamed.zip",
       "streamed.zip", ScanResultFlags::kInfected | kArchiveResult},
      {"data before the archive", "", "sfx.exe", ScanResultFlags::kInfected | kArchiveResult},
      // The entry is reported (512) as protected, without a scan; the archive itself is clean.
      {"entry protected by a password", "zip -q -X -P secret locked.zip eicar.com", "locked.zip",
       kArchiveResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The self-extracting file was written above, so its case has no command to run.
    if (c.command[0] != '\0') {
      const std::string command = "cd '" + folder_.path() + "' && " + c.command;
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    SampleHost host;
    const ScanObject object = Scan(folder_.Path(c.archive), kAll | kReport | kZip);
    EXPECT_EQ(object.result, c.want_result) << std::hex << "got 0x" << object.result;
    EXPECT_EQ(host.NamesOf(kMsgArchive), std::vector<std::string>{"ZIP"});
    // The entries' messages 512 come before the archive's own.
    const std::vector<std::uint32_t>& done = host.DoneResults();
    // At least one entry and the archive itself must have finished; the search below leaves out
    // the last element and relies on there being one.
    ASSERT_GE(done.size(), 2u) << host.Codes();
    // The protected archive is the only case whose expected result lacks the infected bit, so the
    // expectation is derived from that.
    const bool locked = c.want_result == kArchiveResult;
    // The range stops before the last result, which belongs to the archive, so a protection bit on
    // the archive alone would not count as a locked entry.
    const bool entry_locked = std::any_of(done.begin(), done.end() - 1, [](std::uint32_t result) {
      return (result & ScanResultFlags::kPasswordProtected) != 0;
    });
    // Works in both directions: the other two cases fail if any entry is reported as protected.
    EXPECT_EQ(entry_locked, locked) << host.Codes();
  }
}

TEST_F(SampleBasesTest, DamagedArchivesAreReportedNotScannedAsClean) {
  Bytes archive = ReadAll(Sample("eicar_deflated.zip"));
  // Also catches a sample that could not be read, which would arrive here as an empty vector.
  ASSERT_GT(archive.size(), 100u);
  // The deflated entry's data starts after its local header and name.
  const std::size_t data = 30 + std::string("eicar_spaced.com").size();
  Bytes cut = archive;
  // The end record takes at least 22 bytes, so cutting 10 leaves only part of it.
  cut.resize(cut.size() - 10);  // the end record is cut
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t want_result;
  };
  Bytes bad_block = archive;
  // Find the deflated entry's local header and turn its first block into type 3.
  const std::string text(archive.begin(), archive.end());
  // Starting at position 10 steps over the signature at the very beginning, which belongs to the
  // first entry. The byte after the signature is the version needed, 0x14 or 20, and narrows the
  // search to the deflated entry.
  const std::size_t local = text.find(std::string("PK\3\4") + std::string(1, '\x14'), 10);
  // Without this check a failed search would be used as an index into the bytes.
  ASSERT_NE(local, std::string::npos);
  // The two bits above the lowest one hold a deflate block's type. Setting both gives 3, which the
  // format reserves, and the lowest bit, marking the last block, keeps its value.
  bad_block[local + data] |= 0x06;
  const Case cases[] = {
      {"end record cut off", cut, ScanResultFlags::kCorrupted | kArchiveResult},
      {"invalid deflate block", bad_block, ScanResultFlags::kCorrupted | kArchiveResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleHost host;
    const ScanObject object = Scan(Write("damaged.zip", c.bytes), kAll | kReport | kZip);
    // Equality also requires the infected bit to stay clear, so the damage is reported as such and
    // not as a detection.
    EXPECT_EQ(object.result, c.want_result) << std::hex << "got 0x" << object.result;
  }
}

}  // namespace
