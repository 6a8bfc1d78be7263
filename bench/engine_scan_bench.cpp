// Engine scanning benchmark: loads a generated base (50,000 records, 300 modules, the sample
// kernel and ZIP extractor) and hands every file of a corpus to EngineProcessObject with the
// standard scan (archives, unpacking, code analyser), beside the time of simply reading the same
// files; then, over every eighth file, the standard scan against the scan with the whole-file pass.
//
//   engine_scan_bench <corpus folder> [expected infected files] [records] [modules]
//
// The corpus comes from bench/make_corpus.sh. Exit status 1 when the base does not load, when a
// file cannot be scanned, or when the infected files found differ from the expected count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_base.h"
#include "engine/base_set.h"
#include "engine/engine.h"
#include "engine/host_runtime.h"
#include "engine/host_temp.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

// The whole-file pass runs over every kWholeFileStride-th file.
constexpr std::size_t kWholeFileStride = 8;

struct CorpusFile {
  std::string path;
  std::uint64_t size;
};

struct Counts {
  long objects = 0;     // message 523: files and every archive entry
  long archives = 0;    // message 519
  long detections = 0;  // message 514
  long problems = 0;    // base loading troubles
};
Counts g_counts;

std::int32_t BenchCallback(std::int32_t code, std::intptr_t argument) {
  switch (code) {
    case kMsgObjectBegins:
      ++g_counts.objects;
      break;
    case kMsgArchive:
      ++g_counts.archives;
      break;
    case kMsgVirusFound:
      ++g_counts.detections;
      break;
    default:
      if (code >= kMsgCannotOpen && code <= kMsgBadRelocation) {
        ++g_counts.problems;
        if (code != kMsgLinkFailed && g_counts.problems < 10) {
          std::fprintf(stderr, "message %d: %s\n", code, reinterpret_cast<const char*>(argument));
        }
      }
      break;
  }
  return 0;  // no skips, no cures; 2048: the generated base counts as verified
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ListCorpus(const std::string& folder, std::vector<CorpusFile>* files) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(folder, error);
  if (error) return false;
  for (const auto& entry : walk) {
    if (entry.is_regular_file(error)) {
      files->push_back({entry.path().string(), entry.file_size(error)});
    }
  }
  std::sort(files->begin(), files->end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; });
  return !files->empty();
}

// Reads every file whole, as a plain program would; returns the bytes read.
std::uint64_t ReadAll(const std::vector<CorpusFile>& files) {
  static std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (const CorpusFile& file : files) {
    UniqueFd fd(open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) continue;
    for (;;) {
      ssize_t got = read(fd.Get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      total += static_cast<std::uint64_t>(got);
    }
  }
  return total;
}

struct PassResult {
  double seconds = 0;
  long infected_files = 0;
  long failed_files = 0;  // cannot open, I/O error, not scanned
  long stopped = 0;
  Counts counts;
};

PassResult ScanAll(const std::vector<CorpusFile>& files, std::uint32_t mode) {
  PassResult pass;
  g_counts = Counts{};
  constexpr std::uint32_t kFailed = ScanResultFlags::kCannotOpen | ScanResultFlags::kIoError |
                                    ScanResultFlags::kNotScanned | ScanResultFlags::kDiskFull;
  auto start = std::chrono::steady_clock::now();
  for (const CorpusFile& file : files) {
    ScanObject object;
    std::memset(&object, 0, sizeof object);
    object.object_type = kObjectFile;
    object.mode = mode;
    object.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size, 0xFFFFFFFFu));
    std::snprintf(object.name, sizeof object.name, "%s", file.path.c_str());
    EngineSetStop(0);
    if (EngineProcessObject(&object) != 0) ++pass.stopped;
    if ((object.result & ScanResultFlags::kInfected) != 0) ++pass.infected_files;
    if ((object.result & kFailed) != 0) {
      if (pass.failed_files < 5) {
        std::fprintf(stderr, "engine_scan_bench: %s: result 0x%x\n", file.path.c_str(),
                     object.result);
      }
      ++pass.failed_files;
    }
  }
  pass.seconds = Seconds(start);
  pass.counts = g_counts;
  EngineSetStop(0);
  return pass;
}

// The benchmark's temporary folder (the base, and the engine's temporary files), removed at exit
// after the engine's own folder in it.
struct BenchFolder {
  ~BenchFolder() { HostRemovePrivateTempFolder(); }
  testkit::TempFolder folder;
};

