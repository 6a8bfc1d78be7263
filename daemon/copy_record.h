// The copies the service's workers made, shared by all of them: each request runs in a worker
// process of its own, so a worker alone would not know that another made a copy of the same
// unchanged file a moment ago, and a peer asking again and again about one file would fill the
// copy folder with one copy a request.
//
// The record is an anonymous shared mapping made before the accepting processes and the workers
// are forked: a ring of the last copies made, each with the folder it was made into (a hash of
// the folder's key), the copied file's identity (device, inode, size, change and modification
// times) and the copy's own path and identity. A copy counts as made while a regular file with
// that identity is still at that path; one removed since, or replaced, is made again. The entries
// are written without a lock: each is taken by a counter every writer steps, and a sequence number
// made odd while it is written tells a reader an entry in the middle of a change, which it skips.
// A process killed while writing leaves one entry that never reads as whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "scandriver/quarantine.h"
#include "support/shared_mapping.h"

class SharedCopyRecord : public CopyRecord {
 public:
  // Copies remembered at once; the oldest is forgotten first.
  static constexpr std::size_t kEntries = 256;
  // The longest path of a copy that is remembered; longer ones are not.
  static constexpr std::size_t kPathMax = 1024;

  // Maps the record, empty. Returns 0 or the errno of the mapping.
  [[nodiscard]] int Map();
  [[nodiscard]] bool Has(const std::string& folder, const struct stat& source) const override;
  void Remember(const std::string& folder, const struct stat& source,
                const std::string& path) override;

 private:
  struct Entry;
  struct Table;
  Table* table() const;
  SharedMapping mapping_;
};
