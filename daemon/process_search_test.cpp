/*
 * Checks KillByName against temporary folders laid out like /proc, with forked children where a
 * signal has to arrive. FakeProc writes the entries the search reads; where Sleepers supplies the
 * pids for them, a match in the made-up tree signals a real process. Captured collects the
 * messages for comparison with the expected text. The final test looks for children left over by
 * the earlier ones, so it has to run last.
 */
#include "daemon/process_search.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/daemon_test_util.h"
#include "testkit/temp_folder.h"

namespace {

// What a search handed to its report.
std::string& ReportedSearchLines() {
  // The report is a plain function pointer and cannot carry a test's local variable, so its text
  // gathers here; it adds up over calls and must be cleared before use.
  static std::string lines;
  return lines;
}

using daemon_test::NoChildLeft;
using daemon_test::WaitFor;
using testkit::TempFolder;

// A /proc tree of the test's own making: one folder per process with its stat line, command
// line and executable link.
class FakeProc {
 public:
  FakeProc() { std::filesystem::create_directory(root()); }
  std::string root() const { return folder_.Path("proc"); }
  // An empty `cmdline` or `exe` leaves that entry out, which is how a test gets a process whose
  // command line or executable cannot be read.
  void Add(pid_t pid, const std::string& command, const std::string& cmdline = "",
           const std::string& exe = "") {
    std::string dir = root() + "/" + std::to_string(pid);
    std::filesystem::create_directory(dir);
    folder_.Write("proc/" + std::to_string(pid) + "/stat",
                  std::to_string(pid) + " (" + command + ") S 1 1 1 0 -1");
    if (!cmdline.empty()) folder_.Write("proc/" + std::to_string(pid) + "/cmdline", cmdline);
    if (!exe.empty()) symlink(exe.c_str(), (dir + "/exe").c_str());
  }
  void AddOther(const std::string& name) { std::filesystem::create_directory(root() + "/" + name); }

