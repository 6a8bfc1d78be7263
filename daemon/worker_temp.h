// The temporary files of request workers: each worker makes them in a folder of its own, named by
// its process id under the service's private folder, so that the listening process can remove
// what a worker that was killed in the middle of a request left behind once it has reaped it.
#pragma once

#include <sys/types.h>

#include <string>

#include "daemon/request_worker.h"

// "<parent>/<pid>".
[[nodiscard]] std::string WorkerTempFolderPath(const char* parent, pid_t pid);

// In a new worker, as root: makes "<parent>/<own pid>" (mode 0711, root's) this process's private
// temporary folder. For a peer that is not root, "<that>/peer" (mode 0700, the peer's) becomes
// the place where the worker, under the peer's rights, makes the private folder of its own that
// the host layer then asks for. Returns 0, or the errno value of the step that failed (the
// worker then keeps the folder it inherited).
[[nodiscard]] int WorkerTempFolderSetUp(const char* parent, const PeerIdentity& peer);

// In the listening process, after reaping `pid`: removes "<parent>/<pid>" and all below it,
// never following a symbolic link. Returns 0 (also when there was nothing), or an errno value.
int WorkerTempFolderRemove(const char* parent, pid_t pid);

// Opens `parent` to traversal by everyone (mode 0711), so that a worker under a peer's rights
// reaches its own folder below it; nobody but root can list it. Returns 0 or an errno value.
[[nodiscard]] int WorkerTempParentOpen(const char* parent);

// The folder under which an accepting process's workers make theirs: "<parent>/a<pid>". Each
// accepting process has one of its own, so that the workers of different accepting processes do
// not all wait for one another to make and remove their folders in a single folder.
[[nodiscard]] std::string AcceptorTempFolderPath(const char* parent, pid_t pid);

// In the listening process, after reaping accepting process `pid`: removes "<parent>/a<pid>" and
// all below it, never following a symbolic link. Returns 0 (also when there was nothing), or an
// errno value.
int AcceptorTempFolderRemove(const char* parent, pid_t pid);
