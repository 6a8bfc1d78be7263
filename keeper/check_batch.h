// Many units of one message checked by the service in one request: each unit's bytes are written
// once into the run's folder and the whole folder is scanned at once. A unit the scan shows clean
// needs no request of its own; any other is checked alone, which gives its exact verdict, answer
// and cured bytes.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "keeper/filter_settings.h"
#include "textsub/text_buffer.h"

class CheckBatch {
 public:
  // The files go into `folder`, which outlives the batch.
  explicit CheckBatch(std::string folder) : folder_(std::move(folder)) {}

  // Writes `data` into the folder as a unit (the same bytes only once; empty data not at all).
  // Returns 0 or an errno.
  [[nodiscard]] int Add(const TextBuffer& data);
  // Has every unit scanned in one request. Returns 0 or kCheckFailed.
  [[nodiscard]] int Run(const FilterSettings& settings);
  // True when a unit with exactly these bytes was shown clean by Run.
  bool KnownClean(const TextBuffer& data) const;
  // How many units were written.
  std::size_t Size() const { return names_.size(); }

 private:
  using Digest = std::array<unsigned char, 32>;
  std::string folder_;
  std::map<Digest, std::size_t> units_;
  std::vector<std::string> names_;
  std::vector<bool> clean_;
};
