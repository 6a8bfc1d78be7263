/*
 * Makes signing keys and appends signature lines to data, using OpenSSL big numbers for the
 * arithmetic. A key is a secret x and a public record built from y = g^x mod p; generated and
 * loaded keys both pass through MakeSigningKey, which derives that record. SignFile reads a file,
 * SignBytes hashes the data in front of any lines already there, and MakeSignatureLine produces
 * one 64-byte line per key from that single hash. Failures return false and, where the caller gave
 * an error string, leave a message in it.
 */
#include "testkit/sign/sign_kit.h"

#include <openssl/bn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>

#include "signature/key_record.h"
#include "signature/radix64.h"
#include "signature/signature_constants.h"
#include "signature/signed_file.h"
#include "signature/verify.h"
#include "support/atomic_file.h"

namespace testkit {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  // BN_clear_free wipes the number before freeing it, which matters because the secret x and the
  // one-time k are held in this type.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Ctx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A null target makes OpenSSL allocate the number. The result is null when that fails, so callers
// test it before use.
Bn FromLe(const uint8_t* bytes, size_t n) {
  return Bn(BN_lebin2bn(bytes, static_cast<int>(n), nullptr));
}
Bn NewBn() { return Bn(BN_new()); }

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Writes the low `n` bytes of `v`, lowest first, into space that must already exist: 0x1234 with n
// = 2 gives 34 12.
void PutLe(std::vector<uint8_t>* out, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i)
    (*out)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Accepts both letter cases and refuses an odd length or a foreign character. An empty string
// succeeds with no bytes, so a key file without a secret is turned away later, by the size check
// in MakeSigningKey.
bool Unhex(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(s[i]);
    int lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

// Lays out the record as a 4-byte sum, the total length (2 bytes), the version (4), the name
// length (2), then the name and the numbers after the header. Both lengths must fit in 16 bits.
std::vector<uint8_t> BuildKeyRecord(const std::string& name, const std::vector<uint8_t>& numbers,
                                    int32_t version) {
  size_t total = kKeyRecordHeaderLength + name.size() + numbers.size();
  std::vector<uint8_t> rec(total, 0);
  PutLe(&rec, 4, static_cast<uint32_t>(total), 2);
  PutLe(&rec, 6, static_cast<uint32_t>(version), 4);
  PutLe(&rec, 10, static_cast<uint32_t>(name.size()), 2);
  std::memcpy(rec.data() + kKeyRecordHeaderLength, name.data(), name.size());
  if (!numbers.empty()) {
    std::memcpy(rec.data() + kKeyRecordHeaderLength + name.size(), numbers.data(), numbers.size());
  }
  // Filled in last, because the sum covers everything from offset 4 to the end, lengths and
  // version included.
  PutLe(&rec, 0, ByteSum(rec.data() + 4, total - 4), 4);
  return rec;
}

std::vector<uint8_t> KeyRecordText(const std::vector<uint8_t>& record) {
  std::vector<uint8_t> text = {'0', '0', '0', '1'};
  std::string chars(Radix64EncodedLength(record.size()), '\0');
  // Only the `n` characters the encoder reports are copied on, and a zero byte then ends the text.
  size_t n = Radix64Encode(record.data(), record.size(), chars.data(), chars.size());
  text.insert(text.end(), chars.begin(), chars.begin() + static_cast<long>(n));
  text.push_back(0);
  return text;
}

// Checks the name length and the secret's size and range (1 to q - 1), then computes the public
// number. `key` is written only after every step has succeeded, so a failure leaves it as it was.
bool MakeSigningKey(const std::string& name, const std::vector<uint8_t>& secret, SigningKey* key,
                    std::string* error) {
  if (name.size() < static_cast<size_t>(kKeyNameMinLength) ||
      name.size() > static_cast<size_t>(kKeyNameMaxLength)) {
    return Fail(error, "key name must have 23 to 128 characters");
  }
  if (secret.size() != static_cast<size_t>(kGroupOrderBytes)) return Fail(error, "bad secret size");
  Ctx ctx(BN_CTX_new());
  Bn p = FromLe(kGroupModulus, kGroupModulusBytes);
  Bn q = FromLe(kGroupOrder, kGroupOrderBytes);
  Bn g = FromLe(kGroupBase, kGroupModulusBytes);
  Bn x = FromLe(secret.data(), secret.size());
  Bn y = NewBn();
  if (!ctx || !p || !q || !g || !x || !y) return Fail(error, "out of memory");
  if (BN_is_zero(x.get()) || BN_cmp(x.get(), q.get()) >= 0)
    return Fail(error, "secret out of range");
  // Has to be set before the exponentiation, where it makes OpenSSL choose the constant-time
  // method for the secret exponent.
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  uint8_t y_bytes[64];
  if (BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get()) != 1 ||
      BN_bn2lebinpad(y.get(), y_bytes, 64) != 64) {
    return Fail(error, "key arithmetic failed");
  }
  // Room for three 64-byte numbers, which DeriveKeyNumbers fills from y at offsets 0, 64 and 128.
  std::vector<uint8_t> numbers(3 * 64);
  if (DeriveKeyNumbers(y_bytes, numbers.data(), numbers.data() + 64, numbers.data() + 128) != 0) {
    return Fail(error, "key arithmetic failed");
  }
  key->name = name;
  key->secret = secret;
  key->record = BuildKeyRecord(name, numbers);
  return true;
}

bool GenerateSigningKey(const std::string& name, SigningKey* key, std::string* error) {
  Bn q = FromLe(kGroupOrder, kGroupOrderBytes);
  Bn x = NewBn();
  if (!q || !x) return Fail(error, "out of memory");
  // The draw gives 0 to q - 1, and zero is no valid secret, so it is drawn again.
  do {
    if (BN_priv_rand_range(x.get(), q.get()) != 1) return Fail(error, "no random numbers");
  } while (BN_is_zero(x.get()));
  std::vector<uint8_t> secret(kGroupOrderBytes);
  if (BN_bn2lebinpad(x.get(), secret.data(), kGroupOrderBytes) != kGroupOrderBytes) {
    return Fail(error, "key arithmetic failed");
  }
  return MakeSigningKey(name, secret, key, error);
}

// Writes the private text first; if that fails, the public record is not written.
bool SaveSigningKey(const SigningKey& key, const std::string& private_path,
                    const std::string& public_path, std::string* error) {
  std::string text = "TEZ signing key\nname=" + key.name + "\nsecret=" + Hex(key.secret) + "\n";
  return WriteFileBytes(private_path, std::vector<uint8_t>(text.begin(), text.end()), error) &&
         WriteFileBytes(public_path, key.record, error);
}

bool LoadSigningKey(const std::string& private_path, SigningKey* key, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(private_path, &bytes, error)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  std::string name;
  std::string secret_hex;
  bool header = false;
  // The lines may come in any order, unknown ones are skipped, and a repeated name or secret
  // replaces the earlier one. A trailing carriage return is dropped so that it does not end up in
  // the name.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "TEZ signing key") header = true;
    if (line.rfind("name=", 0) == 0) name = line.substr(5);
    if (line.rfind("secret=", 0) == 0) secret_hex = line.substr(7);
  }
  std::vector<uint8_t> secret;
  if (!header || !Unhex(secret_hex, &secret)) {
    return Fail(error, private_path + ": not a signing key file");
  }
  // The public record is derived again from the secret rather than read from the public file.
  return MakeSigningKey(name, secret, key, error);
}

