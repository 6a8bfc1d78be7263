/*
 * Keeps one program-wide table of file calls, null until registration fills it.
 */
#include "signature/file_calls.h"

FileCallTable& ProgramFileCalls() {
  static FileCallTable table{};
  return table;
}

int RegisterFileCalls() {
  ProgramFileCalls() = FileCallTable{&FileOpen, &FileClose, &FileRead, &FileWrite, &FileSize};
  return 1;
}
