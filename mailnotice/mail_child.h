// Runs the mailer for one message and waits for it.
#pragma once

#include <string>
#include <vector>

// RunMailer results.
constexpr int kMailerDelivered = 0;   // the mailer ended with status 0
constexpr int kMailerForkFailed = 1;  // no child could be started ("fork" printed as perror does)
constexpr int kMailerFailed = 2;      // not started, ended with a status other than 0, or killed
constexpr int kMailerTimedOut = 3;    // still running at the end of the wait: killed and reaped

// Runs `program` (by its path, no PATH search and no shell) with `args` (args[0] is the name the
// mailer sees), its standard input reading `input_fd` from the start, and waits for it to end, at
// most `wait_seconds`: a mailer still running then is killed (SIGKILL, "<program>: Killed after
// <n> seconds" on standard error) and reaped, so that a hung mailer never holds up the scan.
// In the child the hang-up, interrupt, quit and terminal-stop signals are ignored, every other
// signal has its default action, none is blocked, and no descriptor above 2 stays open. The wait
// works whatever the caller did with SIGCHLD (the service ignores it): SIGCHLD has its default
// action from before the fork until the child is reaped.
[[nodiscard]] int RunMailer(const std::string& program, const std::vector<std::string>& args,
                            int input_fd, int wait_seconds);
