// The client side of the control socket: a start (or another program of the suite) that finds a
// service on the control socket sends it a request, shows its questions and answers them, and
// ends with the service's result class.
#pragma once

#include <cstdio>
#include <string_view>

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