std::string DevKeyDir() { return TEZ_TESTKIT_KEYS_DIR; }

bool LoadDevKey(SigningKey* key, std::string* error) {
  return LoadSigningKey(DevKeyDir() + "/tez_dev.key", key, error);
}

bool LoadDevVendorKey(SigningKey* key, std::string* error) {
  return LoadSigningKey(DevKeyDir() + "/tez_vendor.key", key, error);
}

// Makes a Schnorr signature: commit to a random k as g^k mod p, derive the challenge e from it,
// then answer with s. `data_hash` must already be finalised, as SignBytes does.
bool MakeSignatureLine(const SigningKey& key, const Sha1Context& data_hash, uint8_t line[64],
                       std::string* error) {
  VerifierState state;
  std::memset(&state, 0, sizeof(state));
  if (ParseKeyRecord(&state, key.record.data(), key.record.size(), nullptr) != 0) {
    return Fail(error, "the key's record is malformed");
  }
  state.data_hash = data_hash;
  Ctx ctx(BN_CTX_new());
  Bn p = FromLe(kGroupModulus, kGroupModulusBytes);
  Bn q = FromLe(kGroupOrder, kGroupOrderBytes);
  Bn g = FromLe(kGroupBase, kGroupModulusBytes);
  Bn x = FromLe(key.secret.data(), key.secret.size());
  Bn k = NewBn();
  Bn big_x = NewBn();
  Bn t = NewBn();
  Bn s = NewBn();
  if (!ctx || !p || !q || !g || !x || !k || !big_x || !t || !s) return Fail(error, "out of memory");
  // Each line needs a fresh k: two signatures sharing one would let x be worked out from their s
  // and e values. Signing the same data twice therefore gives different lines.
  do {
    if (BN_priv_rand_range(k.get(), q.get()) != 1) return Fail(error, "no random numbers");
  } while (BN_is_zero(k.get()));
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  uint8_t x_bytes[64];
  if (BN_mod_exp(big_x.get(), g.get(), k.get(), p.get(), ctx.get()) != 1 ||
      BN_bn2lebinpad(big_x.get(), x_bytes, 64) != 64) {
    return Fail(error, "signature arithmetic failed");
  }
  uint8_t e[kSignatureEBytes];
  // The state must hold the parsed key and the data hash by now, as the challenge is computed from
  // it together with the commitment.
  ComputeChallenge(&state, x_bytes, e);
  // s = k - x * e mod q, so that g^s * y^e = g^k.
  Bn e_bn = FromLe(e, kSignatureEBytes);
  uint8_t sig[kSignatureSBytes + kSignatureEBytes];
  // With small numbers q = 11, k = 3, x = 5, e = 4: x * e = 20 gives 9, and 3 - 9 gives s = 5.
  // Checking back, 5 + 20 = 25 gives 3, which is k.
  if (!e_bn || BN_mod_mul(t.get(), x.get(), e_bn.get(), q.get(), ctx.get()) != 1 ||
      BN_mod_sub(s.get(), k.get(), t.get(), q.get(), ctx.get()) != 1 ||
      BN_bn2lebinpad(s.get(), sig, kSignatureSBytes) != kSignatureSBytes) {
    return Fail(error, "signature arithmetic failed");
  }
  std::memcpy(sig + kSignatureSBytes, e, kSignatureEBytes);
  // The line is the marker at 0, the name from 4, the signature text right after it and the
  // trailer at 62, so name and text must fill exactly 58 bytes together.
  std::memcpy(line, kSignatureMarker, 4);
  std::memcpy(line + 4, state.key_name, kKeyLineNameLength);
  char text[kSignatureTextLength];
  if (Radix64Encode(sig, sizeof(sig), text, sizeof(text)) != sizeof(text)) {
    return Fail(error, "radix-64 encoding failed");
  }
  std::memcpy(line + 4 + kKeyLineNameLength, text, kSignatureTextLength);
  std::memcpy(line + 62, kSignatureTrailer, 2);
  return true;
}

