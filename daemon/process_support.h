// Process-level helpers of the service: the fatal-error text, process priority, System V keys, the
// anonymous shared block, the standard streams of a detached process, the console message and the
// process title.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// The text of a fatal error: "<program_dir>/<program_name>: <message>: <system text of errnum>\n".
// The caller prints it on the error stream and ends the process with status 1.
std::string FatalErrorText(const char* program_dir, const char* program_name, const char* message,
                           int errnum);

// Closes every descriptor above standard error that this process inherited from whoever started
// it, so that none of them reaches the service, its logger or its workers (which also run the
// bases' code). Call first in main, before anything is opened.
void CloseInheritedDescriptors();
// Closes every descriptor from `first` on: with `kernel_range` through close_range, falling back
// to a loop up to the descriptor limit where the kernel lacks it; without, by the loop alone.
void CloseDescriptorsFrom(int first, bool kernel_range);

// Sets the priority of the calling process to `value` (outside -20..20: 0), only when the real
// user is root. Returns 0 when set, 1 when not root (nothing done), or the errno of setpriority.
int SetNiceValue(int value);

// A System V key from ftok on `path` and `project`: when nothing exists at `path` (lstat), the path
// is taken relative to `program_dir` instead. Returns -1 when neither exists or ftok fails.
key_t MakeIpcKey(const char* path, char project, const char* program_dir);

// A block of `size` bytes, zeroed, shared with every process forked after this call (an anonymous
// shared mapping: no system object outlives the processes). Null on failure.
void* MapSharedBlock(std::size_t size);
// Releases a block of MapSharedBlock in this process.
void UnmapSharedBlock(void* block, std::size_t size);

// Prepares the standard streams of a detached process: SIGTTOU, SIGTTIN and SIGTSTP ignored unless
// the parent is process 1; standard input from `null_path` when readable (else closed); standard
// error on `console_path` when writable (else closed). Returns 0, or 1 with `*error` holding the
// report line of a reopening that failed ("unable to replace stdin with /dev/null: %s\n" or
// "TezDaemon: freopen(/dev/console) failed: %s\n").
int RedirectStdio(const char* null_path, const char* console_path, std::string* error);

// A console message: nothing in the detached service (`daemon_mode`); otherwise "\n%s\n\n" on the
// prompt stream, and with `wait` (unless `no_questions`) "Press <Enter> to continue\n" and a key.
void ShowMessage(const char* text, bool wait, bool daemon_mode, bool no_questions);

// Takes over the area of the program's arguments and environment strings so that a title may be
// written over it: the area ends with the last argument or environment string that directly follows
// its predecessor, and every entry of the process environment inside it is replaced by a heap copy.
// Call once, early in main.
void InitProcTitle(int argc, char** argv, char** envp);
// Writes the title: the first argument followed by the formatted text, cut to the area, the rest
// of the area filled with blanks, and the second argument slot cleared. Does nothing before
// InitProcTitle. Returns the title's length (0 when nothing was written).
std::size_t SetProcTitle(const char* format, ...) __attribute__((format(printf, 1, 2)));
