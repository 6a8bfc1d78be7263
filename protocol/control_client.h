// The client side of the control socket: a start (or another program of the suite) that finds a
// service on the control socket sends it a request, shows its questions and answers them, and
// ends with the service's result class. A program that must not hang on a busy or broken service
// (the mail filter) connects and exchanges with every wait bounded in time instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "protocol/client_waits.h"
#include "protocol/control_reply.h"
#include "support/unique_fd.h"

// Results of SendRequest besides the result class 0 to 8.
constexpr int kClientNotSent = -1;      // no connection, or the request could not be written
constexpr int kClientReplyFailed = -3;  // the reply could not be read, or ended early

// Connects a stream socket to the control socket at `path`. Returns the descriptor, or -1 when
// nobody answers (or the path is 108 characters or longer).
[[nodiscard]] int ConnectControlSocket(const char* path);

// Sends `payload` as a request with flags 0 on the connected `fd` and reads the reply messages:
// each question's text is shown on `out` and answered with a key from `in`; the final message's
// text goes to `out`. Returns the result class, kClientNotSent or kClientReplyFailed (also when
// the stream ends before the final message). Always closes `fd`.
[[nodiscard]] int SendRequest(int fd, std::string_view payload, std::FILE* in, std::FILE* out);

// ---- An exchange bounded in time ----

// Results of ConnectControlSocketWithin.
constexpr int kClientConnected = 0;
constexpr int kClientNoSocket = 1;      // no socket could be made
constexpr int kClientNoConnection = 2;  // the path is too long, or nobody answered in time

// Connects a stream socket to the control socket at `path` within `timeout_ms` (and `waits`); a
// service whose listen queue is full is tried again until then. Returns kClientConnected with
// `*fd` set, or kClientNoSocket or kClientNoConnection with `*error` set to the errno.
[[nodiscard]] int ConnectControlSocketWithin(const char* path, long long timeout_ms,
                                             const ClientWaits& waits, UniqueFd* fd, int* error);

// The limits of ExchangeWithin.
struct ExchangeLimits {
  long long read_timeout_ms = 0;      // each read
  long long write_wait_ms = 0;        // each wait for room to write
  std::uint32_t max_text = 0;         // the longest message text taken
  unsigned char question_answer = 0;  // the key every question is answered with
  ClientWaits waits;
};

// How an exchange ended.
enum ExchangeEnd : int {
  kExchangeFinal = 0,        // the final message came
  kExchangeWriteFailed = 1,  // the request or an answer could not be written (error: errno)
  kExchangeReadFailed = 2,   // a read failed or its time ran out (error: errno)
  kExchangeClosed = 3,       // the stream ended between messages, before the final one
  kExchangeEndedEarly = 4,   // the stream ended inside a message
  kExchangeMalformed = 5,    // a message broke the protocol (error: its ProtocolCode)
};

struct Exchange {
  int end = kExchangeFinal;  // an ExchangeEnd
  int error = 0;
  int messages = 0;   // messages read, questions included
  ControlReply last;  // the last message read: the final one with kExchangeFinal
};

// Writes `request` (built whole by the caller) on `fd` and reads the reply messages up to the
// final one, answering each question with `limits.question_answer`; every wait is bounded by
// `limits`. Returns how it ended.
[[nodiscard]] Exchange ExchangeWithin(int fd, std::string_view request,
                                      const ExchangeLimits& limits);
