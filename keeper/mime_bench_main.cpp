// mime_bench: the mail filter's MIME work measured on generated messages: parse, decode every part
// and rebuild, then the second reading (every leaf found and decoded), in MB of message per
// second, with the process's peak memory; then the sweep that needs no structure, on its own.
//   mime_bench base64 <MB> | parts <count> | qp <MB> | write <base64|parts|qp> <size> <file>
//              | run <file>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "keeper/encoded_sweep.h"
#include "keeper/mime_codecs.h"
#include "keeper/mime_message.h"
#include "keeper/mime_reading.h"

namespace {

// `n` bytes of a fixed pseudo-random sequence.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// `data` in base64.
std::string Base64Of(const std::string& data) {
  TextBuffer in, out;
  (void)AppendView(&in, data);
  (void)Base64Encode(in, &out);
  return std::string(out.View());
}

// A generated message of `kind`: one base64 part of `size` MB, `size` small parts, or one
// quoted-printable part of `size` MB.
std::string Message(const char* kind, std::size_t size) {
  std::string m =
      "From: a@example.org\nTo: b@example.org\nSubject: bench\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"BENCH\"\n\npreamble\n";
  if (std::strcmp(kind, "base64") == 0) {
    m += "--BENCH\nContent-Type: application/octet-stream; name=\"big.bin\"\n"
         "Content-Transfer-Encoding: base64\n\n" +
         Base64Of(RandomBytes(size << 20, 1));
  } else if (std::strcmp(kind, "parts") == 0) {
    for (std::size_t i = 0; i < size; ++i) {
      m += "--BENCH\nContent-Type: application/octet-stream; name=\"p" + std::to_string(i) +
           ".bin\"\nContent-Transfer-Encoding: base64\n\n" + Base64Of(RandomBytes(1024, i));
    }
  } else {
    std::string text;
    std::mt19937 gen(3);
    while (text.size() < (size << 20)) {
      text +=
          "Gr\xfc\xdf"
          "e an alle = line " +
          std::to_string(gen()) + "  \n";
    }
    TextBuffer in, out;
    (void)AppendView(&in, text);
    (void)QuotedPrintableEncode(in, &out);
    m += "--BENCH\nContent-Type: text/plain; charset=latin1\n"
         "Content-Transfer-Encoding: quoted-printable\n\n" +
         std::string(out.View()) + "\n";
  }
  return m + "--BENCH--\n";
}

// Writes a generated message into a file; returns the exit status.
int WriteMessage(const char* kind, const char* size, const char* path) {
  const std::string m = Message(kind, std::strtoul(size, nullptr, 10));
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(m.data(), 1, m.size(), f) != m.size() || std::fclose(f) != 0) {
    std::perror("mime_bench");
    return 73;
  }
  return 0;
}

// Reads a message file whole into `text`; false after a message when it cannot.
bool ReadMessage(const char* path, std::string* text) {
  std::FILE* f = std::fopen(path, "rb");
  TextBuffer received;
  if (f == nullptr || !ReadStreamToBuffer(f, &received)) {
    std::perror("mime_bench");
    return false;
  }
  std::fclose(f);
  text->assign(received.View());
  return true;
}

// What the two readings make of the message, kept to the end so that the peak memory counts it.
struct MimeRun {
  MimeMessage message;
  std::size_t decoded_bytes = 0;
  TextBuffer rebuilt;
  MimeReading reading;
  std::size_t swept_units = 0;
  std::size_t swept_bytes = 0;
};

// The first reading: the message split (its bodies left in the text, as the filter has them),
// every part decoded and the message rebuilt.
void SplitAndRebuild(const std::string& text, MimeRun* run) {
  ParseMessage(text, &run->message, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1),
               true);
  for (MimePart& part : run->message.parts) {
    TextBuffer decoded;
    DecodePart(part, &decoded);
    run->decoded_bytes += static_cast<std::size_t>(decoded.Length());
  }
  RebuildMessage(run->message, &run->rebuilt);
}

// The second reading, as the filter makes it: every leaf found and decoded.
void ReadLeaves(const std::string& text, MimeRun* run) {
  // Limits far above any generated message, so that every part is read.
  (void)ReadMimeLeaves(text, ReadingLimits{.max_depth = 64, .max_parts = 1 << 20}, &run->reading);
  for (const MimeLeaf& leaf : run->reading.leaves) {
    TextBuffer decoded;
    (void)DecodeLeaf(text, leaf, &decoded);
  }
}

// The sweep, as the filter makes it after the two readings: what the second reading decoded is
// not decoded again.
void Sweep(const std::string& text, MimeRun* run) {
  (void)SweepEncodedContent(text, KnownSweptRanges(text, run->reading),
                            [run](TextBuffer data, std::size_t, std::size_t) {
                              ++run->swept_units;
                              run->swept_bytes += static_cast<std::size_t>(data.Length());
                              return true;
                            });
}

// The times of the two readings, of both together and of the sweep, in seconds.
struct RunTimes {
  double flat;
  double reading;
  double together;
  double sweep;
};

// Prints the result line: the message, the times, the speed and the process's peak memory.
void PrintRun(const char* kind, const std::string& text, const MimeRun& run,
              const RunTimes& times) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double mb = static_cast<double>(text.size()) / (1 << 20);
  std::printf(
      "%-7s %8.1f MB message %6zu parts: parse+decode+rebuild %.3f s, second reading "
      "%.3f s (%zu leaves), together %.4f s, %.1f MB/s; "
      "decoded %.1f MB; peak memory %.1f MB (%.1fx the message); sweep %.6f s (%zu units, "
      "%.1f MB)\n",
      kind, mb, run.message.parts.size(), times.flat, times.reading, run.reading.leaves.size(),
      times.together, mb / times.together, static_cast<double>(run.decoded_bytes) / (1 << 20),
      usage.ru_maxrss / 1024.0, usage.ru_maxrss / 1024.0 / mb, times.sweep, run.swept_units,
      static_cast<double>(run.swept_bytes) / (1 << 20));
}

// Times both readings of `text` and prints the result line; returns the exit status.
int Measure(const char* kind, const std::string& text) {
  using Seconds = std::chrono::duration<double>;
  const auto start = std::chrono::steady_clock::now();
  MimeRun run;
  SplitAndRebuild(text, &run);
  const auto flat_done = std::chrono::steady_clock::now();
  ReadLeaves(text, &run);
  const auto end = std::chrono::steady_clock::now();
  Sweep(text, &run);
  const auto swept = std::chrono::steady_clock::now();
  PrintRun(kind, text, run,
           {Seconds(flat_done - start).count(), Seconds(end - flat_done).count(),
            Seconds(end - start).count(), Seconds(swept - end).count()});
  return run.rebuilt.Length() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: mime_bench base64|parts|qp <size> | write <kind> <size> <file> | run <file>\n");
    return 64;
  }
  if (std::strcmp(argv[1], "write") == 0 && argc == 5) {
    return WriteMessage(argv[2], argv[3], argv[4]);
  }
  // "run <file>" holds only what the filter holds: the received text and what is made of it.
  std::string text;
  if (std::strcmp(argv[1], "run") == 0) {
    if (!ReadMessage(argv[2], &text)) return 66;
  } else {
    text = Message(argv[1], std::strtoul(argv[2], nullptr, 10));
  }
  return Measure(argv[1], text);
}
