// tez_sign: the development signing kit's command-line tool.
//
//   tez_sign keygen NAME PRIVATE_FILE PUBLIC_FILE
//       Makes a key pair. NAME has 23 to 128 characters; its first 22 go into signature lines.
//       PUBLIC_FILE receives the binary key record.
//   tez_sign sign [-o OUT] FILE PRIVATE_FILE...
//       Appends one signature line per key to FILE (or writes the signed copy to OUT). Lines
//       added to a file that is already signed sign the same data and join its block.
//   tez_sign vnd OUT SIGNING_KEY PUBLIC_FILE...
//       Writes a vendor key list (TEZ.VND) holding the key records of the PUBLIC_FILEs (binary or
//       text form, in that order), signed with SIGNING_KEY ("-" leaves it unsigned).
//   tez_sign textkey PUBLIC_FILE OUT
//       Writes the text form ("0001" + radix-64 + NUL) of a binary key record.
//   tez_sign check [--all] FILE [PUBLIC_FILE...]
//       Checks FILE with the built-in key and the given keys; prints the result code and exits
//       0 when it is 0, 1 otherwise.
// Exit codes: 0 success, 1 failure, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "signature/file_calls.h"
#include "signature/signed_file.h"
#include "testkit/sign/sign_kit.h"
#include "testkit/sign/tree_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tez_sign keygen NAME PRIVATE_FILE PUBLIC_FILE\n"
               "       tez_sign sign [-o OUT] FILE PRIVATE_FILE...\n"
               "       tez_sign vnd OUT SIGNING_KEY|- PUBLIC_FILE...\n"
               "       tez_sign textkey PUBLIC_FILE OUT\n"
               "       tez_sign check [--all] FILE [PUBLIC_FILE...]\n");
  return 2;
}

int Error(const std::string& text) {
  std::fprintf(stderr, "tez_sign: %s\n", text.c_str());
  return 1;
}

int Keygen(const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  testkit::SigningKey key;
  std::string error;
  if (!testkit::GenerateSigningKey(args[0], &key, &error) ||
      !testkit::SaveSigningKey(key, args[1], args[2], &error)) {
    return Error(error);
  }
  return 0;
}

bool LoadKeys(const std::vector<std::string>& paths, std::vector<testkit::SigningKey>* keys,
              std::string* error) {
  keys->resize(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!testkit::LoadSigningKey(paths[i], &(*keys)[i], error)) return false;
  }
  return true;
}

int Sign(std::vector<std::string> args) {
  std::string out;
  if (args.size() >= 2 && args[0] == "-o") {
    out = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) return Usage();
  if (out.empty()) out = args[0];
  std::vector<testkit::SigningKey> keys;
  std::string error;
  if (!LoadKeys(std::vector<std::string>(args.begin() + 1, args.end()), &keys, &error)) {
    return Error(error);
  }
  std::vector<const testkit::SigningKey*> pointers;
  for (const auto& k : keys) pointers.push_back(&k);
  if (!testkit::SignFile(args[0], out, pointers, &error)) return Error(error);
  return 0;
}

int Vnd(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage();
  std::vector<testkit::Bytes> records;
  std::string error;
  for (size_t i = 2; i < args.size(); ++i) {
    testkit::Bytes record;
    if (!testkit::ReadFileBytes(args[i], &record, &error)) return Error(error);
    records.push_back(record);
  }
  testkit::Bytes file = testkit::MakeVendorKeyFile(records);
  if (args[1] != "-") {
    testkit::SigningKey key;
    if (!testkit::LoadSigningKey(args[1], &key, &error) ||
        !testkit::SignBytes(&file, {&key}, &error)) {
      return Error(error);
    }
  }
  return testkit::WriteFileBytes(args[0], file, &error) ? 0 : Error(error);
}

int TextKey(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  testkit::Bytes record;
  std::string error;
  if (!testkit::ReadFileBytes(args[0], &record, &error)) return Error(error);
  return testkit::WriteFileBytes(args[1], testkit::KeyRecordText(record), &error) ? 0
                                                                                  : Error(error);
}

int Check(std::vector<std::string> args) {
  int require_all = 0;
  if (!args.empty() && args[0] == "--all") {
    require_all = 1;
    args.erase(args.begin());
  }
  if (args.empty()) return Usage();
  std::vector<testkit::Bytes> records(args.size() - 1);
  std::vector<KeyBlock> table;
  std::string error;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!testkit::ReadFileBytes(args[i], &records[i - 1], &error)) return Error(error);
    table.push_back(KeyBlock{records[i - 1].data(), static_cast<uint32_t>(records[i - 1].size())});
  }
  int rc = CheckFileSignature(args[0].c_str(), 1, table.empty() ? nullptr : table.data(),
                              static_cast<int>(table.size()), require_all);
  std::printf("%s: %d\n", args[0].c_str(), rc);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  (void)RegisterFileCalls();
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return Keygen(args);
  if (command == "sign") return Sign(args);
  if (command == "vnd") return Vnd(args);
  if (command == "textkey") return TextKey(args);
  if (command == "check") return Check(args);
  return Usage();
}
