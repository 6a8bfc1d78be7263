/*
 * Checks file signatures, finds files whose names may differ in letter case, and compares the
 * signature lines at the end of two files. CompareSignLines reads both lines through ReadSignLine,
 * which opens its file with OpenAnyCase. The any-case functions rewrite the caller's path in
 * place, so they need a writable buffer, and the caller can see which spelling was reached.
 */
#include "upkeep/signature_tests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "reporting/messages.h"
#include "signature/signed_file.h"
#include "signature/vendor_keys.h"
#include "support/fd_io.h"
#include "support/text_helpers.h"
#include "support/unique_fd.h"
#include "upkeep/console.h"

namespace {

// The start of the last component of `path`.
char* LastComponent(char* path) {
  // The result points into the caller's buffer, so a case change there leaves the folders before
  // it alone. A path ending in "/" gives an empty component.
  char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

int CheckSignedFile(const char* path, int quiet) {
  const VendorKeyList& keys = ProgramVendorKeys();
  const int rc = CheckFileSignature(path, 1, keys.keys, keys.count, 0);
  if (rc == kSigOk) return kSignedFileOk;
  // Escaped so that control characters in a file name do not reach the output raw.
  const std::string shown = EscapeControlChars(path);
  if (rc == kSigCannotOpen || rc == kSigCannotOpenOther) {
    if (quiet == 0) (void)ReportMessage(0, "Can't open file: %s\n", shown.c_str());
    return kSignedFileOk;
  }
  if (quiet == 0) (void)ReportMessage(0, "File %s was corrupted\n", shown.c_str());
  return kSignedFileCorrupted;
}

int OpenAnyCase(char* path, int flags, mode_t mode) {
  if (path == nullptr) return -1;
  // With O_CREAT in the flags this first spelling may be created, and then the others are not
  // tried.
  int fd = open(path, flags | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  LowerCaseInPlace(LastComponent(path));
  fd = open(path, flags | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  // Starts from the lowered name: "ReadMe" is tried as "ReadMe", "readme" and "README", and no
  // other mix.
  UpperCaseInPlace(LastComponent(path));
  return open(path, flags | O_CLOEXEC, mode);
}

int AccessAnyCase(char* path) {
  if (path == nullptr) return -1;
  // Kept because changing the case loses the original spelling.
  const std::string first = path;
  struct stat st;
  if (lstat(path, &st) == 0) return 0;
  LowerCaseInPlace(LastComponent(path));
  if (lstat(path, &st) == 0) return 0;
  UpperCaseInPlace(LastComponent(path));
  if (lstat(path, &st) == 0) return 0;
  // Copies no terminator: the one in place still fits as long as the case changes keep the length.
  std::memcpy(path, first.c_str(), first.size());
  return -1;
}

int ReadSignLine(char* path, char* buffer, std::size_t count) {
  // The terminator goes to buffer[count], so the buffer needs count + 1 bytes, at most 65.
  if (buffer == nullptr || count > kSignatureLineSize) return 0;
  UniqueFd fd(OpenAnyCase(path, O_RDONLY | O_NOCTTY, 0));
  if (!fd.Valid()) return 0;
  struct stat st;
  // A file shorter than a signature line has none: no byte that was not read is compared.
  if (fstat(fd.Get(), &st) != 0 || st.st_size < kSignatureLineSize) return 0;
  // In a file of 100 bytes the line starts at offset 36.
  if (lseek(fd.Get(), st.st_size - kSignatureLineSize, SEEK_SET) < 0) return 0;
  if (ReadFull(fd.Get(), buffer, count) != static_cast<long>(count)) return 0;
  buffer[count] = '\0';
  return 1;
}

int CompareSignLines(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Writable copies, terminator included, because opening may change the spelling.
  std::vector<char> path_a(a, a + std::strlen(a) + 1);
  std::vector<char> path_b(b, b + std::strlen(b) + 1);
  char line_a[kSignatureLineSize + 1];
  char line_b[kSignatureLineSize + 1];
  // Read first, so when neither file can be read the result is 0 and nothing is reported.
  if (ReadSignLine(path_b.data(), line_b, kSignatureLineSize) == 0) return 0;
  if (ReadSignLine(path_a.data(), line_a, kSignatureLineSize) == 0) {
    (void)ReportMessage(0, "I can not get sign from %s.\n", EscapeControlChars(a).c_str());
    return 2;
  }
  return std::memcmp(line_a, line_b, kSignatureLineSize) == 0 ? 1 : 0;
}
