#include "updater/fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "installer/external_programs.h"
#include "support/fd_io.h"
#include "support/unique_fd.h"
#include "updater/base_transaction.h"

bool ParseSourceAddress(const std::string& url, SourceAddress* address) {
  std::size_t scheme_end;
  if (url.rfind("ftp://", 0) == 0) {
    scheme_end = 6;
  } else if (url.rfind("http://", 0) == 0) {
    scheme_end = 7;
  } else {
    return false;
  }
  std::string rest = url.substr(scheme_end);
  const std::size_t slash = rest.find('/');
  const std::size_t at = rest.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  std::string shown = url;
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const std::string info = rest.substr(0, at);
    const std::size_t colon = info.find(':');
    address->user = info.substr(0, colon);
    address->password = colon == std::string::npos ? "" : info.substr(colon + 1);
    rest = rest.substr(at + 1);
    shown = url.substr(0, scheme_end) + address->user + ":***@" + rest;
  }
  address->prefix = url.substr(0, scheme_end) + rest;
  if (address->prefix.back() != '/') address->prefix += '/';
  address->shown_prefix = shown;
  if (address->shown_prefix.back() != '/') address->shown_prefix += '/';
  return true;
}

Fetcher::Fetcher(std::string wget_path, const SourceAddress& address, const WorkFolder& work)
    : wget_path_(std::move(wget_path)), address_(address), work_(work) {
  // The rc file is made in the private work folder, readable by its owner only; without
  // credentials it is empty, so that no other rc file of the user changes the run.
  std::string rc;
  if (!address_.user.empty()) rc += "user = " + address_.user + "\n";
  if (!address_.password.empty()) rc += "password = " + address_.password + "\n";
  UniqueFd fd(
      openat(work_.Fd(), ".wgetrc", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Valid() && WriteAll(fd.Get(), rc.data(), rc.size()) == 0 && fd.Close() == 0) {
    rc_path_ = work_.Path() + "/.wgetrc";
  }
}

int Fetcher::Fetch(const std::string& name) const {
  if (!IsPlainFileName(name) || rc_path_.empty()) return -1;
  const std::string out = work_.Path() + "/" + name;
  const std::vector<std::string> argv = {
      "wget", "--tries=2", "--timeout=10",        "-o", work_.Path() + "/wget.loc", "-O",
      out,    "--",        address_.prefix + name};
  const int rc = RunExternalArgv(wget_path_.c_str(), argv, {"WGETRC=" + rc_path_});
  if (rc != 0) (void)unlinkat(work_.Fd(), name.c_str(), 0);
  return rc;
}

int UnpackArchive(const std::string& archive, const WorkFolder& work) {
  const bool zip =
      archive.find(".ZIP") != std::string::npos || archive.find(".zip") != std::string::npos;
  const bool rar = !zip && (archive.find(".RAR") != std::string::npos ||
                            archive.find(".rar") != std::string::npos);
  if (!zip && !rar) return kUnpackUnknownType;
  const std::string into = work.Path() + "/";
  if (zip) {
    const std::string unzip = FindProgram("unzip");
    if (unzip.empty()) return kUnpackNoProgram;
    (void)RunExternalArgv(unzip.c_str(), {"unzip", "-o", "-qq", archive, "-d", into});
    return kUnpackDone;
  }
  const std::string free_rar = FindProgram("unrar-free");
  if (!free_rar.empty()) {
    (void)RunExternalArgv(free_rar.c_str(), {"unrar-free", "-x", "-f", archive, into});
    return kUnpackDone;
  }
  const std::string unrar = FindProgram("unrar");
  if (unrar.empty()) return kUnpackNoProgram;
  (void)RunExternalArgv(unrar.c_str(), {"unrar", "x", "-o+", "-y", archive, into});
  return kUnpackDone;
}
