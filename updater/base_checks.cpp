/*
 * Checks an installed set of bases: the set file must be readable and list the kernel first, and
 * the listed bases must exist and carry a good signature. CheckBases finds the set file, loads the
 * folder's keys and hands over to CheckSetFilePass, which tests the listed bases and adds their
 * headers to the shared current statistics. A pass resets those statistics first, so they describe
 * the latest one. In the optimising mode it also renames files to small letters and may rewrite
 * the set file.
 */
#include "updater/base_checks.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "reporting/messages.h"
#include "signature/signed_file.h"
#include "signature/vendor_keys.h"
#include "support/atomic_file.h"
#include "support/fd_io.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "updater/base_header.h"
#include "upkeep/console.h"
#include "upkeep/signature_tests.h"

namespace {

constexpr std::size_t kWholeFileLimit = 64u << 20;

// Names come from set files and folders, so control characters are escaped before they reach the
// console or report.
std::string Shown(const std::string& text) { return EscapeControlChars(text.c_str()); }

// Renames `name` of `folder` to `lower` without replacing a file; a name that is taken is said.
// True when renamed.
bool RenameToSmallLetters(const std::string& folder, const std::string& name,
                          const std::string& lower) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return false;
  if (RenameWithoutReplacing(dir.Get(), name.c_str(), lower.c_str()) == 0) return true;
  if (errno == EEXIST) {
    (void)ReportMessage(0, "%s is not renamed to %s: a file of that name exists.\n",
                        Shown(name).c_str(), Shown(lower).c_str());
  }
  return false;
}

// The result of a base's signature check `rc`, told unless `quiet`.
int BaseSignatureResult(int rc, const char* path, bool quiet) {
  if (rc == kSigOk) return kBaseSigned;
  if (rc == kSigCannotOpen || rc == kSigCannotOpenOther) {
    if (!quiet) (void)ReportMessage(0, "Can't open file: %s\n", Shown(path).c_str());
    return kBaseNotOpened;
  }
  if (!quiet) (void)ReportMessage(0, "File %s was corrupted\n", Shown(path).c_str());
  return kBaseCorrupted;
}

}  // namespace

int CheckBaseSignature(const char* path, bool quiet) {
  const VendorKeyList& keys = ProgramVendorKeys();
  const int rc = CheckFileSignature(path, 1, keys.keys, keys.count, 0);
  return BaseSignatureResult(rc, path, quiet);
}

namespace {

int ReadFromDescriptor(intptr_t handle, std::uint8_t* buffer, int size) {
  if (size < 0) return -1;
  const long got = ReadFull(static_cast<int>(handle), buffer, static_cast<std::size_t>(size));
  return got < 0 ? -1 : static_cast<int>(got);
}

}  // namespace

// rc starts as kSigCannotOpen, so a bad or unseekable descriptor gives kBaseNotOpened. The rewind
// starts the check at the first byte, wherever earlier reads stopped.
int CheckBaseSignatureOf(int fd, const char* path, bool quiet) {
  int rc = kSigCannotOpen;
  if (fd >= 0 && lseek(fd, 0, SEEK_SET) == 0) {
    std::vector<std::uint8_t> buffer(kSignatureChunkSize);
    const VendorKeyList& keys = ProgramVendorKeys();
    rc =
        CheckSignatureStream(ReadFromDescriptor, fd, buffer.data(), static_cast<int>(buffer.size()),
                             nullptr, 1, keys.keys, keys.count, 0);
  }
  return BaseSignatureResult(rc, path, quiet);
}

bool SignLineOf(int fd, std::string* line) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < kSignatureLineSize) return false;
  // The string is resized before the read, so its content counts only when the result is true.
  // pread leaves the file position alone.
  line->resize(kSignatureLineSize);
  return pread(fd, line->data(), kSignatureLineSize, st.st_size - kSignatureLineSize) ==
         kSignatureLineSize;
}

