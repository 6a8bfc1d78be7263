// make_base: writes a base file from a description, or a set file listing base files.
//
//   make_base base <description> <output> [module folder]
//   make_base set <output> <base file name>...   (one name a line, the kernel base first)
//
// Description directives, one a line ('#' starts a comment line):
//   header <64|128|144>            where the header stands
//   date <year> <month> <day>      the base's date
//   compress on|off                scramble and pack the blocks
//   name <text>                    appends a line to the names text
//   module <type> <file.o>         appends a COFF module to the modules of a record type
//   record <type> field=value...   appends a record; fields by type (see base_writer.cpp), values
//                                  as numbers, @hex for the checksum of bytes, name=<names line>,
//                                  raw=<hex> for the whole record
#include <cstdio>
#include <cstring>
#include <string>

#include "testkit/bases/base_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: make_base base <description> <output> [module folder]\n"
               "       make_base set <output> <base file name>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  if (std::strcmp(argv[1], "set") == 0) {
    // The names alone, in order: the loader takes the first line as the kernel base.
    std::string text;
    for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\r\n";
    if (!WriteFileBytes(argv[2], Bytes(text.begin(), text.end()))) {
      std::fprintf(stderr, "make_base: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (std::strcmp(argv[1], "base") != 0 || argc < 4) return Usage();
  Bytes description;
  if (!ReadFileBytes(argv[2], &description)) {
    std::fprintf(stderr, "make_base: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string module_dir = argc > 4 ? argv[4] : ".";
  Bytes base;
  std::string error;
  if (!BuildBaseFromDescription(std::string(description.begin(), description.end()), module_dir,
                                &base, &error)) {
    std::fprintf(stderr, "make_base: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  if (!WriteFileBytes(argv[3], base)) {
    std::fprintf(stderr, "make_base: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