 private:
  TempFolder folder_;
};

// Children that wait to be signalled.
class Sleepers {
 public:
  explicit Sleepers(int n) {
    for (int i = 0; i < n; ++i) {
      std::fflush(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        // A signal with its default action ends the child here; _exit keeps one that wakes up
        // otherwise from running on into the parent's test code.
        pause();
        _exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Sleepers() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      WaitFor(pid);
    }
  }
  pid_t operator[](int i) const { return pids_[i]; }
  // Waits up to 5 seconds for child `i` (then kills it, so that a failing test never hangs); its
  // wait status.
  int Reap(int i) {
    int status = 0;
    // A poll that finds the child running leaves status at -1, and a later successful waitpid
    // overwrites it; -1 after 500 polls of 10 ms thus means the time ran out.
    for (int tries = 0; tries < 500 && waitpid(pids_[i], &status, WNOHANG) == 0; ++tries) {
      usleep(10000);
      status = -1;
    }
    if (status == -1) {
      kill(pids_[i], SIGKILL);
      WaitFor(pids_[i]);
    }
    // The later children move down one place: after Reap(0) the former child 1 is children[0].
    // Erasing also keeps the destructor from killing a pid already waited for.
    pids_.erase(pids_.begin() + i);
    return status;
  }

 private:
  std::vector<pid_t> pids_;
};

std::string SelfPath() {
  char buffer[4096];
  // readlink adds no closing zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

struct Captured {
  Captured() : file(open_memstream(&text, &size)) {}
  ~Captured() {
    if (file != nullptr) std::fclose(file);
    std::free(text);
  }
  std::string Text() {
    // open_memstream brings `text` and `size` up to date only on a flush or close.
    std::fflush(file);
    return std::string(text, size);
  }
  char* text = nullptr;
  std::size_t size = 0;
  // Must stay below `text` and `size`: members are initialised in this order, and their null and
  // zero would otherwise overwrite what open_memstream stored.
  std::FILE* file;
};

TEST(KillByNameTest, TestOnly) {
  FakeProc proc;
  const std::string proc_root = proc.root();
  proc.Add(3001, "TezDaemon");
  // The length is given because the zero bytes belong to the data: 28 characters of path, a zero,
  // "-x" and a zero make 32.
  proc.Add(3002, "VeryLongDaemonN", std::string("/usr/sbin/VeryLongDaemonName\0-x\0", 32));
  proc.Add(3003, "AnotherLongName");  // 15 characters, no command line
  proc.Add(1, "InitOnly");
  proc.Add(3004, "Skipped");
  proc.AddOther("self");
  proc.AddOther("net");
  proc.AddOther("99999999999");  // numeric, but no process id
  struct Case {
    const char* name;
    const char* wanted;
    int want;
    const char* want_text;
  };
  const Case cases[] = {
      {"plain name", "TezDaemon", kKillDone, ""},
      {"other name", "Other", kKillNothingFound, "Other: no process found\n"},
      {"a prefix is not the name", "TezDaem", kKillNothingFound, "TezDaem: no process found\n"},
      {"long name from the command line", "VeryLongDaemonName", kKillDone, ""},
      {"long name that differs after 15", "VeryLongDaemonNameX", kKillNothingFound,
       "VeryLongDaemonNameX: no process found\n"},
      {"cut name without a command line", "AnotherLongNameToo", kKillDone, ""},
      {"process 1 is never matched", "InitOnly", kKillNothingFound, "InitOnly: no process found\n"},
      {"the caller is skipped", "Skipped", kKillNothingFound, "Skipped: no process found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured out;
    KillByNameRequest request;
    request.proc_root = proc_root.c_str();
    request.name = c.wanted;
    request.test_only = true;
    request.skip_pid = 3004;
    request.out = out.file;
    EXPECT_EQ(KillByName(request), c.want);
    EXPECT_EQ(out.Text(), c.want_text);
  }
}

TEST(KillByNameTest, ProcFolders) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path("empty"));
  // A name that is not a number, so the folder has an entry yet lists no process.
  folder.Write("empty/self", "");
  struct Case {
    const char* name;
    std::string root;
    int want;
    std::string want_text;
  };
  const Case cases[] = {
      {"missing", folder.Path("none"), kKillNoProc,
       folder.Path("none") + ": No such file or directory\n"},
      {"empty", folder.Path("empty"), kKillEmptyProc, "/proc is empty (not mounted ?)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured out;
    KillByNameRequest request;
    request.proc_root = c.root.c_str();
    request.name = "TezDaemon";
    request.out = out.file;
    EXPECT_EQ(KillByName(request), c.want);
    EXPECT_EQ(out.Text(), c.want_text);
  }
  KillByNameRequest request;
  request.name = "/no/such/program";
  EXPECT_EQ(KillByName(request), kKillBadName);
}

TEST(KillByNameTest, SignalsEveryMatch) {
  Sleepers children(3);
  FakeProc proc;
  const std::string proc_root = proc.root();
  proc.Add(children[0], "TezDaemon");
  proc.Add(children[1], "TezDaemon");
  proc.Add(children[2], "Unrelated");
  // Has the wanted name, so nothing but its number keeps it from being signalled.
  proc.Add(1, "TezDaemon");
  Captured out;
  KillByNameRequest request;
  request.proc_root = proc_root.c_str();
  request.name = "TezDaemon";
  request.signal_number = SIGTERM;
  request.out = out.file;
  EXPECT_EQ(KillByName(request), kKillDone);
  std::string text = out.Text();
  // readdir promises no order, so each line is looked for on its own.
  for (int i : {0, 1}) {
    EXPECT_NE(text.find("Killed TezDaemon(" + std::to_string(children[i]) + ")\n"),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(text.find("(1)"), std::string::npos) << "process 1 signalled: " << text;
  // Child 1 goes first, since reaping child 0 would shift its index. After both, children[0] is
  // the unrelated one.
  int status = children.Reap(1);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  status = children.Reap(0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The unrelated process lives on.
  EXPECT_EQ(waitpid(children[0], &status, WNOHANG), 0);

  Captured none;
  request.name = "Nobody";
  request.out = none.file;
  EXPECT_EQ(KillByName(request), kKillDone);
  EXPECT_EQ(none.Text(), "Nobody: no process killed\n");

  // With a report, the lines of an empty search go there and not to the output.
  Captured quiet;
  request.out = quiet.file;
  request.report = [](const char* text) { ReportedSearchLines() += text; };
  ReportedSearchLines().clear();
  EXPECT_EQ(KillByName(request), kKillDone);
  EXPECT_EQ(ReportedSearchLines(), "Nobody: no process killed\n");
  EXPECT_EQ(quiet.Text(), "");
}

TEST(KillByNameTest, ByExecutable) {
  std::string self_path = SelfPath();
  ASSERT_FALSE(self_path.empty());
  struct stat self;
  ASSERT_EQ(ProcessExecutable("/proc", 0, &self), 0);
  Sleepers children(3);
  FakeProc proc;
  const std::string proc_root = proc.root();
  // The links decide what each child seems to run; in truth all three are forks of this test
  // program.
  proc.Add(children[0], "TezDaemon", "", self_path);
  proc.Add(children[1], "TezDaemon", "", "/bin/sh");
  proc.Add(children[2], "renamed", "", self_path);
  struct Case {
    const char* name;
    std::string wanted;
    const struct stat* same_exe;
    std::vector<pid_t> want;
  };
  // Child 1 has the name but another file, child 2 the file but another name; each case drops the
  // children that its criteria exclude.
  const Case cases[] = {
      {"name and executable", "TezDaemon", &self, {children[0]}},
      {"name only", "TezDaemon", nullptr, {children[0], children[1]}},
      {"path of the executable", self_path, nullptr, {children[0], children[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured out;
    KillByNameRequest request;
    request.proc_root = proc_root.c_str();
    request.name = c.wanted.c_str();
    request.signal_number = 0;  // only tells who would be signalled
    request.same_exe = c.same_exe;
    request.out = out.file;
    EXPECT_EQ(KillByName(request), kKillDone);
    std::string text = out.Text();
    // Signal 0 has kill check the pid without delivering anything, so the "Killed" lines list the
    // matches while the children live on.
    for (int i = 0; i < 3; ++i) {
      bool wanted = std::find(c.want.begin(), c.want.end(), children[i]) != c.want.end();
      // The parentheses keep 12 from being found inside 3123.
      bool got = text.find("(" + std::to_string(children[i]) + ")") != std::string::npos;
      EXPECT_EQ(got, wanted) << "child " << i << ": " << text;
    }
  }
}

TEST(KillByNameTest, NoChildLeft) {
  // Every test above reaps what it started.
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
