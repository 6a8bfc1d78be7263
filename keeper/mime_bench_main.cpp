// mime_bench: the mail filter's MIME work measured on generated messages: parse, decode every part
// and rebuild, then the second reading (every leaf found and decoded), in MB of message per
// second, with the process's peak memory.
//   mime_bench base64 <MB> | parts <count> | qp <MB> | write <base64|parts|qp> <size> <file>
//              | run <file>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "keeper/mime_codecs.h"
#include "keeper/mime_message.h"
#include "keeper/mime_reading.h"

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

std::string Base64Of(const std::string& data) {
  TextBuffer in, out;
  (void)AppendView(&in, data);
  (void)Base64Encode(in, &out);
  return std::string(out.View());
}

std::string Message(const char* kind, std::size_t size) {
  std::string m = "From: a@example.org\nTo: b@example.org\nSubject: bench\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/mixed; boundary=\"BENCH\"\n\npreamble\n";
  if (std::strcmp(kind, "base64") == 0) {
    m += "--BENCH\nContent-Type: application/octet-stream; name=\"big.bin\"\n"
         "Content-Transfer-Encoding: base64\n\n" + Base64Of(RandomBytes(size << 20, 1));
  } else if (std::strcmp(kind, "parts") == 0) {
    for (std::size_t i = 0; i < size; ++i) {
      m += "--BENCH\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) +
           ".bin\"\nContent-Transfer-Encoding: base64\n\n" + Base64Of(RandomBytes(1024, i));
    }
  } else {
    std::string text;
    std::mt19937 gen(3);
    while (text.size() < (size << 20)) {
      text += "Gr\xfc\xdf" "e an alle = line " + std::to_string(gen()) + "  \n";
    }
    TextBuffer in, out;
    (void)AppendView(&in, text);
    (void)QuotedPrintableEncode(in, &out);
    m += "--BENCH\nContent-Type: text/plain; charset=latin1\n"
         "Content-Transfer-Encoding: quoted-printable\n\n" + std::string(out.View()) + "\n";
  }
  return m + "--BENCH--\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mime_bench base64|parts|qp <size> | write <kind> <size> <file> | run <file>\n");
    return 64;
  }
  if (std::strcmp(argv[1], "write") == 0 && argc == 5) {
    const std::string m = Message(argv[2], std::strtoul(argv[3], nullptr, 10));
    std::FILE* f = std::fopen(argv[4], "wb");
    if (f == nullptr || std::fwrite(m.data(), 1, m.size(), f) != m.size() || std::fclose(f) != 0) {
      std::perror("mime_bench");
      return 73;
    }
    return 0;
  }
  // "run <file>" holds only what the filter holds: the received text and what is made of it.
  std::string text;
  if (std::strcmp(argv[1], "run") == 0) {
    std::FILE* f = std::fopen(argv[2], "rb");
    TextBuffer received;
    if (f == nullptr || !ReadStreamToBuffer(f, &received)) {
      std::perror("mime_bench");
      return 66;
    }
    std::fclose(f);
    text.assign(received.View());
  } else {
    text = Message(argv[1], std::strtoul(argv[2], nullptr, 10));
  }
  const auto start = std::chrono::steady_clock::now();
  MimeMessage message;
  ParseMessage(text, &message);
  std::size_t decoded_bytes = 0;
  for (MimePart& part : message.parts) {
    TextBuffer decoded;
    DecodePart(part, &decoded);
    decoded_bytes += static_cast<std::size_t>(decoded.Length());
  }
  TextBuffer rebuilt;
  RebuildMessage(message, &rebuilt);
  const auto flat_done = std::chrono::steady_clock::now();
  // The second reading, as the filter makes it: every leaf found and decoded.
  MimeReading reading;
  (void)ReadMimeLeaves(text, ReadingLimits{}, &reading);
  for (const MimeLeaf& leaf : reading.leaves) {
    TextBuffer decoded;
    (void)DecodeLeaf(text, leaf, &decoded);
  }
  const auto end = std::chrono::steady_clock::now();
  const double flat_seconds = std::chrono::duration<double>(flat_done - start).count();
  const double reading_seconds = std::chrono::duration<double>(end - flat_done).count();
  const double seconds = std::chrono::duration<double>(end - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double mb = static_cast<double>(text.size()) / (1 << 20);
  std::printf("%-7s %8.1f MB message %6zu parts: parse+decode+rebuild %.3f s, second reading "
              "%.3f s (%zu leaves), together %.3f s, %.1f MB/s; "
              "decoded %.1f MB; peak memory %.1f MB (%.1fx the message)\n",
              argv[1], mb, message.parts.size(), flat_seconds, reading_seconds,
              reading.leaves.size(), seconds, mb / seconds,
              static_cast<double>(decoded_bytes) / (1 << 20), usage.ru_maxrss / 1024.0,
              usage.ru_maxrss / 1024.0 / mb);
  return rebuilt.Length() > 0 ? 0 : 1;
}
