/*
 * Keeps the counts in a GLib tree that owns a heap copy of each name and its counter, frees both
 * with g_free, and visits them in strcmp order.
 */
#include "tools/slogan/name_counts.h"

#include <glib.h>

#include <cstring>
#include <limits>

namespace {

gint CompareNames(gconstpointer a, gconstpointer b, gpointer) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

struct Visitor {
  const std::function<void(const char*, std::int32_t)>* visit;
};

gboolean VisitEntry(gpointer key, gpointer value, gpointer data) {
  const Visitor* visitor = static_cast<const Visitor*>(data);
  (*visitor->visit)(static_cast<const char*>(key), *static_cast<const std::int32_t*>(value));
  // FALSE lets g_tree_foreach go on; TRUE would end the walk early.
  return FALSE;
}

}  // namespace

NameCounts::NameCounts() : tree_(g_tree_new_full(CompareNames, nullptr, g_free, g_free)) {}

NameCounts::~NameCounts() {
  if (tree_ != nullptr) g_tree_destroy(tree_);
}

void NameCounts::Count(std::string_view name) {
  // The view need not end in a NUL, which strcmp relies on, so the lookup uses this reused copy.
  key_.assign(name);
  if (auto* count = static_cast<std::int32_t*>(g_tree_lookup(tree_, key_.c_str())); count) {
    // A full counter stays at its maximum, as signed overflow would be undefined.
    if (*count < std::numeric_limits<std::int32_t>::max()) ++*count;
    return;
  }
  auto* count = g_new(std::int32_t, 1);
  *count = 1;
  g_tree_insert(tree_, g_strndup(name.data(), name.size()), count);
}

int NameCounts::Size() const { return g_tree_nnodes(tree_); }

void NameCounts::ForEach(const std::function<void(const char*, std::int32_t)>& visit) const {
  Visitor visitor{&visit};
  g_tree_foreach(tree_, VisitEntry, &visitor);
}
