// mime_dump: a message from standard input split as the mail filter splits it, written into a
// folder for inspection and for the corpus tests: "rebuilt" (the message written back), "epilogue",
// "odd" (1 when the whole text is also checked), and per part N "part-N.decoded" (the unit that
// is checked), "part-N.type" and "part-N.encoding".
#include <cstdio>
#include <string>

#include "keeper/mime_message.h"
#include "textsub/text_buffer.h"

namespace {

// Writes `data` into a new file at `path`; false when the file exists or cannot be written.
bool Put(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Writes each part's decoded unit, type and encoding; false at the first file not written.
bool PutParts(const std::string& folder, const MimeMessage& message, bool* bad_bytes) {
  bool ok = true;
  for (std::size_t i = 0; ok && i < message.parts.size(); ++i) {
    const MimePart& part = message.parts[i];
    TextBuffer decoded;
    DecodePart(part, &decoded, bad_bytes);
    const std::string base = folder + "/part-" + std::to_string(i);
    ok = Put(base + ".decoded", decoded.View()) && Put(base + ".type", part.content_type) &&
         Put(base + ".encoding", PartEncoding(part));
  }
  return ok;
}

// Writes the split message into the folder; false at the first file not written.
bool PutMessage(const std::string& folder, const MimeMessage& message) {
  TextBuffer rebuilt;
  RebuildMessage(message, &rebuilt);
  bool bad_bytes = false;
  const bool ok = Put(folder + "/rebuilt", rebuilt.View()) &&
                  Put(folder + "/epilogue", message.epilogue.View()) &&
                  PutParts(folder, message, &bad_bytes);
  return ok && Put(folder + "/odd", message.odd || bad_bytes ? "1" : "0");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mime_dump <new folder> < message\n");
    return 64;
  }
  TextBuffer received;
  if (!ReadStreamToBuffer(stdin, &received)) {
    std::fprintf(stderr, "mime_dump: cannot read the message\n");
    return 66;
  }
  MimeMessage message;
  ParseMessage(received.View(), &message);
  if (!PutMessage(argv[1], message)) {
    std::perror("mime_dump");
    return 73;
  }
  return 0;
}
