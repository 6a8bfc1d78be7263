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

// Prints the usage; returns the exit status 2.
int Usage() {
  std::fprintf(stderr,
               "usage: make_base base <description> <output> [module folder]\n"
               "       make_base set <output> <base file name>...\n");
  return 2;
}

// Prints that `path` cannot be read or written (`verb`); returns the exit status 1.
int CannotAccess(const char* verb, const char* path) {
  std::fprintf(stderr, "make_base: cannot %s %s\n", verb, path);
  return 1;
}

// Writes a set file naming `count` base files; returns the exit status.
int WriteSet(const char* output, char** names, int count) {
  // The names alone, in order: the loader takes the first line as the kernel base.
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(names[i]) + "\r\n";
  if (!WriteFileBytes(output, Bytes(text.begin(), text.end()))) {
    return CannotAccess("write", output);
  }
  return 0;
}

// Writes the base a description file describes; returns the exit status.
int WriteBase(const char* description_path, const char* output, const std::string& module_dir) {
  Bytes description;
  if (!ReadFileBytes(description_path, &description)) {
    return CannotAccess("read", description_path);
  }
  Bytes base;
  std::string error;
  if (!BuildBaseFromDescription(std::string(description.begin(), description.end()), module_dir,
                                &base, &error)) {
    std::fprintf(stderr, "make_base: %s: %s\n", description_path, error.c_str());
    return 1;
  }
  if (!WriteFileBytes(output, base)) return CannotAccess("write", output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  if (std::strcmp(argv[1], "set") == 0) return WriteSet(argv[2], argv + 3, argc - 3);
  if (std::strcmp(argv[1], "base") != 0 || argc < 4) return Usage();
  return WriteBase(argv[2], argv[3], argc > 4 ? argv[4] : ".");
}
