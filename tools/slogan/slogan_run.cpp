#include "tools/slogan/slogan_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "support/paths.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "tools/slogan/template_render.h"

namespace {

constexpr std::size_t kMaxTemplatePath = 499;

void ReportUnopened(const std::string& name) {
  std::fprintf(stderr, "Cannot open log file (try -h):%s\n", name.c_str());
}

// Every name list that scandir made, freed when the owner ends.
struct DirentList {
  dirent** entries = nullptr;
  int count = 0;
  ~DirentList() {
    for (int i = 0; i < count; ++i) std::free(entries[i]);
    std::free(entries);
  }
};

thread_local const char* current_pattern = nullptr;

int SelectByMask(const dirent* entry) {
  return fnmatch(current_pattern, entry->d_name, 0) == 0 ? 1 : 0;
}

// The directory part of the link target when the program was started through a symbolic link:
// templates are also looked for beside the real program.
std::optional<std::string> AlternativeTemplateFolder(const char* argv0) {
  struct stat st;
  if (argv0 == nullptr || lstat(argv0, &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::optional<std::string> target = ResolveLink(argv0);
  if (!target) return std::nullopt;
  const std::size_t slash = target->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return target->substr(0, slash + 1);
}

}  // namespace

void PrintSloganUsage() {
  std::printf("\nTEZ Simple Log Analizer v 0.0.3\n%s\n", std::string(33, '-').c_str());
  std::printf("USAGE: slogan {-h | -s {filelist|filemask} [-t filename]}\n");
  std::printf("Options is:\n");
  std::printf(
      "-s {filelist|filemask} - files list or filemask for analize, -s- is stdin (default)\n");
  std::printf("-t filename - template file name for report.\n");
  std::printf("-h  - this help.\n");
}

void ReadReportFile(const std::string& path, LogSummary* summary) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) {
    ReportUnopened(path);
    return;
  }
  if (ParseReportLog(fd.Get(), path.c_str(), summary) != 0) std::perror(path.c_str());
}

void ReadReportsByMask(const std::string& mask, LogSummary* summary) {
  const std::size_t slash = mask.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : mask.substr(0, slash);
  const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  DirentList list;
  current_pattern = pattern.c_str();
  list.count = scandir(folder.c_str(), &list.entries, SelectByMask, alphasort);
  current_pattern = nullptr;
  if (list.count < 0) {
    // The folder is named: a run over several masks must tell which one could not be listed.
    const int error = errno;
    list.count = 0;
    std::fprintf(stderr, "scandir: %s: %s\n", EscapeControlChars(folder.c_str()).c_str(),
                 std::strerror(error));
    return;
  }
  for (int i = list.count - 1; i >= 0; --i) {
    const std::string path = folder + "/" + list.entries[i]->d_name;
    // Not blocking on the open: a FIFO that matches the mask would otherwise stop the run.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!fd.Valid()) {
      if (errno != EISDIR) ReportUnopened(mask);
      continue;
    }
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (ParseReportLog(fd.Get(), path.c_str(), summary) != 0) std::perror(path.c_str());
  }
}

int SloganMain(int argc, char** argv, std::time_t now) {
  if (argc < 2) {
    PrintSloganUsage();
    return kSloganFailed;
  }
  const std::optional<std::string> alternative_folder = AlternativeTemplateFolder(argv[0]);
  LogSummary summary;
  std::string template_path = kDefaultTemplate;
  for (int i = 1; i < argc;) {
    const std::string argument = argv[i];
    if (argument == "-s") {
      ++i;
      if (i < argc && argv[i][0] == '-') {
        // Standard input, and the argument that asked for it is used up.
        if (ParseReportLog(0, "stdin", &summary) != 0) std::perror("stdin");
        ++i;
        continue;
      }
      for (; i < argc && argv[i][0] != '-'; ++i) {
        const std::string name = argv[i];
        if (name.find_first_of("*?") != std::string::npos) {
          ReadReportsByMask(name, &summary);
        } else {
          ReadReportFile(name, &summary);
        }
      }
      continue;
    }
    if (argument == "-t") {
      if (++i < argc) template_path = argv[i++];
      continue;
    }
    if (argument == "-h") {
      PrintSloganUsage();
      break;
    }
    ++i;
  }

  // A name cut to its limit could open another file than the one asked for.
  if (template_path.size() > kMaxTemplatePath) {
    std::fprintf(stderr, "Cannot open template file: %s: the name is longer than %zu characters\n",
                 EscapeControlChars(template_path.c_str()).c_str(), kMaxTemplatePath);
    return kSloganFailed;
  }
  std::string tried = template_path;
  std::FILE* in = std::fopen(tried.c_str(), "re");
  if (in == nullptr && alternative_folder) {
    if (std::optional<std::string> beside = ResolveRelativePath(template_path, *alternative_folder);
        beside) {
      tried = *beside;
      in = std::fopen(tried.c_str(), "re");
    }
  }
  if (in == nullptr) {
    std::fprintf(stderr, "Cannot open template file: %s\n", tried.c_str());
    return kSloganFailed;
  }
  // A folder opens for reading but gives nothing to render.
  struct stat st;
  if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(in);
    std::fprintf(stderr, "Cannot open template file: %s: %s\n",
                 EscapeControlChars(tried.c_str()).c_str(), std::strerror(EISDIR));
    return kSloganFailed;
  }
  const int rendered = RenderTemplateStream(in, summary, now, stdout);
  std::fclose(in);
  if (rendered < 0) {
    std::fprintf(stderr, "panic: Out of memory\n");
    return kSloganFailed;
  }
  // Every write of the summary and the closing of the output are checked: a summary that did not
  // arrive whole (a full disk, an I/O error) is never a success.
  int write_error = rendered;
  errno = 0;
  if (std::fclose(stdout) != 0 && write_error == 0) write_error = errno != 0 ? errno : EIO;
  if (write_error != 0) {
    std::fprintf(stderr, "Cannot write the summary: %s\n", std::strerror(write_error));
    return kSloganFailed;
  }
  return kSloganRendered;
}
