// The development signing kit: key pairs, signature lines and signed files for tests and the
// demo. Not part of the system, which only checks signatures.
//
// A private key file is text:
//   TEZ signing key
//   name=<the key's name, 23 to 128 characters>
//   secret=<the private number x, hex, least significant byte first>
// The public half is a binary key record (see signature/key_record.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signature/sha1.h"

namespace testkit {

struct SigningKey {
  std::string name;
  std::vector<uint8_t> secret;  // x, 18 bytes little-endian, 0 < x < q
  std::vector<uint8_t> record;  // the public key record, binary form
};

// Builds a binary key record: header (byte sum, total length, version, name length), the name,
// then the number bytes as given.
std::vector<uint8_t> BuildKeyRecord(const std::string& name, const std::vector<uint8_t>& numbers,
                                    int32_t version = 1);
// The text form of a record: "0001", its radix-64 text and a NUL.
std::vector<uint8_t> KeyRecordText(const std::vector<uint8_t>& record);

// Makes a fresh key pair with a secret from libcrypto's secure generator.
bool GenerateSigningKey(const std::string& name, SigningKey* key, std::string* error);
// Rebuilds a key from its name and secret (the record is derived again).
bool MakeSigningKey(const std::string& name, const std::vector<uint8_t>& secret, SigningKey* key,
                    std::string* error);
bool SaveSigningKey(const SigningKey& key, const std::string& private_path,
                    const std::string& public_path, std::string* error);
bool LoadSigningKey(const std::string& private_path, SigningKey* key, std::string* error);

// The folder of the development keys, and the development key built into the programs by
// default (tez_dev.key) and the development vendor key (tez_vendor.key).
std::string DevKeyDir();
bool LoadDevKey(SigningKey* key, std::string* error);
bool LoadDevVendorKey(SigningKey* key, std::string* error);

// The 64-byte signature line of `key` over data whose finished SHA-1 is `data_hash`, with a
// fresh random exponent from libcrypto's secure generator.
bool MakeSignatureLine(const SigningKey& key, const Sha1Context& data_hash, uint8_t line[64],
                       std::string* error);

// Appends one signature line per key to `bytes`. When `bytes` already end in a signature block,
// the new lines sign the same data (the bytes before the block) and join the block; a key whose
// name already has a line there is refused.
bool SignBytes(std::vector<uint8_t>* bytes, const std::vector<const SigningKey*>& keys,
               std::string* error);

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
// Replaces or creates the file whole (a temporary file in the same folder, synced, renamed): an
// existing file keeps its mode and owner, a new one gets mode 0644.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
// Signs the file `in` into `out` (which may be the same path).
bool SignFile(const std::string& in, const std::string& out,
              const std::vector<const SigningKey*>& keys, std::string* error);

}  // namespace testkit