// Four leading bytes, up to 58 of text and two closing bytes make 64. The text "abc" ends at byte
// 7, and 55 NULs fill the line to 62 before the closing pair.
std::string SignLineOfText(const std::string& sign_text) {
  std::string line = "\r\n; ";
  line += sign_text.substr(0, 58);
  line.resize(62, '\0');
  line += "\xAD\xAD";
  return line;
}

// Returns 1 when the lines match, 0 when they differ or the second cannot be read, and 2 when the
// first cannot. The second is read first, so 0 wins when both fail.
int CompareSignLines(const char* first, const char* second, const char* sign_text) {
  if (second == nullptr) return 0;
  std::string second_path = second;
  char second_line[kSignatureLineSize + 1];
  if (ReadSignLine(second_path.data(), second_line, kSignatureLineSize) == 0) return 0;
  std::string expected;
  if (first != nullptr) {
    std::string first_path = first;
    char first_line[kSignatureLineSize + 1];
    if (ReadSignLine(first_path.data(), first_line, kSignatureLineSize) == 0) {
      (void)ReportMessage(0, "I can not get sign from %s. \n", Shown(first).c_str());
      return 2;
    }
    expected.assign(first_line, kSignatureLineSize);
  } else {
    expected = SignLineOfText(sign_text != nullptr ? sign_text : "");
  }
  return std::memcmp(expected.data(), second_line, kSignatureLineSize) == 0 ? 1 : 0;
}

// CR and LF each end a line and empty lines are dropped, so "a\r\n\r\nb" gives a and b.
// CheckSetFilePass relies on this when it looks at a line's first character. The index runs to
// text.size() to catch a last line without an ending.
std::vector<std::string> CutLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (i > start) lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

bool IsSetFileComment(const std::string& line) {
  return line.empty() || line[0] == ';' || line[0] == ' ';
}

bool IsKernelLine(const std::string& line) {
  return line.size() >= 9 && strncasecmp(line.c_str(), "KERNEL.TZ", 9) == 0;
}

std::string SignedData(const std::string& bytes) {
  SignatureLine lines[kMaxSignatureLines];
  const int count = FindSignatureBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size(), lines, kMaxSignatureLines);
  // Without a block, or with more lines than the array holds, the text comes back whole. Two
  // signature lines take 2 * kSignatureLineSize bytes off the end; CheckSetFilePass tells a signed
  // set by this loss of length.
  if (count <= 0 || count > kMaxSignatureLines) return bytes;
  return bytes.substr(0, bytes.size() - static_cast<std::size_t>(count) * kSignatureLineSize);
}

std::string LowerCased(std::string text) {
  LowerCaseInPlace(text.data());
  return text;
}

bool IsRegularSource(int fd, const std::string& path) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  (void)ReportMessage(0, "%s is not a regular file. It is refused.\n", Shown(path).c_str());
  return false;
}

bool IsPlainBaseName(const std::string& name) {
  // With no slash allowed and no leading dot, a name such as ../a.tzb cannot lead out of the
  // folder.
  if (name.empty() || name.size() > 255 || name[0] == '.' || name[0] == '-') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
    if (!allowed) return false;
  }
  return true;
}

void ReportRefusedName(const std::string& name, const std::string& listing) {
  (void)ReportMessage(0, "%s names %s, which is no plain base name. It is refused.\n",
                      Shown(listing).c_str(), Shown(name).c_str());
}

bool ListsEveryBaseOnce(const std::vector<std::string>& lines, const std::string& listing) {
  // seen finds the repeats and told keeps the message to one per name: a base listed three times
  // is reported once. Names are compared in small letters, so Daily.tzb repeats daily.tzb.
  std::set<std::string> seen, told;
  bool once = true;
  for (const std::string& line : lines) {
    if (IsSetFileComment(line)) continue;
    const std::string name = LowerCased(line);
    if (seen.insert(name).second) continue;
    once = false;
    if (told.insert(name).second) {
      (void)ReportMessage(0, "%s names %s more than once. It is refused.\n", Shown(listing).c_str(),
                          Shown(line).c_str());
    }
  }
  return once;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  return ReadRegularFile(path, bytes, kWholeFileLimit, kSourceOpenFlags);
}

