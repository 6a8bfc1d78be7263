// The request worker: one process per connection, forked by the listening loop with the engine,
// the bases and the profile in memory. It owns the client's connection, runs each request under
// the rights of the peer and writes its reply, until the client ends the connection.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class PointerArray;

// The peer of a connection as the kernel tells it (SO_PEERCRED).
struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Outcome of ExecuteRequest.
struct RequestOutcome {
  bool not_run = false;           // the request was refused or could not be served
  std::string error_text;         // why, for the reply ("...\n")
  std::int32_t scan_result = 0;   // the engine's result of a shared-memory object
  bool answer_segment = false;    // an answer segment waits under the request's key
  std::uint32_t answer_size = 0;  // the length of the data in it
  bool version_in_segment = false;
};

struct WorkerSettings {
  int answer_timeout_ms = 60000;  // how long a question waits for the client's byte
  // How long a write to the client (the reply, a question) waits while the client takes nothing:
  // a client that stops reading holds its worker no longer than that after the last byte it took.
  int reply_stall_ms = 10000;
};

// Scans one object that a request names: ScanNamedObject's scan and its result (with the line of
// an excluded object in `*excluded_line`).
int ScanRequestObject(const char* name, std::string* excluded_line = nullptr);

// Frees reply lines made by NewPointerArray: each text, then the array; null does nothing.
void FreeReplyLines(PointerArray* lines);

// The line that answers for a named object that is not there.
std::string CannotFindObjectLine(const std::string& name);

// Scans the objects a request or the command line names, each with ScanRequestObject; a line
// for every named object that was not scanned (not found, not readable with the rights in force,
// excluded, a named pipe or device, a file outside the file masks) is added to `missing`.
void ScanRequestNames(const std::vector<std::string>& names, std::string* missing);

// The most data the service copies out of a peer's shared-memory object: any length for root,
// `limit_kb` kilobytes (the profile's LimitForSharedMemory; -1: no limit) for anyone else.
[[nodiscard]] std::uint64_t SharedObjectLimitFor(const PeerIdentity& peer, std::int32_t limit_kb);

// True when a peer that is not root may forward the option word `word` (without its "-"): the
// service's own options (-f=, -d..., -q), and the switches the switch table opens to every peer
// (SwitchWordOpenToPeers); the words that write or read files of the service's choosing, or widen
// the actions on infected objects, are refused.
[[nodiscard]] bool OptionAllowedForPeer(const std::string& word);

// Parses and runs one request in this process (a worker): object lists and forwarded command lines
// are scanned with the peer's file-system rights; a shared-memory object is taken from a segment
// the peer owns. The reply lines go to the scan state's ReplyLines.
[[nodiscard]] RequestOutcome ExecuteRequest(const std::string& request, const PeerIdentity& peer);

// The signal the accepting process sends a worker whose client has closed its connection: the
// worker stops its scan as a write to the gone client would make it. Ignored by default, so a
// worker that is past its scan, or not yet listening for it, is never ended by it.
constexpr int kClientGoneSignal = SIGURG;

// One request of the worker: signals, counters, the report's query block, ExecuteRequest (stopped
// once the client has gone, kClientGoneSignal), the reply on `client_fd` (given up when the client
// takes nothing of it for `reply_stall_ms`), the user report. The connection stays open for the
// client's next request. Returns 0, or 1 when the reply did not reach the client whole (the
// connection is of no more use).
[[nodiscard]] int RunRequestWorker(const std::string& request, int client_fd,
                                   const PeerIdentity& peer, const WorkerSettings& settings);

// The text of a fork failure: "Error in fork. Virus scan was canceled\n".
constexpr const char* kForkFailedText = "Error in fork. Virus scan was canceled\n";
