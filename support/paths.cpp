/*
 * Edits and looks up paths as plain text, backed by a few direct system calls, and keeps no state
 * of its own between calls. CleanPath does not touch the file system; CleanAbsoluteIn and
 * ResolveLink both pass their joined text through it. Functions that fill a caller's buffer build
 * the result aside and copy it in once the length plus terminator is known to fit. The
 * temporary-folder choice and the PATH search walk their candidates in order and stop at the first
 * that passes. Results in a HeapText, or from OwnExecutablePath with a null buffer, belong to the
 * caller.
 */
#include "support/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "support/unique_fd.h"

namespace {

constexpr std::size_t kLinkBufferSize = 4096;

// The search restarts at the front after each replacement, so text formed by one fold is seen by
// the next: "///" becomes "//", then "/". This ends because `to` is shorter than `from` and does
// not contain it; a new pair must keep to that.
bool ReplaceEvery(std::string& text, const char* from, const char* to) {
  bool any = false;
  std::size_t at;
  while ((at = text.find(from)) != std::string::npos) {
    text.replace(at, std::strlen(from), to);
    any = true;
  }
  return any;
}

// Reads the link text of `path`; false (errno set) when it cannot be read or is too long.
bool ReadLinkText(const char* path, std::string& target) {
  char buffer[kLinkBufferSize];
  ssize_t n = readlink(path, buffer, sizeof buffer);
  if (n < 0) return false;
  // A completely filled buffer is treated as cut off, since readlink reports no truncation and
  // adds no terminator. errno is set by hand because the call itself succeeded and ResolveLink
  // prints the error text.
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

HeapText HeapCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return HeapText(copy);
}

}  // namespace

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CleanPath(std::string& path) {
  const std::string original = path;
  // The extra "/" lets a final "." or ".." match the same patterns as an inner one: "/a/b/.."
  // becomes "/a/b/../" and folds to "/a/". It is stripped again further down.
  path += '/';
  // Folding "//" may expose a new "/./" and the other way round; repeat until both are gone.
  bool again = true;
  while (again) {
    ReplaceEvery(path, "/./", "/");
    // Only this second fold decides on another round: if it changes nothing, the "/./" fold before
    // it has already left none behind.
    again = ReplaceEvery(path, "//", "/");
  }
  std::size_t at;
  while ((at = path.find("/../")) != std::string::npos) {
    // The component in front starts at the "/" before it; a leading "/../" folds into the root.
    std::size_t start = 0;
    if (at > 0) {
      std::size_t slash = path.rfind('/', at - 1);
      // In a relative path such as "a/../b" no "/" stands before the first component. Erasing from
      // 0 would leave "/b" and turn the path absolute, so folding stops here and the rest stays as
      // it is.
      if (slash == std::string::npos) break;
      start = slash;
    }
    // Erases up to but not including the "/" that ends "/../". For "/a/b/../c/" the hit is at 4
    // and start is 2, so five characters go and "/a/c/" remains.
    path.erase(start, at + 3 - start);
  }
  if (path.empty()) path = "/";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  // Compared with the untouched input, because the "/" added above would otherwise count as a
  // change even for a clean path.
  return path == original ? 0 : 1;
}

