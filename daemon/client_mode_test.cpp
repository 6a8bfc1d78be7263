/*
 * Runs the client-mode functions against real system objects: a forked child process, files in a
 * temporary folder and connected socket pairs. Text meant for the user is caught in memory streams
 * and compared whole, next to the returned status. The forwarding tests play the service within
 * the same thread, by putting its reply into the socket before the client is called, so the client
 * finds its answer waiting. The object name rules are checked apart from sockets, through a table
 * of inputs and expected texts.
 */
#include "daemon/client_mode.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/control_client.h"
#include "protocol/control_reply.h"
#include "protocol/control_request.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "testkit/temp_folder.h"

namespace {

// -k with a pid file that names no process of this program signals nothing and ends with the
// fatal error of a failed kill on the error stream.
TEST(KillRunningServiceTest, StalePidIsAFatalError) {
  testkit::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent by fork, so the child cannot print or finish test state a second time.
    _exit(127);
  }
  usleep(50000);  // until the child runs sleep rather than this program
  const std::string pid_path = folder.Write("TezPid", std::to_string(other) + "\n");
  char* err_text = nullptr;
  std::size_t err_size = 0;
  // The stream sets the buffer pointer and size on flush or close, so the text is read only after
  // fclose; the buffer is malloc'd and must be freed here.
  std::FILE* err = open_memstream(&err_text, &err_size);
  KillSettings settings;
  settings.kill_mode = 1;
  settings.pid_path = pid_path.c_str();
  settings.program_name = "TezDaemon";
  settings.program_dir = "/opt/tez/";
  settings.err = err;
  settings.wait_ms = 0;
  const std::string control_path = folder.Path("TezCtl");
  settings.control_path = control_path.c_str();
  const int status = KillRunningService(settings);
  std::fclose(err);
  const std::string got(err_text, err_size);
  free(err_text);
  int child_status = 0;
  // With WNOHANG, 0 means the child is still running; a child ended by SIGTERM would give its pid
  // instead. This must come before the SIGKILL below, and it is an EXPECT so that a failure still
  // reaches that cleanup.
  EXPECT_EQ(waitpid(other, &child_status, WNOHANG), 0) << "the other process was signalled";
  kill(other, SIGKILL);
  waitpid(other, &child_status, 0);
  EXPECT_EQ(status, 1);
  // The double slash is expected: program_dir already ends in "/" and the message puts another
  // before the program name. The reason is ESRCH because a pid that is not this program's is
  // reported as a process not found.
  const std::string want = std::string(
                               "/opt/tez//TezDaemon: CheckUniqueness error in kill() "
                               "previous TezDaemon: ") +
                           std::strerror(ESRCH) + "\n";
  EXPECT_EQ(got, want);
}

// -k with no pid file finds nothing to stop: it says so and ends with status 1, not 0.
TEST(KillRunningServiceTest, NoPidFileIsTold) {
  testkit::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // The path is only named, never written, so the pid reads as 0. KillRunningService then still
  // goes through its cleanup of left-over files before it prints the message and returns 1.
  const std::string pid_path = folder.Path("TezPid");
  const std::string control_path = folder.Path("TezCtl");
  char* err_text = nullptr;
  std::size_t err_size = 0;
  std::FILE* err = open_memstream(&err_text, &err_size);
  KillSettings settings;
  settings.kill_mode = 1;
  settings.pid_path = pid_path.c_str();
  settings.control_path = control_path.c_str();
  settings.program_name = "TezDaemon";
  settings.err = err;
  // With 0 the wait loop still checks the lock once, and returns at once when it is free; a held
  // lock would cost one 50 ms sleep and a last check.
  settings.wait_ms = 0;
  const int status = KillRunningService(settings);
  std::fclose(err);
  const std::string got(err_text, err_size);
  free(err_text);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(got, "I cannot find a running TezDaemon: there is no pid file " + pid_path + ".\n");
}

