// What each peer user holds of the service as a whole: its connections waiting for a request or a
// worker, and its live workers, counted across the accepting processes (acceptor_group.h), so that
// one user's limits hold for the whole service however its connections fall among them.
//
// The table is an anonymous shared mapping made before the accepting processes are forked. Each
// process counts what it holds in a row of its own, which no other process writes; a user's total
// is the sum over the rows. The listening process clears a row when it has reaped the process that
// wrote it and the workers that process started have ended, before a new one takes it over. The
// rows are read without a lock; a process counts a connection or a worker first and checks the
// limit after, giving it back when the limit is passed, so that processes admitting the same user
// at the same moment cannot together pass it. Root is held to no limit of its own: its connections
// count only among all connections. What the users other than root hold together is counted too,
// so that a share of the service stays kept for root whatever they hold.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "support/shared_mapping.h"

// Users one process counts at once; a connection of one more is refused until one has gone.
constexpr std::size_t kUserShareEntries = 64;

class UserShares {
 public:
  // Maps a table of `rows` empty rows (what was mapped before is let go) and counts in row 0.
  // Returns 0 or the errno of the mapping.
  [[nodiscard]] int Map(std::size_t rows);
  [[nodiscard]] std::size_t Rows() const { return rows_; }
  // Counts this process's holdings in row `row` from now on.
  void UseRow(std::size_t row) { row_ = row < rows_ ? row : 0; }
  // Forgets what row `row` counted (its process has ended).
  void ClearRow(std::size_t row);
  // Forgets the connections row `row` counted, keeping its workers (its process was killed, and
  // the workers it started live on until they end).
  void ClearRowConnections(std::size_t row);

  // What `uid` holds in the whole service.
  [[nodiscard]] std::uint32_t Connections(uid_t uid) const { return Sum(uid, &Entry::connections); }
  // The connections of every user, root's included, in the whole service.
  [[nodiscard]] std::uint32_t AllConnections() const;
  [[nodiscard]] std::uint32_t Workers(uid_t uid) const { return Sum(uid, &Entry::workers); }
  // What the users other than root hold together in the whole service.
  [[nodiscard]] std::uint32_t UsersConnections() const { return Total(&Entry::connections); }
  [[nodiscard]] std::uint32_t UsersWorkers() const { return Total(&Entry::workers); }
  // Counts one connection or worker of `uid` more (`delta` 1) or less (-1) in this process's row.
  // False when the row has no room for one more user (nothing is then counted); root is counted
  // only among all connections and always gives true.
  bool AddConnection(uid_t uid, int delta);
  bool AddWorker(uid_t uid, int delta) { return Add(uid, &Entry::workers, delta); }

 private:
  struct Entry {
    std::uint32_t uid;
    std::uint32_t connections;
    std::uint32_t workers;
  };
  // A row: the count of all its connections, the counts of all its users but root, then its
  // users.
  static constexpr std::size_t kRowHead = 2;
  static constexpr std::size_t kRowEntries = kUserShareEntries + kRowHead;
  Entry* Row(std::size_t row) const;
  Entry* UsersEntry(std::size_t row) const { return Row(row) - 1; }
  Entry* AllEntry(std::size_t row) const { return Row(row) - 2; }
  std::uint32_t Sum(uid_t uid, std::uint32_t Entry::*field) const;
  std::uint32_t Total(std::uint32_t Entry::*field) const;
  bool Add(uid_t uid, std::uint32_t Entry::*field, int delta);

  SharedMapping table_;
  std::size_t rows_ = 0;
  std::size_t row_ = 0;
};
