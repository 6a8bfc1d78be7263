#include "daemon/user_shares.h"

#include <atomic>
#include <cstring>

namespace {

// The counts are read by other processes while this one writes them: each is one aligned word,
// written and read whole, and in order, so that of two processes that count the same user at the
// same moment at least one sees the other's count.
std::uint32_t Load(const std::uint32_t& value) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(value))
      .load(std::memory_order_seq_cst);
}

void Store(std::uint32_t& value, std::uint32_t to) {
  std::atomic_ref<std::uint32_t>(value).store(to, std::memory_order_seq_cst);
}

// One more (`delta` above 0) or one less, never below 0. Only the row's own process writes it.
void Step(std::uint32_t& value, int delta) {
  const std::uint32_t now = Load(value);
  Store(value, delta < 0 ? (now > 0 ? now - 1 : 0) : now + 1);
}

}  // namespace

int UserShares::Map(std::size_t rows) {
  rows_ = 0;
  row_ = 0;
  if (const int e = table_.Map(rows * kRowEntries * sizeof(Entry)); e != 0) return e;
  rows_ = rows;
  return 0;
}

// The head of a row (all its connections; all its users' but root's) comes before its users'
// entries.
UserShares::Entry* UserShares::Row(std::size_t row) const {
  return static_cast<Entry*>(table_.Get()) + row * kRowEntries + kRowHead;
}

std::uint32_t UserShares::AllConnections() const {
  std::uint32_t total = 0;
  for (std::size_t row = 0; row < rows_; ++row) total += Load(AllEntry(row)->connections);
  return total;
}

std::uint32_t UserShares::Total(std::uint32_t Entry::*field) const {
  std::uint32_t total = 0;
  for (std::size_t row = 0; row < rows_; ++row) total += Load(UsersEntry(row)->*field);
  return total;
}

bool UserShares::AddConnection(uid_t uid, int delta) {
  if (rows_ == 0) return true;
  if (!Add(uid, &Entry::connections, delta)) return false;
  Step(AllEntry(row_)->connections, delta);
  return true;
}

void UserShares::ClearRow(std::size_t row) {
  if (row >= rows_) return;
  Entry* entries = AllEntry(row);
  for (std::size_t i = 0; i < kRowEntries; ++i) {
    Store(entries[i].connections, 0);
    Store(entries[i].workers, 0);
    Store(entries[i].uid, 0);
  }
}

void UserShares::ClearRowConnections(std::size_t row) {
  if (row >= rows_) return;
  Entry* entries = AllEntry(row);
  for (std::size_t i = 0; i < kRowEntries; ++i) {
    Store(entries[i].connections, 0);
    if (i >= kRowHead && Load(entries[i].workers) == 0) Store(entries[i].uid, 0);
  }
}

std::uint32_t UserShares::Sum(uid_t uid, std::uint32_t Entry::*field) const {
  if (uid == 0) return 0;
  std::uint32_t total = 0;
  for (std::size_t row = 0; row < rows_; ++row) {
    const Entry* entries = Row(row);
    for (std::size_t i = 0; i < kUserShareEntries; ++i) {
      if (Load(entries[i].uid) == uid) total += Load(entries[i].*field);
    }
  }
  return total;
}

bool UserShares::Add(uid_t uid, std::uint32_t Entry::*field, int delta) {
  if (uid == 0 || rows_ == 0) return true;
  Entry* entries = Row(row_);
  Entry* free_entry = nullptr;
  for (std::size_t i = 0; i < kUserShareEntries; ++i) {
    Entry& e = entries[i];
    const std::uint32_t owner = Load(e.uid);
    if (owner == uid) {
      if (delta > 0 || Load(e.*field) > 0) Step(UsersEntry(row_)->*field, delta);
      Step(e.*field, delta);
      // An entry that holds nothing more is free for another user.
      if (Load(e.connections) == 0 && Load(e.workers) == 0) Store(e.uid, 0);
      return true;
    }
    if (owner == 0 && free_entry == nullptr) free_entry = &e;
  }
  if (delta < 0) return true;
  if (free_entry == nullptr) return false;
  Store(free_entry->connections, 0);
  Store(free_entry->workers, 0);
  Store(free_entry->*field, 1);
  Store(free_entry->uid, static_cast<std::uint32_t>(uid));
  Step(UsersEntry(row_)->*field, 1);
  return true;
}
