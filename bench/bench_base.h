// The generated base of the benchmarks: many records of every file type, a few hundred copies of
// the bench module, the sample kernel and, when asked, the sample ZIP extractor with its record and
// a record for the standard test file, so that a scan really opens archives and finds something.
#pragma once

#include <string>

#include "testkit/bases/base_writer.h"

struct BenchBaseOptions {
  int records = 50000;
  int modules = 300;
  std::string kernel_module;  // the sample kernel.o
  std::string bench_module;   // bench_module.o, copied `modules` times under new public names
  std::string zip_module;     // the sample zip.o; empty: no extractor
  bool test_file_record = false;
};

// Builds the base. False with `error` set when a module file cannot be read.
bool GenerateBenchBase(const BenchBaseOptions& options, Bytes* base, std::string* error);

// Writes `base` as bench.tzb and a set file naming it into `folder`; `set_path` gets the set file's
// path. False when a file cannot be written.
bool WriteBenchBaseSet(const std::string& folder, const Bytes& base, std::string* set_path);