bool SignBytes(std::vector<uint8_t>* bytes, const std::vector<const SigningKey*>& keys,
               std::string* error) {
  SignatureLine lines[kMaxSignatureLines];
  int existing = FindSignatureBlock(bytes->data(), bytes->size(), lines, kMaxSignatureLines);
  // Lines already present count towards the limit: 17 with 3 new keys just fits, 18 with 3 is
  // refused before anything is appended.
  if (existing + static_cast<int>(keys.size()) > kMaxSignatureLines) {
    return Fail(error, "more than 20 signature lines");
  }
  // Existing lines are left out of the hash, so every line signs the same data and adding one does
  // not disturb the others. A 1128-byte buffer with two lines has 1000 bytes of data.
  size_t data_length = bytes->size() - static_cast<size_t>(existing) * kSignatureLineSize;
  Sha1Context hash;
  Sha1Init(&hash);
  HashUpdateChunked(&hash, bytes->data(), data_length);
  Sha1Final(&hash);
  for (const SigningKey* key : keys) {
    for (int i = 0; i < existing; ++i) {
      // Compares only the part of the name that a line carries, so two keys whose names begin
      // alike for that length count as the same signer.
      if (std::memcmp(lines[i].name, key->name.data(), kKeyLineNameLength) == 0) {
        return Fail(error, "the data already carries a line for " + key->name);
      }
    }
    uint8_t line[kSignatureLineSize];
    // A failure here can leave lines of earlier keys in `bytes`; SignFile then returns without
    // writing them.
    if (!MakeSignatureLine(*key, hash, line, error)) return false;
    bytes->insert(bytes->end(), line, line + kSignatureLineSize);
  }
  return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, path + ": cannot open");
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(error, path + ": read error");
  return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  // The last argument is the new file's mode, readable by all and writable by the owner.
  const int rc = ReplaceFileAtomically(
      path.c_str(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      0644);
  if (rc == kAtomicFileFolderFailed || rc == kAtomicFileCreateFailed) {
    return Fail(error, path + ": cannot create a temporary file");
  }
  if (rc != kAtomicFileOk) return Fail(error, path + ": write failed");
  return true;
}

bool SignFile(const std::string& in, const std::string& out,
              const std::vector<const SigningKey*>& keys, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(in, &bytes, error) || !SignBytes(&bytes, keys, error)) return false;
  // Keep the mode of the file signed in place (executables stay executable).
  struct stat st;
  // Read before the write, because `in` and `out` may be the same path and the replacement starts
  // with mode 0644. A program with mode 0755 gets 0755 back; the mask drops the file-type bits.
  bool keep_mode = stat(in.c_str(), &st) == 0;
  if (!WriteFileBytes(out, bytes, error)) return false;
  if (keep_mode) chmod(out.c_str(), st.st_mode & 07777);
  return true;
}

}  // namespace testkit
