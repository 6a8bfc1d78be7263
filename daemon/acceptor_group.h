// Several accepting processes on the one control socket.
//
// Every request gets a worker process of its own, forked from a process that holds the engine,
// the bases and the profile. A fork of such a process costs about a millisecond, and several
// under load, because the whole address space is copied by reference; one listening process that
// forks every worker in turn therefore caps the service at a few hundred requests a second
// however many CPUs stand idle. So the listening process forks a group of accepting processes
// (`ListenerConfig::acceptors`), each a copy with the same bases: each accepts connections on the
// shared socket, reads their requests and forks its own workers, and the forks of different
// accepting processes run side by side. The live workers are shared out among them, and the
// waiting connections and what each user holds are counted for the whole group in a table they
// share (user_shares.h), so the service as a whole keeps the bounds it was given however the
// connections fall among its members. One whose
// workers are all busy accepts nothing, so that a request goes to one that can serve it at once;
// each keeps its workers' temporary folders in a folder of its own ("a<pid>"), because making and
// removing folders in one folder shared by every worker made each wait for all the others.
//
// A worker stays what it was: one process per connection, a child of the process that accepted
// it, with the peer's rights and a temporary folder of its own that its parent removes once it has
// reaped it, also after a kill. Workers forked ahead of demand would take the fork off
// the client's time as well, but leave idle processes with the service's memory behind every
// quiet moment; accepting processes cost one copy each, however many requests arrive.
//
// The listening process itself accepts nothing: it starts the accepting processes, starts one
// again when one ends unasked, and on SIGHUP reloads the bases and replaces the whole group (the
// old members stop accepting, serve what they hold and end). It is the subreaper of its
// descendants, so that the workers of an accepting process that was killed become its children
// and their temporary folders are still removed; their users' counts stay in the killed process's
// row of the table until they have ended. An accepting process ends with the listening
// process (a parent-death signal), so a killed service leaves nobody on its socket.
#pragma once

#include <cstddef>

#include "daemon/listener.h"

// The number of accepting processes the service runs: half the CPUs, at least 2, at most 8.
[[nodiscard]] std::size_t DefaultAcceptorCount();

// The title an accepting process gives itself, after the program's name.
constexpr const char* kAcceptorTitle = "(Acceptor)";
