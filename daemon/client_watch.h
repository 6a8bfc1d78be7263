// Watches a worker's client while its request runs. A client that has gone (its end of the
// connection closed, not only shut for writing) would otherwise be noticed only at the reply, after
// a scan that may walk whole file systems for nobody. The watch is a thread that sleeps in poll on
// the connection and, when the client has gone, sends SIGPIPE to the thread that started it: the
// signal a write to the gone client raises, which stops the scan the same way. It reads nothing
// from the connection, so the answers to questions stay the worker's.
#pragma once

#include <pthread.h>

#include "support/unique_fd.h"

class ClientWatch {
 public:
  ClientWatch() = default;
  ~ClientWatch() { Stop(); }
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // Starts watching `client_fd` for the calling thread. Returns false when no watch could be
  // started (the request then runs unwatched, as before).
  [[nodiscard]] bool Start(int client_fd);
  // Ends the watch and waits for its thread; does nothing when none runs. Called before the
  // worker shuts the connection itself, which the watch would take for the client's leaving.
  void Stop();

 private:
  static void* Run(void* self);

  int client_fd_ = -1;
  pthread_t owner_{};
  pthread_t thread_{};
  bool running_ = false;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
};
