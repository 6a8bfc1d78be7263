// The logger process: every process of the service hands its report texts to one logger, which
// alone writes them, one write per text, so that texts of different workers never interleave.
//
// The channel is a private socket pair (nothing outlives the processes). A text travels in chunks
// with the sender's descriptor passed along, so the logger writes into the very file the sender
// meant and texts of any length arrive whole. When the logger is gone or stops taking texts,
// senders write their texts themselves: the logger's death never hangs a writer.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct LoggerOptions {
  // Where the logger writes its closing line ("Log closed on signal %d\n"); -1: the report
  // (ReportPrintf: the report file, or syslog with UseSysLog).
  int note_fd = -1;
  // Detach the logger: a session of its own, "/" as its folder, the standard streams of a detached
  // process (null_path and console_path, see RedirectStdio).
  bool detach = false;
  const char* null_path = "/dev/null";
  const char* console_path = "/dev/console";
  // The text SetProcTitle adds to the logger's title ("(Logger)"); null: none.
  const char* title = nullptr;
  // How long a sender waits for room in the channel before it writes the text itself.
  int send_timeout_ms = 5000;
  // After a stop signal, how long the logger goes on taking texts once the channel is quiet.
  int drain_quiet_ms = 200;
  // Called in the logger right after the fork: closes what the logger must not keep open (the
  // service's locked pid file and its control socket), so that they end with the service.
  void (*in_child)() = nullptr;
};

// Starts the logger and makes it this process's (and its future children's) channel for
// LogWrite. Returns the logger's process id, or -1 when the channel cannot be made or the fork
// fails (LogWrite then writes directly).
pid_t StartLogger(const LoggerOptions& options);

// The process id of the logger this process uses, -1 when none.
pid_t LoggerPid();

// Writes one text to `fd`: through the logger when there is one, else directly (one write). When
// handing the text over fails, "Error in sending to log process.\n" and then the text are written
// directly. Returns 0.
int LogWrite(int fd, const char* text, std::size_t length);

// Closes this process's end of the channel; later texts are written directly. The logger ends by
// itself once no process holds the channel any more.
void CloseLoggerChannel();