bool ReadWholeFd(int fd, std::string* bytes) {
  struct stat st;
  // st_size gives the content's length only for a regular file, so other kinds are refused before
  // it sizes the buffer.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kWholeFileLimit) {
    return false;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  bytes->resize(static_cast<std::size_t>(st.st_size));
  const long got = ReadFull(fd, bytes->data(), bytes->size());
  if (got < 0) return false;
  // The file may have shrunk since fstat, so the string is cut to what was read.
  bytes->resize(static_cast<std::size_t>(got));
  return true;
}

void LoadFolderVendorKeys(const std::string& folder) {
  for (const char* name : {"tez.vnd", "TEZ.VND"}) {
    const std::string path = JoinPath(folder, name);
    if (access(path.c_str(), R_OK) == 0) {
      (void)LoadVendorKeysKeepPrevious(path.c_str());
      return;
    }
  }
}

// Problems with single bases are gathered as bits while the pass goes on, so one run can report
// several; an unreadable set file ends it at once.
int CheckSetFilePass(const std::string& folder, std::string* set_name, int mode,
                     UpdaterState& state) {
  UpdaterBaseStatistics& statistics = CurrentBaseStatistics();
  statistics = UpdaterBaseStatistics{};
  if (set_name->empty()) return kSetFileNotOpened;
  std::string set_path = JoinPath(folder, *set_name);
  std::string bytes;
  {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which ReadWholeFd then refuses. The path
    // is passed writable, and the file's name is taken back from it below.
    UniqueFd fd(OpenAnyCase(set_path.data(), O_RDONLY | O_NOCTTY | O_NONBLOCK, 0));
    if (!fd.Valid() || !ReadWholeFd(fd.Get(), &bytes)) {
      (void)ReportMessage(0, "I cannot open set-file(file %s in %s).\n", Shown(*set_name).c_str(),
                          Shown(folder).c_str());
      return kSetFileNotOpened;
    }
  }
  *set_name = set_path.substr(set_path.rfind('/') + 1);
  const std::string data = SignedData(bytes);
  const bool signed_set = data.size() != bytes.size();
  std::vector<std::string> lines = CutLines(data);
  int result = 0;
  std::size_t first = 0;
  while (first < lines.size() && lines[first][0] == ';') ++first;
  {
    std::string kernel = first < lines.size() ? JoinPath(folder, lines[first]) : std::string();
    UniqueFd fd(first < lines.size() && IsKernelLine(lines[first])
                    ? OpenAnyCase(kernel.data(), O_RDONLY | O_NOCTTY | O_NONBLOCK, 0)
                    : -1);
    if (!fd.Valid()) {
      result |= kSetFileKernelFailed;
      (void)ReportMessage(0, "kernel.tzb is absent in the first string of tez.set file.\n");
    }
  }
  std::string output;
  bool skipped_any = false;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string& line = lines[i];
    if (IsSetFileComment(line)) continue;
    std::string path = JoinPath(folder, line);
    // A line with .. in it is not opened and counts as missing.
    UniqueFd fd(line.find("..") == std::string::npos
                    ? OpenAnyCase(path.data(), O_RDONLY | O_NOCTTY | O_NONBLOCK, 0)
                    : -1);
    if (!fd.Valid()) {
      result |= kSetFileBaseMissing;
      (void)ReportMessage(0, "I can't found %s from tez.set file.\n", Shown(line).c_str());
      continue;
    }
    // The base is tested and counted through the one descriptor opened.
    const int rc = CheckBaseSignatureOf(fd.Get(), path.c_str());
    if (rc != kBaseSigned) {
      state.error_bits |= kErrorCorrupted;
      // Yes comments the base out and adds rc to the result. No falls through: the base is counted
      // and kept, and only kErrorCorrupted in error_bits tells of it.
      if (ConfirmYesNo("Antiviral base %s corrupted. Skip this base?\n", Shown(line).c_str())) {
        result |= rc;
        skipped_any = true;
        output += ";" + line + "\r\n";
        continue;
      }
    }
    AddBaseHeader(fd.Get(), statistics);
    // A signed set file keeps its bytes, so a base it names in capitals keeps its name.
    if (mode == kCheckOptimise && (!signed_set || LowerCased(line) == line)) {
      const std::string actual = path.substr(path.rfind('/') + 1);
      const std::string lower = LowerCased(actual);
      if (lower != actual && RenameToSmallLetters(folder, actual, lower)) line = LowerCased(line);
    }
    output += line + "\r\n";
  }
  if (mode != kCheckOptimise) return result;

  // Optimising rewrites the set file whole; unchanged data keeps its signature block, and a
  // signed set file is never rewritten into one whose signature fails.
  const std::string new_data = LowerCased(skipped_any ? output : data);
  // In an unsigned set, KERNEL.TZB lowered to kernel.tzb differs from data and is written. With
  // small letters throughout and nothing skipped, new_data equals data, so bytes is reused and
  // neither branch below runs.
  const std::string new_bytes = new_data == data ? bytes : new_data;
  const std::string lower_name = LowerCased(*set_name);
  if (new_bytes != bytes && signed_set) {
    (void)ReportMessage(0,
                        "Set-file %s is signed: it is kept as it is, since writing its names in "
                        "small letters or commenting out bases would break its signature.\n",
                        Shown(*set_name).c_str());
  } else if (new_bytes != bytes) {
    (void)ReplaceFileAtomically(set_path.c_str(), new_bytes, 0644);
  }
  // The rename comes after the rewrite because set_path still holds the old name.
  if (lower_name != *set_name && RenameToSmallLetters(folder, *set_name, lower_name)) {
    *set_name = lower_name;
  }
  return result;
}

