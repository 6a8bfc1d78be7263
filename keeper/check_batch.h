// Many units of one message checked by the service in one request. Small units become the
// members of stored ZIP files (one file for thousands of units), larger ones files of their own,
// all in the run's folder, which is scanned at once. A unit the scan shows clean needs no request
// of its own; any other is checked alone, which gives its exact verdict, answer and cured bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "keeper/filter_settings.h"
#include "keeper/unit_digest.h"
#include "support/unique_fd.h"
#include "textsub/text_buffer.h"

// Units up to this size go into the shared archive; larger ones into files of their own. The
// archive saves a file per small part, but the service copies each member out before it scans
// it, which costs more than a file of its own once a part is larger than a few pages.
constexpr std::size_t kMaxArchivedUnit = 64u << 10;
// Members of one archive (a plain ZIP holds at most 65,535).
constexpr std::size_t kMaxArchiveMembers = 60000;

// A stored (uncompressed) ZIP file written member by member.
class StoredZipWriter {
 public:
  // Creates `path` (exclusively, mode 0600). Returns 0 or an errno.
  [[nodiscard]] int Open(const std::string& path);
  // Appends a member. Returns 0 or an errno.
  [[nodiscard]] int Add(const std::string& name, std::string_view data);
  // Writes the central directory and closes the file. Returns 0 or an errno.
  [[nodiscard]] int Finish();
  bool IsOpen() const { return fd_.Valid(); }
  std::size_t Members() const { return members_; }
  std::uint32_t Bytes() const { return offset_; }

 private:
  [[nodiscard]] int Flush();
  UniqueFd fd_;
  std::string pending_;    // bytes not yet written
  std::string directory_;  // the central directory so far
  std::uint32_t offset_ = 0;
  std::size_t members_ = 0;
};

class CheckBatch {
 public:
  // The files go into `folder`, which outlives the batch.
  explicit CheckBatch(std::string folder) : folder_(std::move(folder)) {}
  // Removes the files the batch wrote.
  ~CheckBatch();
  CheckBatch(const CheckBatch&) = delete;
  CheckBatch& operator=(const CheckBatch&) = delete;

  // Takes `data` as a unit (the same bytes only once; empty data not at all). Returns 0 or an
  // errno.
  [[nodiscard]] int Add(const TextBuffer& data) { return Add(data, DigestOfUnit(data.View())); }
  // The same for a unit whose digest the caller has already taken.
  [[nodiscard]] int Add(const TextBuffer& data, const UnitDigest& digest);
  // Has every unit scanned in one request. Returns 0 or kCheckFailed.
  [[nodiscard]] int Run(const FilterSettings& settings);
  // True when a unit with exactly these bytes was shown clean by Run.
  bool KnownClean(const TextBuffer& data) const {
    return KnownClean(data, DigestOfUnit(data.View()));
  }
  bool KnownClean(const TextBuffer& data, const UnitDigest& digest) const;
  // How many units were taken.
  std::size_t Size() const { return names_.size(); }

 private:
  using Digest = UnitDigest;
  std::string folder_;
  std::map<Digest, std::size_t> units_;
  std::vector<std::string> names_;  // each unit's path in the folder
  std::vector<bool> clean_;
  std::vector<std::string> files_;  // the files written, archives included
  StoredZipWriter archive_;
  int archives_ = 0;
  char archive_name_[32] = "";
};