// One line of the table; `reference_seconds` > 0 adds "(<ratio> x <reference>)".
void PrintRow(const char* label, double seconds, double megabytes, std::size_t files,
              double reference_seconds, const char* reference) {
  std::printf("%-36s %8.3f %9.1f %10.0f", label, seconds, seconds > 0 ? megabytes / seconds : 0,
              seconds > 0 ? static_cast<double>(files) / seconds : 0);
  if (reference_seconds > 0) std::printf("   (%.1f x %s)", seconds / reference_seconds, reference);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: engine_scan_bench <corpus folder> [expected infected files] [records] "
                 "[modules]\n");
    return 2;
  }
  const std::string corpus = argv[1];
  const long expected = argc > 2 ? std::atol(argv[2]) : -1;
  BenchBaseOptions options;
  options.records = argc > 3 ? std::atoi(argv[3]) : 50000;
  options.modules = argc > 4 ? std::atoi(argv[4]) : 300;
  options.kernel_module = TEZ_KERNEL_MODULE;
  options.bench_module = TEZ_BENCH_MODULE;
  options.zip_module = TEZ_ZIP_MODULE;
  options.test_file_record = true;
  if (options.records < 10 || options.modules < 1) {
    std::fprintf(stderr, "engine_scan_bench: at least 10 records and 1 module\n");
    return 2;
  }

  std::vector<CorpusFile> files;
  if (!ListCorpus(corpus, &files)) {
    std::fprintf(stderr, "engine_scan_bench: no files in %s\n", corpus.c_str());
    return 1;
  }
  std::uint64_t total_bytes = 0;
  for (const CorpusFile& file : files) total_bytes += file.size;
  const double megabytes = static_cast<double>(total_bytes) / (1024.0 * 1024.0);

  BenchFolder temporary;
  if (!temporary.folder.ok()) {
    std::perror("engine_scan_bench: temporary folder");
    return 1;
  }
  const char* folder = temporary.folder.path().c_str();
  Bytes base;
  std::string error;
  std::string set_path;
  if (!GenerateBenchBase(options, &base, &error) || !WriteBenchBaseSet(folder, base, &set_path)) {
    std::fprintf(stderr, "engine_scan_bench: cannot make the base: %s\n", error.c_str());
    return 1;
  }

  HostInit();
  // Extracted archive entries go to temporary files under the benchmark's own folder.
  if (!HostSetTempFolder(folder)) return 1;
  HostSetEngineCallback(BenchCallback);
  if (EngineInit() != 1) return 1;
  auto load_start = std::chrono::steady_clock::now();
  const std::int32_t loaded = EngineLoadBases(set_path.c_str());
  const double load_seconds = Seconds(load_start);
  const BaseLoadProgress progress = g_base_load_progress;
  if (loaded != kBasesLoaded || g_counts.problems != 0) {
    std::fprintf(stderr, "engine_scan_bench: the generated base did not load (%d)\n", loaded);
    EngineDone();
    return 1;
  }

  // The page cache holds the corpus for every timed pass.
  if (ReadAll(files) != total_bytes) {
    std::fprintf(stderr, "engine_scan_bench: the corpus changed while it was read\n");
    EngineDone();
    return 1;
  }
  double read_seconds = 0;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    ReadAll(files);
    double seconds = Seconds(start);
    if (run == 0 || seconds < read_seconds) read_seconds = seconds;
  }

  const std::uint32_t standard = ScanModeFlags::kFileMaskAll | ScanModeFlags::kCureReportOnly |
                                 ScanModeFlags::kArchives | ScanModeFlags::kUnpack |
                                 ScanModeFlags::kCodeAnalyser;
  // The better of two passes, as for reading: other work on the machine only adds time.
  PassResult plain = ScanAll(files, standard);
  const PassResult second = ScanAll(files, standard);
  if (second.seconds < plain.seconds) plain = second;
  // The whole-file pass tests every byte against the bucketed records and is far slower, so it
  // runs over every eighth file only, to keep the benchmark short.
  std::vector<CorpusFile> subset;
  std::uint64_t subset_bytes = 0;
  for (std::size_t i = 0; i < files.size(); i += kWholeFileStride) {
    subset.push_back(files[i]);
    subset_bytes += files[i].size;
  }
  const double subset_megabytes = static_cast<double>(subset_bytes) / (1024.0 * 1024.0);
  const PassResult subset_plain = ScanAll(subset, standard);
  const PassResult whole = ScanAll(subset, standard | ScanModeFlags::kRedundant);
  EngineDone();

  std::printf("corpus: %zu files, %.1f MB; engine objects per pass: %ld (%ld archives opened)\n",
              files.size(), megabytes, plain.counts.objects, plain.counts.archives);
  std::printf("base: %u records, %d bench modules + kernel + ZIP extractor, loaded in %.1f ms\n",
              progress.records, options.modules, load_seconds * 1000.0);
  std::printf("%-36s %8s %9s %10s\n", "", "seconds", "MB/s", "files/s");
  PrintRow("read the files (page cache)", read_seconds, megabytes, files.size(), 0, "");
  PrintRow("engine scan", plain.seconds, megabytes, files.size(), read_seconds, "reading");
  char label[64];
  std::snprintf(label, sizeof label, "engine scan, 1/%zu of the files", kWholeFileStride);
  PrintRow(label, subset_plain.seconds, subset_megabytes, subset.size(), 0, "");
  PrintRow("  the same files + whole-file pass", whole.seconds, subset_megabytes, subset.size(),
           subset_plain.seconds, "without it");

  bool ok = true;
  const PassResult* const passes[] = {&plain, &subset_plain, &whole};
  for (const PassResult* pass : passes) {
    const char* name = pass == &plain   ? "engine scan"
                       : pass == &whole ? "whole-file pass (subset)"
                                        : "engine scan (subset)";
    std::printf("%s: %ld infected files (%ld detections)", name, pass->infected_files,
                pass->counts.detections);
    if (pass == &plain && expected >= 0) std::printf(", expected %ld", expected);
    if (pass->failed_files != 0) std::printf(", %ld NOT SCANNED", pass->failed_files);
    if (pass->stopped != 0) std::printf(", %ld stopped", pass->stopped);
    std::printf("\n");
    if (pass->failed_files != 0) ok = false;
  }
  if (expected >= 0 && plain.infected_files != expected) ok = false;
  // The extra pass finds at least what the standard scan found in the same files.
  if (whole.infected_files < subset_plain.infected_files) ok = false;
  if (!ok) std::printf("engine_scan_bench: the passes did not give the expected results\n");
  return ok ? 0 : 1;
}