// strnlen keeps the read inside `size` when no terminator is present. The work is done on a copy,
// so a result that does not fit leaves the buffer alone: "" in one byte would become "/", which
// needs two.
int CleanPath(char* path, std::size_t size) {
  if (path == nullptr || size == 0) return -1;
  std::string text(path, strnlen(path, size));
  int changed = CleanPath(text);
  if (text.size() + 1 > size) return -1;
  std::memcpy(path, text.c_str(), text.size() + 1);
  return changed;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string AbsoluteIn(const std::string& folder, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return folder + path;
}

std::string CleanAbsoluteIn(const std::string& folder, const std::string& path) {
  std::string absolute = AbsoluteIn(folder, path);
  CleanPath(absolute);
  return absolute;
}

std::string AbsoluteInWorkingFolder(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return path;
  std::string absolute = folder;
  if (absolute.back() != '/') absolute += '/';
  return absolute + path;
}

std::optional<std::string> ResolveLink(const char* path) {
  std::string target;
  if (!ReadLinkText(path, target)) {
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    return std::nullopt;
  }
  std::string joined;
  if (!target.empty() && target[0] == '/') {
    joined = target;
  } else {
    std::string link(path);
    while (link.size() > 1 && link.back() == '/') link.pop_back();
    std::size_t slash = link.rfind('/');
    // For a link directly under the root, such as "/l", the folder is empty and the join below
    // still yields "/" plus the target.
    std::string folder = slash == std::string::npos ? std::string() : link.substr(0, slash);
    // A link named relative to the working folder resolves against it, so the result is absolute.
    if (link[0] != '/') {
      char cwd[kLinkBufferSize];
      if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
      // With "/w" as working folder, "d/l" gives "/w/d" and a bare "l" gives "/w".
      folder = folder.empty() ? std::string(cwd) : std::string(cwd) + "/" + folder;
    }
    joined = folder + "/" + target;
  }
  CleanPath(joined);
  struct stat st;
  // stat follows further links, so a dangling target or a loop yields nothing. The text returned
  // still names the first target, even if that is a link itself.
  if (stat(joined.c_str(), &st) != 0) return std::nullopt;
  return joined;
}

std::size_t GetTempFolderFrom(std::size_t size, char* buffer, const char* temp_path,
                              const std::string& home, const char* const* system_folders) {
  if (buffer == nullptr || size == 0) return 0;
  std::string home_folder;
  if (!home.empty()) home_folder = home + (home.back() == '/' ? "" : "/") + ".TEZ";

  // Candidates in order of preference; a text that does not fit the buffer is passed over rather
  // than cut into a different folder.
  auto take = [&](const std::string& text) -> std::size_t {
    std::string chosen = text;
    if (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
    // Returning 0 tells the caller to go on to its next candidate; the buffer is not touched in
    // that case.
    if (chosen.empty() || chosen.size() + 1 > size) return 0;
    std::memcpy(buffer, chosen.c_str(), chosen.size() + 1);
    return chosen.size();
  };
  std::size_t n = 0;
  if (temp_path != nullptr && temp_path[0] != '\0' && (n = take(temp_path)) != 0) return n;
  for (const char* const* f = system_folders; f != nullptr && *f != nullptr; ++f) {
    if (access(*f, F_OK) == 0 && (n = take(*f)) != 0) return n;
  }
  if (!home_folder.empty() && access(home_folder.c_str(), F_OK) == 0 &&
      (n = take(home_folder)) != 0) {
    return n;
  }
  for (const char* var : {"TEMP", "TMP", "HOME"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && value[0] != '\0' && (n = take(value)) != 0) return n;
  }
  // Last resort: the folder's name is left in the buffer although it was not found, and the
  // returned 0 tells the caller so. A name that does not fit leaves an empty text.
  if (!home_folder.empty()) {
    if (home_folder.size() + 1 <= size) {
      std::memcpy(buffer, home_folder.c_str(), home_folder.size() + 1);
    } else {
      buffer[0] = '\0';
    }
  }
  return 0;
}

std::size_t GetTempFolder(std::size_t size, char* buffer, const char* temp_path,
                          const std::string& home) {
  static const char* const kSystemFolders[] = {"/tmp", "/usr/tmp", nullptr};
  return GetTempFolderFrom(size, buffer, temp_path, home, kSystemFolders);
}

char* OwnExecutablePath(char* buffer, std::size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  std::string target;
  if (!ReadLinkText(link, target)) return nullptr;
  struct stat st;
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // Ownership leaves the smart pointer here, so the caller has to free() the result; `size` plays
  // no part in this form.
  if (buffer == nullptr) return HeapCopy(target).release();
  if (target.size() + 1 > size) return nullptr;
  std::memcpy(buffer, target.c_str(), target.size() + 1);
  return buffer;
}

HeapText CopyStringOrDefault(const char* text, const char* default_text) {
  const char* source = text != nullptr ? text : default_text;
  if (source == nullptr) return nullptr;
  return HeapText(strdup(source));
}

HeapText FindInPathList(const char* name, const char* path_list) {
  if (name == nullptr || path_list == nullptr) return nullptr;
  const std::string list(path_list);
  std::size_t begin = 0;
  // The bound is inclusive so that an empty tail after a last ":" is still a valid substr start.
  // After the final entry `begin` is one past the size, which ends the loop.
  while (begin <= list.size()) {
    std::size_t end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(begin, end - begin);
    begin = end + 1;
    if (folder.empty()) continue;
    // Checked by path, so the working folder never changes.
    if (!IsFolder(folder) || access(folder.c_str(), X_OK) != 0) continue;
    std::string candidate = folder + "/" + name;
    if (!UniqueFd(open(candidate.c_str(), O_RDONLY | O_CLOEXEC)).Valid()) continue;
    return HeapCopy(candidate);
  }
  return nullptr;
}

HeapText FindInPath(const char* name) { return FindInPathList(name, std::getenv("PATH")); }

int ReplaceAll(char* text, std::size_t size, const char* search, const char* replacement) {
  if (text == nullptr || search == nullptr || search[0] == '\0') return 0;
  if (std::strstr(text, search) == nullptr) return 0;
  const std::size_t search_length = std::strlen(search);
  const char* with = replacement != nullptr ? replacement : "";
  try {
    std::string result;
    const char* at = text;
    const char* hit;
    // `at` moves through the original text only, so inserted text is not searched: "aa" with "a"
    // replaced by "aa" gives "aaaa" and stops.
    while ((hit = std::strstr(at, search)) != nullptr) {
      result.append(at, static_cast<std::size_t>(hit - at));
      result.append(with);
      at = hit + search_length;
    }
    result.append(at);
    if (result.size() + 1 > size) return -1;
    std::memcpy(text, result.c_str(), result.size() + 1);
  } catch (const std::bad_alloc&) {
    std::fputs("no memory\n", stderr);
    return -1;
  }
  return 1;
}
