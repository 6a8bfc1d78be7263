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
#include <utility>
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

// The engine's callback: counts objects, archives, detections and base loading troubles.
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

// The seconds since `start`.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lists the regular files under `folder`, sorted by path; false when there are none.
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

// One timed scan of every file in `files` with the engine's `mode` flags.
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

// What the command line asks for.
struct BenchRequest {
  std::string corpus;
  long expected = -1;  // the infected files the standard scan must find; -1: not checked
  BenchBaseOptions base;
};

// The generated base: the records and modules asked for, the kernel, the bench and ZIP modules
// and a record for the standard test file.
BenchBaseOptions BaseOptions(int argc, char** argv) {
  BenchBaseOptions options;
  options.records = argc > 3 ? std::atoi(argv[3]) : 50000;
  options.modules = argc > 4 ? std::atoi(argv[4]) : 300;
  options.kernel_module = TEZ_KERNEL_MODULE;
  options.bench_module = TEZ_BENCH_MODULE;
  options.zip_module = TEZ_ZIP_MODULE;
  options.test_file_record = true;
  return options;
}

// Reads "<corpus folder> [expected infected files] [records] [modules]"; 0, or 2 after a message.
int ReadRequest(int argc, char** argv, BenchRequest* request) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: engine_scan_bench <corpus folder> [expected infected files] [records] "
                 "[modules]\n");
    return 2;
  }
  request->corpus = argv[1];
  request->expected = argc > 2 ? std::atol(argv[2]) : -1;
  request->base = BaseOptions(argc, argv);
  if (request->base.records < 10 || request->base.modules < 1) {
    std::fprintf(stderr, "engine_scan_bench: at least 10 records and 1 module\n");
    return 2;
  }
  return 0;
}

// Files to scan with their total size.
struct FileSet {
  std::vector<CorpusFile> files;
  std::uint64_t bytes = 0;
  double megabytes = 0;
};

// `files` with their total size counted.
FileSet Measured(std::vector<CorpusFile> files) {
  FileSet set;
  set.files = std::move(files);
  for (const CorpusFile& file : set.files) set.bytes += file.size;
  set.megabytes = static_cast<double>(set.bytes) / (1024.0 * 1024.0);
  return set;
}

// Lists the corpus; false after a message when it holds no file.
bool LoadCorpus(const std::string& folder, FileSet* corpus) {
  std::vector<CorpusFile> files;
  if (!ListCorpus(folder, &files)) {
    std::fprintf(stderr, "engine_scan_bench: no files in %s\n", folder.c_str());
    return false;
  }
  *corpus = Measured(std::move(files));
  return true;
}

