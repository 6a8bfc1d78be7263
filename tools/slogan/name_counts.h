// NameCounts: how often each name occurs, kept in byte order of the names (a GLib balanced tree,
// so a report with a hundred thousand distinct names is counted in n log n).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

typedef struct _GTree GTree;

class NameCounts {
 public:
  NameCounts();
  ~NameCounts();
  NameCounts(const NameCounts&) = delete;
  NameCounts& operator=(const NameCounts&) = delete;

  // Counts one occurrence of `name`: a known name's count grows by one, a new one starts at 1.
  void Count(std::string_view name);
  // The number of distinct names.
  int Size() const;
  // Calls `visit` for each name with its count, in strcmp order of the names.
  void ForEach(const std::function<void(const char* name, std::int32_t count)>& visit) const;

 private:
  GTree* tree_;
  std::string key_;  // the name being looked up, NUL-terminated
};
