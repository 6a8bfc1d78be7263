#include "support/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/unique_fd.h"

int LoadTextFile(const char* path, char** text, std::size_t* size, std::int64_t* file_size) {
  *text = nullptr;
  *size = 0;
  if (file_size != nullptr) *file_size = 0;
  if (path == nullptr) return kLoadCannotOpen;
  // Non-blocking so that a FIFO in the file's place cannot hold the open.
  return LoadTextFd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK), text, size, file_size);
}

int LoadTextFd(int descriptor, char** text, std::size_t* size, std::int64_t* file_size) {
  *text = nullptr;
  *size = 0;
  if (file_size != nullptr) *file_size = 0;
  UniqueFd fd(descriptor);
  if (!fd.Valid()) return kLoadCannotOpen;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return kLoadCannotOpen;
  if (file_size != nullptr) *file_size = st.st_size;
  if (st.st_size < 0 || st.st_size > kMaxConfigFileSize) return kLoadNoMemory;
  auto expected = static_cast<std::size_t>(st.st_size);
  // One byte more than the file for the terminator: a file of exactly one page still ends in NUL.
  auto* buffer = static_cast<char*>(std::malloc(expected + 1));
  if (buffer == nullptr) return kLoadNoMemory;
  std::size_t got = 0;
  while (got < expected) {
    ssize_t n = read(fd.Get(), buffer + got, expected - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::free(buffer);
      return kLoadReadFailed;
    }
    if (n == 0) break;  // the file shrank meanwhile: take what is there
    got += static_cast<std::size_t>(n);
  }
  buffer[got] = '\0';
  if (fd.Close() != 0) {
    std::free(buffer);
    return kLoadReadFailed;
  }
  *text = buffer;
  *size = got;
  return kLoadOk;
}