int CheckBases(const std::string& base_path, std::string* set_file, int mode, UpdaterState& state) {
  std::string path = JoinPath(base_path, *set_file);
  if (AccessAnyCase(path.data()) != 0) {
    ShowMessageAndWait("Antiviral bases not found.", 0);
    WriteReportLine("Antiviral bases not found.\n");
    return kBasesNotFound;
  }
  const std::size_t slash = path.rfind('/');
  // The path /tez.set has its slash at 0, where substr would give an empty folder, so / is used.
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Keys are loaded before the pass, whose signature checks take theirs from ProgramVendorKeys.
  if (!name.empty()) LoadFolderVendorKeys(folder);
  (void)ReportMessage(0, "Base check started. Checking %s/%s...\n", Shown(folder).c_str(),
                      Shown(name).c_str());
  int result = kBasesProblems;
  const int pass = CheckSetFilePass(folder, &name, mode, state);
  if (pass == 0) {
    const UpdaterBaseStatistics& s = CurrentBaseStatistics();
    if (mode != kCheckQuiet) {
      (void)ReportMessage(0, "Antiviral databases were loaded. Known records: %d\n",
                          static_cast<int>(s.records));
      // The line ends in the report as on the console, so that the report's next line starts
      // on a line of its own.
      (void)ReportMessage(0, "Last update:  %02d.%02d.%04d,  %d records.\n", s.day, s.month, s.year,
                          static_cast<int>(s.records));
    }
    if (mode == kCheckOptimise) *set_file = name;
    result = kBasesLoaded;
  } else if (mode != kCheckQuiet) {
    (void)ReportMessage(0, "Loading of bases was not completed.\n");
    std::fputs("\n", PromptOut());
    std::fflush(PromptOut());
  }
  // error_bits belongs to the caller and is not cleared here, so this can follow a pass of 0: a
  // corrupted base the user kept sets this bit but none in the result.
  if ((state.error_bits & kErrorCorrupted) != 0) (void)ReportMessage(0, "Found corrupted files\n");
  return result;
}