TEST(AbsoluteObjectsTextTest, RelativeNamesTakeTheWorkingFolder) {
  struct Case {
    const char* name;
    const char* objects;
    const char* folder = "/home/u";
    bool want_ok = true;
    const char* want;
  };
  // Worked cases: "a:/b:c;" splits at both ":" and ";" into a, /b and c, and only the relative two
  // get the folder. ".//b" loses "./" and then the extra slash, giving /home/u/b. "q\;..;" is one
  // name holding a semicolon, so its ".." is no separate object, and the escape is written back.
  // Under "/" no second slash is added, so a becomes /a.
  const Case cases[] = {
      {.name = "relative name", .objects = "files;", .want = "/home/u/files;"},
      {.name = "absolute name kept", .objects = "/etc/x;", .want = "/etc/x;"},
      {.name = "all local disks kept", .objects = "*;", .want = "*;"},
      {.name = "dot is the folder", .objects = ".;", .want = "/home/u;"},
      {.name = "leading ./ goes", .objects = "./a.com;.//b;", .want = "/home/u/a.com;/home/u/b;"},
      {.name = "parent kept", .objects = "../x;", .want = "/home/u/../x;"},
      {.name = "folder with its slash",
       .objects = "a;",
       .folder = "/home/u/",
       .want = "/home/u/a;"},
      {.name = "root folder", .objects = "a;.;", .folder = "/", .want = "/a;/;"},
      {.name = "colon parts each", .objects = "a:/b:c;", .want = "/home/u/a;/b;/home/u/c;"},
      {.name = "empty parts dropped", .objects = ";a;;b", .want = "/home/u/a;/home/u/b;"},
      {.name = "escaped separators stay in the name",
       .objects = "q\\;..;a\\:b;c\\\\;",
       .want = "/home/u/q\\;..;/home/u/a\\:b;/home/u/c\\\\;"},
      {.name = "nothing", .objects = "", .want = ""},
      {.name = "no folder, absolute only", .objects = "/x;", .folder = "", .want = "/x;"},
      {.name = "no folder, relative",
       .objects = "x;",
       .folder = "",
       .want_ok = false,
       .want = "unchanged"},
      {.name = "relative folder",
       .objects = "x;",
       .folder = "home",
       .want_ok = false,
       .want = "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preset text shows that a refused call leaves the output alone, and that an empty object
    // list really overwrites it with an empty string.
    std::string got = "unchanged";
    EXPECT_EQ(AbsoluteObjectsText(c.objects, c.folder, &got), c.want_ok);
    EXPECT_EQ(got, c.want) << "objects " << c.objects << " in " << c.folder;
  }
}

// The request a client sends on a connection whose answer waits in the socket already: the
// payload it carries (empty when nothing was sent), the exit status and what was shown.
TEST(ForwardCommandLineTest, RequestAndExitStatus) {
  // 1501 characters of folder, a slash, 600 of name and ";" make 2103, over the 2048 limit,
  // although the name as typed would fit. This proves the size is judged after the names are made
  // absolute.
  const std::string long_folder = "/" + std::string(1500, 'd');
  struct Case {
    const char* name;
    std::string objects;
    std::string folder = "/home/u";
    int want_status;
    // Left empty, it means that nothing at all may reach the service.
    std::string want_payload = "";
    std::string want_out;
  };
  // In the expected payload, the letter R and the slash end the two \xFE escapes. A hex digit in
  // that place would be taken into the escape, and the literal would have to be split.
  const Case cases[] = {
      {.name = "relative name made absolute",
       .objects = "a.com;/b;",
       .want_status = 4,
       .want_payload = "\xFER|\xFE/home/u/a.com;/b;",
       .want_out = "a.com infected\n"},
      {.name = "no working folder",
       .objects = "a.com;",
       .folder = "",
       .want_status = 1,
       .want_out = "getcwd() failed\n"},
      {.name = "too long once absolute",
       .objects = std::string(600, 'x') + ";",
       .folder = long_folder,
       .want_status = kForwardTooLong,
       .want_out = "The command line is too long for the service (at most 2048 bytes).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd service(ends[1]);
    const std::string reply = BuildFinalReply(4, false, 0, "a.com infected\n");
    ASSERT_EQ(SendAll(service.Get(), reply.data(), reply.size()), 0);
    char* shown = nullptr;
    std::size_t shown_size = 0;
    std::FILE* out = open_memstream(&shown, &shown_size);
    ASSERT_NE(out, nullptr);
    // ForwardCommandLine takes over ends[0] and closes it on every path, so the test owns only the
    // service's end. The status 4 put into the reply comes back as the return value.
    const int got = ForwardCommandLine(ends[0], "R|", c.objects, c.folder, nullptr, out);
    std::fclose(out);
    const std::string got_out(shown, shown_size);
    std::free(shown);
    EXPECT_EQ(got, c.want_status);
    EXPECT_EQ(got_out, c.want_out);
    std::string sent(4096, '\0');
    // MSG_DONTWAIT keeps the test from hanging when no request was sent; end of stream and an
    // error both count as an empty request. The 4096 byte buffer holds the largest request
    // allowed.
    const long n = recv(service.Get(), sent.data(), sent.size(), MSG_DONTWAIT);
    sent.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ControlRequest request;
    if (c.want_payload.empty()) {
      EXPECT_EQ(sent, "") << "a request was sent";
    } else {
      ASSERT_EQ(ParseControlRequest(sent.data(), sent.size(), &request), kProtocolOk) << sent;
      EXPECT_EQ(request.payload, c.want_payload);
      // Whole by its end mark, which the service needs no quiet time to see.
      EXPECT_EQ(sent.back(), '\0') << "no end mark";
      EXPECT_EQ(ControlRequestFraming(sent), RequestFraming::kWhole);
    }
  }
}

// A service whose worker is gone ends the connection without the final message: the client says
// so and does not end as if nothing had been asked.
TEST(ForwardCommandLineTest, NoAnswerIsTold) {
  struct Case {
    const char* name;
    std::string reply;  // what the service writes before it closes
    int want_status;
    std::string want_out;
  };
  // The second case cuts the reply after one byte, so the client meets the end of the stream
  // partway through the status. The last case sends a whole reply over the same path and expects
  // silence, which ties the message to the lost answer.
  const Case cases[] = {
      {"closed at once", "", kClientReplyFailed, kNoAnswerText},
      {"closed inside the status word", BuildFinalReply(0, false, 0, "").substr(0, 1),
       kClientReplyFailed, kNoAnswerText},
      {"answered", BuildFinalReply(0, false, 0, ""), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd service(ends[1]);
    if (!c.reply.empty()) {
      ASSERT_EQ(SendAll(service.Get(), c.reply.data(), c.reply.size()), 0);
    }
    // The service's side ends its writing; the request still finds a reader.
    ASSERT_EQ(shutdown(service.Get(), SHUT_WR), 0);
    char* shown = nullptr;
    std::size_t shown_size = 0;
    std::FILE* out = open_memstream(&shown, &shown_size);
    ASSERT_NE(out, nullptr);
    // The object is already absolute, so the folder plays no part and the outcome depends on the
    // reply alone.
    const int got = ForwardCommandLine(ends[0], "", "/a;", "/", nullptr, out);
    std::fclose(out);
    const std::string got_out(shown, shown_size);
    std::free(shown);
    EXPECT_EQ(got, c.want_status);
    EXPECT_EQ(got_out, c.want_out);
  }
}

}  // namespace
