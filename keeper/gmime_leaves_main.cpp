// gmime_leaves: a message from standard input read by GMime as a mail reader built on it reads
// it, each leaf decoded by GMime's own decoders (as its headers say) and written into a folder as
// "leaf-N", message/* parts opened. A reader beside others for the filter's differential tests.
#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int leaves = 0;

bool WriteLeaf(const std::string& folder, GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return true;
  const std::string path = folder + "/leaf-" + std::to_string(leaves++);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  GMimeStream* out = g_mime_stream_fs_new(fd);  // owns the descriptor
  const bool ok = g_mime_data_wrapper_write_to_stream(content, out) >= 0;
  g_object_unref(out);
  return ok;
}

bool WriteObject(const std::string& folder, GMimeObject* object, int depth) {
  if (object == nullptr || depth > 200) return true;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (!WriteObject(folder, g_mime_multipart_get_part(multipart, i), depth + 1)) return false;
    }
    return true;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    return inner == nullptr || WriteObject(folder, g_mime_message_get_mime_part(inner), depth + 1);
  }
  if (GMIME_IS_PART(object)) return WriteLeaf(folder, GMIME_PART(object));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gmime_leaves <folder> < message\n");
    return 64;
  }
  g_mime_init();
  GMimeStream* in = g_mime_stream_fs_new(dup(0));
  GMimeParser* parser = g_mime_parser_new_with_stream(in);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  bool ok = true;
  if (message != nullptr) {
    ok = WriteObject(argv[1], g_mime_message_get_mime_part(message), 0);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(in);
  if (!ok) {
    std::perror("gmime_leaves");
    return 73;
  }
  return 0;
}