// Generates the base and writes it with its set file into `folder`; false after a message.
bool MakeBase(const BenchBaseOptions& options, const char* folder, Bytes* base,
              std::string* set_path) {
  std::string error;
  if (!GenerateBenchBase(options, base, &error) || !WriteBenchBaseSet(folder, *base, set_path)) {
    std::fprintf(stderr, "engine_scan_bench: cannot make the base: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The engine's load of the set: how long it took and what it counted.
struct LoadResult {
  double seconds = 0;
  BaseLoadProgress progress{};
};

// Starts the engine on the benchmark's folder and loads the set; false when it does not load
// (the engine then stopped again when it had started).
bool StartEngine(const char* folder, const std::string& set_path, LoadResult* load) {
  HostInit();
  // Extracted archive entries go to temporary files under the benchmark's own folder.
  if (!HostSetTempFolder(folder)) return false;
  HostSetEngineCallback(BenchCallback);
  if (EngineInit() != 1) return false;
  auto load_start = std::chrono::steady_clock::now();
  const std::int32_t loaded = EngineLoadBases(set_path.c_str());
  load->seconds = Seconds(load_start);
  load->progress = g_base_load_progress;
  if (loaded != kBasesLoaded || g_counts.problems != 0) {
    std::fprintf(stderr, "engine_scan_bench: the generated base did not load (%d)\n", loaded);
    EngineDone();
    return false;
  }
  return true;
}

// Reads the corpus once into the page cache, then times the best of three reads of it; false
// after a message when the corpus changed meanwhile.
bool TimeReads(const FileSet& corpus, double* read_seconds) {
  // The page cache holds the corpus for every timed pass.
  if (ReadAll(corpus.files) != corpus.bytes) {
    std::fprintf(stderr, "engine_scan_bench: the corpus changed while it was read\n");
    return false;
  }
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    ReadAll(corpus.files);
    double seconds = Seconds(start);
    if (run == 0 || seconds < *read_seconds) *read_seconds = seconds;
  }
  return true;
}

// The timed scans: the standard one over every file, then over a subset with and without the
// whole-file pass.
struct Passes {
  PassResult plain;
  FileSet subset;
  PassResult subset_plain;
  PassResult whole;
};

// The files at every kWholeFileStride-th place.
FileSet Subset(const FileSet& corpus) {
  std::vector<CorpusFile> subset;
  for (std::size_t i = 0; i < corpus.files.size(); i += kWholeFileStride) {
    subset.push_back(corpus.files[i]);
  }
  return Measured(std::move(subset));
}

// Runs the scans of the benchmark.
Passes ScanPasses(const FileSet& corpus) {
  const std::uint32_t standard = ScanModeFlags::kFileMaskAll | ScanModeFlags::kCureReportOnly |
                                 ScanModeFlags::kArchives | ScanModeFlags::kUnpack |
                                 ScanModeFlags::kCodeAnalyser;
  Passes passes;
  // The better of two passes, as for reading: other work on the machine only adds time.
  passes.plain = ScanAll(corpus.files, standard);
  const PassResult second = ScanAll(corpus.files, standard);
  if (second.seconds < passes.plain.seconds) passes.plain = second;
  // The whole-file pass tests every byte against the bucketed records and is far slower, so it
  // runs over every eighth file only, to keep the benchmark short.
  passes.subset = Subset(corpus);
  passes.subset_plain = ScanAll(passes.subset.files, standard);
  passes.whole = ScanAll(passes.subset.files, standard | ScanModeFlags::kRedundant);
  return passes;
}

// Prints the corpus, the base and the table of times.
void PrintTable(const FileSet& corpus, const LoadResult& load, int modules, double read_seconds,
                const Passes& passes) {
  std::printf("corpus: %zu files, %.1f MB; engine objects per pass: %ld (%ld archives opened)\n",
              corpus.files.size(), corpus.megabytes, passes.plain.counts.objects,
              passes.plain.counts.archives);
  std::printf("base: %u records, %d bench modules + kernel + ZIP extractor, loaded in %.1f ms\n",
              load.progress.records, modules, load.seconds * 1000.0);
  std::printf("%-36s %8s %9s %10s\n", "", "seconds", "MB/s", "files/s");
  PrintRow("read the files (page cache)", read_seconds, corpus.megabytes, corpus.files.size(), 0,
           "");
  PrintRow("engine scan", passes.plain.seconds, corpus.megabytes, corpus.files.size(), read_seconds,
           "reading");
  char label[64];
  std::snprintf(label, sizeof label, "engine scan, 1/%zu of the files", kWholeFileStride);
  const FileSet& subset = passes.subset;
  PrintRow(label, passes.subset_plain.seconds, subset.megabytes, subset.files.size(), 0, "");
  PrintRow("  the same files + whole-file pass", passes.whole.seconds, subset.megabytes,
           subset.files.size(), passes.subset_plain.seconds, "without it");
}

// Prints what one pass found; false when it left files unscanned.
bool PrintFindings(const char* name, const PassResult& pass, long expected) {
  std::printf("%s: %ld infected files (%ld detections)", name, pass.infected_files,
              pass.counts.detections);
  if (expected >= 0) std::printf(", expected %ld", expected);
  if (pass.failed_files != 0) std::printf(", %ld NOT SCANNED", pass.failed_files);
  if (pass.stopped != 0) std::printf(", %ld stopped", pass.stopped);
  std::printf("\n");
  return pass.failed_files == 0;
}

// Prints each pass's findings; false when a pass left files unscanned or found other than it
// should.
bool CheckPasses(const Passes& passes, long expected) {
  bool ok = PrintFindings("engine scan", passes.plain, expected);
  ok = PrintFindings("engine scan (subset)", passes.subset_plain, -1) && ok;
  ok = PrintFindings("whole-file pass (subset)", passes.whole, -1) && ok;
  if (expected >= 0 && passes.plain.infected_files != expected) ok = false;
  // The extra pass finds at least what the standard scan found in the same files.
  if (passes.whole.infected_files < passes.subset_plain.infected_files) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  BenchRequest request;
  if (const int status = ReadRequest(argc, argv, &request); status != 0) return status;
  FileSet corpus;
  if (!LoadCorpus(request.corpus, &corpus)) return 1;
  BenchFolder temporary;
  if (!temporary.folder.ok()) {
    std::perror("engine_scan_bench: temporary folder");
    return 1;
  }
  const char* folder = temporary.folder.path().c_str();
  Bytes base;
  std::string set_path;
  if (!MakeBase(request.base, folder, &base, &set_path)) return 1;
  LoadResult load;
  if (!StartEngine(folder, set_path, &load)) return 1;
  double read_seconds = 0;
  if (!TimeReads(corpus, &read_seconds)) {
    EngineDone();
    return 1;
  }
  const Passes passes = ScanPasses(corpus);
  EngineDone();
  PrintTable(corpus, load, request.base.modules, read_seconds, passes);
  const bool ok = CheckPasses(passes, request.expected);
  if (!ok) std::printf("engine_scan_bench: the passes did not give the expected results\n");
  return ok ? 0 : 1;
}
