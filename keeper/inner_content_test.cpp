/*
 * Checks that content wrapped inside decoded mail parts (encoded messages, signed data, TNEF
 * streams) is opened and that the pieces inside reach the check. The helpers build each wrapper in
 * memory and take plain strings, so a case can nest them freely. Two of the tests send a whole
 * mail through Scan, which reads, parses and scans it with StartCheck as the check; the others
 * call a single reader directly. StartCheck looks at the first bytes of a unit alone, so a hit on
 * nested data shows that the wrappers around it were really taken off.
 */
#include "keeper/inner_content.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keeper/message_check.h"
#include "keeper/mime_codecs.h"
#include "keeper/part_check.h"
#include "keeper/smime_unwrap.h"
#include "keeper/tnef_reader.h"

namespace {

// ---- Fixtures built here ----

std::string Base64(const std::string& data) {
  // Full groups of three bytes are handled first; the one or two bytes left over are padded with
  // '=' to four characters, so one byte gives "xx==" and two give "xxx=".
  std::string out;
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  // The bound is written as i + 2 < size, not i < size - 2, because the unsigned subtraction would
  // wrap around for data shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                       static_cast<unsigned char>(data[i + 1]) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kDigits[(v >> k) & 63];
    // A line ends after the group at i = 54, the 19th, which makes 19 * 4 = 76 characters, and
    // again after every further 57 bytes of data.
    if (i % 57 == 54) out += '\n';
  }
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  // The closing line feed lets callers append a boundary line directly after the encoded text.
  return out + "\n";
}

// Appends the lowest byte first: 0x223E9F78 in 4 bytes becomes 78 9F 3E 22. With fewer bytes the
// high ones are dropped. `bytes` must not exceed 4, since shifting a 32-bit value by 32 or more is
// undefined.
void Little(std::string* out, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) *out += static_cast<char>((value >> (8 * k)) & 0xff);
}

// One TNEF attribute: level, id, length, data, checksum.
std::string TnefAttribute(int level, std::uint32_t id, const std::string& data) {
  std::string out(1, static_cast<char>(level));
  Little(&out, id, 4);
  Little(&out, static_cast<std::uint32_t>(data.size()), 4);
  out += data;
  // The checksum is the sum of the data bytes modulo 65536, without the header: "hello" gives 532,
  // or 0x0214, stored as 14 02. The cast keeps bytes from 0x80 upward from being added as negative
  // numbers where char is signed.
  std::uint32_t sum = 0;
  for (const char c : data) sum += static_cast<unsigned char>(c);
  Little(&out, sum & 0xffff, 2);
  return out;
}

// A TNEF stream with a version, a message class and the given attachments (name, bytes).
std::string Tnef(const std::vector<std::pair<std::string, std::string>>& attachments) {
  // Before the first attachment the stream is 56 bytes long: 6 for the two opening numbers, 15 for
  // the version attribute (9 of header, 4 of data, 2 of checksum) and 35 for the message class (9,
  // 24 and 2). The case that cuts a stream at 60 bytes depends on this to end inside the next
  // attribute's header.
  std::string out;
  Little(&out, 0x223E9F78, 4);
  Little(&out, 0x0001, 2);
  std::string version;
  Little(&version, 0x00010000, 4);
  out += TnefAttribute(1, 0x00089006, version);
  // The terminating zero is added by hand because a std::string made from a literal leaves it out;
  // it counts in the attribute's length.
  out += TnefAttribute(1, 0x00078008, std::string("IPM.Microsoft Mail.Note") + '\0');
  for (const auto& [name, bytes] : attachments) {
    out += TnefAttribute(2, 0x00069002, std::string(14, '\0'));
    out += TnefAttribute(2, 0x00018010, name + '\0');
    // The attachment's bytes are written last, so a stream ends with their length, the bytes and
    // two checksum bytes. ReadTnefAttachments below counts back from the end to patch that length.
    out += TnefAttribute(2, 0x0006800F, bytes);
  }
  return out;
}

// CMS signed data carrying `content`, signed with a fresh key and a self-made certificate; with
// `streamed`, written as mail clients stream it (BER: indefinite lengths, the content in chunks).
std::string SignedData(const std::string& content, bool streamed = false) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The stored number is one less than the certificate version, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("signer"), -1, -1, 0);
  // Issuer and subject are the same name, and the certificate is signed with its own key.
  // X509_sign comes after all the setters because it signs the fields as they stand at that
  // moment.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  // The BIO reads straight from `content` without copying it, so `content` has to stay alive and
  // unchanged until the BIO is freed.
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  if (streamed) {
    // With CMS_STREAM and CMS_PARTIAL this call only prepares the structure. The content is read
    // and the signature completed while i2d_CMS_bio_stream writes, so `in` must stay open until
    // then. CMS_BINARY keeps line ends as they are, and without CMS_DETACHED the content is
    // carried inside the signed data.
    CMS_ContentInfo* cms =
        CMS_sign(cert.get(), key.get(), nullptr, in, CMS_BINARY | CMS_STREAM | CMS_PARTIAL);
    BIO* out = BIO_new(BIO_s_mem());
    (void)i2d_CMS_bio_stream(out, cms, in, CMS_BINARY | CMS_STREAM);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(out, &bytes);
    // BIO_get_mem_data hands out a pointer into the BIO's own memory, so the bytes are copied
    // before BIO_free releases it.
    std::string ber(bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
    BIO_free(out);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    return ber;
  }
  // Without the streaming flags the content is read and signed inside this call, so `in` can be
  // freed right after it.
  CMS_ContentInfo* cms = CMS_sign(cert.get(), key.get(), nullptr, in, CMS_BINARY);
  BIO_free(in);
  unsigned char* der = nullptr;
  // Because `der` starts as null, OpenSSL allocates the output itself, and it has to be released
  // with OPENSSL_free. A negative length means the encoding failed and yields an empty string.
  const int length = i2d_CMS_ContentInfo(cms, &der);
  CMS_ContentInfo_free(cms);
  std::string out(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
  OPENSSL_free(der);
  return out;
}

// Encodes with the keeper's own encoder, so a case using it relies on that encoder and the decoder
// agreeing.
std::string QuotedPrintable(const std::string& data) {
  TextBuffer in, out;
  (void)AppendView(&in, data);
  (void)QuotedPrintableEncode(in, &out);
  return std::string(out.View());
}

// Builds a two-part mail: a clean text part saying "hello", then the part under test with `body`
// as its already encoded content. `type` goes into the header as it is, so it may carry parameters
// such as a name. An empty `encoding` leaves the transfer encoding line out altogether.
std::string Mail(const std::string& type, const std::string& encoding, const std::string& body) {
  return "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=o\n\n"
         "--o\nContent-Type: text/plain\n\nhello\n--o\nContent-Type: " +
         type + "\n" + (encoding.empty() ? "" : "Content-Transfer-Encoding: " + encoding + "\n") +
         "\n" + body + "\n--o--\n";
}

// A message whose attachment (base64) is `data`, named `name`.
std::string Inner(const std::string& data, const std::string& name = "v.com") {
  return "From: b@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=i\n\n"
         "--i\nContent-Type: text/plain\n\ninner\n--i\nContent-Type: application/octet-stream; "
         "name=\"" +
         name + "\"\nContent-Transfer-Encoding: base64\n\n" + Base64(data) + "--i--\n";
}

// ---- The check: a unit is infected when it begins with the marker ----

const std::string kMarker = "VIRUS-AT-THE-START";

// Returns 0 for a clean unit and 4 for an infected one, with an answer line of path, tab and
// finding. The expected answers in the cases below have the part's name in place of "/tmp/x", or a
// single blank for a part without a name.
int StartCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer*, const FilterSettings&) {
  if (!data.View().starts_with(kMarker)) return 0;
  (void)AppendView(answer, "/tmp/x\tinfected: marker\n");
  return 4;
}

// Runs one mail through the steps in the order they depend on each other. Passing `rebuilt` also
// switches on the removal of infected parts and returns the mail as it looks afterwards; without
// it the mail is only judged.
ScanOutcome Scan(const std::string& text, int max_parts = 2500, int max_depth = 64,
                 std::string* rebuilt = nullptr) {
  FilterSettings s;
  s.desinfect = 1;
  s.removeinfectedpart = rebuilt != nullptr ? 1 : 0;
  // The limits have to be in the settings before LimitsOf reads them for ReadMimeLeaves; the same
  // settings go to ScanParts, so both work under the same bounds.
  s.max_parts = max_parts;
  s.max_depth = max_depth;
  TextBuffer received;
  (void)AppendView(&received, text);
  MimeReading reading;
  (void)ReadMimeLeaves(text, LimitsOf(s), &reading);
  MimeMessage m;
  ParseMessage(text, &m);
  const ScanOutcome outcome = ScanParts(&m, received, reading, s, StartCheck);
  // Rebuilding comes after ScanParts, which is given the parsed message by pointer, so that the
  // output reflects what the scan did to it.
  if (rebuilt != nullptr) {
    TextBuffer out;
    RebuildMessage(m, &out);
    *rebuilt = std::string(out.View());
  }
  return outcome;
}

TEST(InnerContentTest, WhatReadersOpenInsideDecodedParts) {
  // The two inner messages differ only in how the attachment begins, so a case with the clean one
  // shows that opening a wrapper does not by itself condemn a mail.
  const std::string eml = Inner(kMarker + " payload");
  const std::string clean_eml = Inner("harmless payload");
  std::string chain = Inner(kMarker);
  // Each pass puts the message so far into a new mail as base64. The boundary "o" can be used
  // again at every level because the encoding hides the inner boundary lines until that level is
  // decoded.
  for (int i = 0; i < 3; ++i) chain = Mail("message/rfc822", "base64", Base64(chain));
  struct Case {
    const char* name;
    std::string text;
    // Cases that say nothing about limits get the same generous defaults as Scan.
    int max_parts = 2500;
    int max_depth = 64;
    int want_result;
    // Needed to tell results apart: content that could not be checked is expected to give
    // kMessageInfected just like a real finding, and only the answer says which of the two
    // happened. A clean mail has an empty answer.
    std::string want_answer = "";
  };
  // The same payloads recur under different labels, including plain octet-stream without a name
  // and text/plain, so recognition has to work from the bytes as well as from the declared type.
  // The limit cases reuse wrappers that pass elsewhere with the defaults: the chain is fully read
  // at depth 64 and refused at depth 4. Where the refused content is clean, the limit is the sole
  // reason for the verdict. The TNEF stream cut at 60 bytes keeps 4 of the 9 header bytes of its
  // first attachment attribute.
  const Case cases[] = {
      {.name = "clean message/rfc822 in base64",
       .text = Mail("message/rfc822", "base64", Base64(clean_eml)),
       .want_result = kMessageOk},
      {.name = "message/rfc822 in base64",
       .text = Mail("message/rfc822", "base64", Base64(eml)),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "message/rfc822 in quoted-printable",
       .text = Mail("message/rfc822", "quoted-printable", QuotedPrintable(eml)),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "octet-stream named .eml",
       .text = Mail("application/octet-stream; name=\"fwd.EML\"", "base64", Base64(eml)),
       .want_result = kMessageInfected,
       .want_answer = "fwd.EML\tinfected: marker"},
      {.name = "octet-stream that reads as a message with parts",
       .text = Mail("application/octet-stream; name=\"x.bin\"", "base64", Base64(eml)),
       .want_result = kMessageInfected,
       .want_answer = "x.bin\tinfected: marker"},
      {.name = "three encoded messages deep",
       .text = chain,
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "three deep past a depth of 4",
       .text = chain,
       .max_depth = 4,
       .want_result = kMessageInfected,
       .want_answer = " \tcould not be checked: nested too deep"},
      {.name = "parts counted across the whole mail",
       .text = Mail("message/rfc822", "base64", Base64(clean_eml)),
       .max_parts = 4,
       .want_result = kMessageInfected,
       .want_answer = " \tcould not be checked: too many parts"},
      {.name = "S/MIME signed data, whole message",
       .text = "From: a@example.org\nMIME-Version: 1.0\nContent-Type: application/pkcs7-mime; "
               "smime-type=signed-data; name=smime.p7m\nContent-Transfer-Encoding: base64\n\n" +
               Base64(SignedData(Inner(kMarker))),
       .want_result = kMessageInfected,
       .want_answer = "smime.p7m\tinfected: marker"},
      {.name = "S/MIME signed data as an smime.p7m part",
       .text = Mail("application/octet-stream; name=\"smime.p7m\"", "base64",
                    Base64(SignedData(Inner(kMarker)))),
       .want_result = kMessageInfected,
       .want_answer = "smime.p7m\tinfected: marker"},
      {.name = "S/MIME x-pkcs7-mime carrying an attachment",
       .text = Mail("application/x-pkcs7-mime; smime-type=signed-data", "base64",
                    Base64(SignedData("Content-Type: application/octet-stream\n"
                                      "Content-Transfer-Encoding: base64\n\n" +
                                      Base64(kMarker)))),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "S/MIME signed data as an unnamed octet-stream",
       .text = Mail("application/octet-stream", "base64", Base64(SignedData(Inner(kMarker)))),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "streamed signed data (BER) as an unnamed octet-stream",
       .text = Mail("application/octet-stream", "base64", Base64(SignedData(Inner(kMarker), true))),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "signed data sent raw as text, carrying a raw attachment",
       .text = Mail("text/plain", "binary",
                    SignedData("Content-Type: application/octet-stream\n"
                               "Content-Transfer-Encoding: binary\n\n" +
                               kMarker + " tail\n")),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "signed data as a TNEF attachment named otherwise",
       .text = Mail("application/ms-tnef", "base64",
                    Base64(Tnef({{"data.bin", SignedData(Inner(kMarker))}}))),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "unnamed signed data past a depth of 1",
       .text = Mail("application/octet-stream", "base64", Base64(SignedData(Inner(kMarker)))),
       .max_depth = 1,
       .want_result = kMessageInfected,
       .want_answer = " \tcould not be checked: nested too deep"},
      {.name = "unnamed signed data counted against the parts",
       .text = Mail("application/octet-stream", "base64", Base64(SignedData(clean_eml))),
       .max_parts = 3,
       .want_result = kMessageInfected,
       .want_answer = " \tcould not be checked: too many parts"},
      {.name = "clean unnamed signed data",
       .text = Mail("application/octet-stream", "base64", Base64(SignedData(clean_eml))),
       .want_result = kMessageOk},
      {.name = "clean S/MIME signed data",
       .text = Mail("application/pkcs7-mime; smime-type=signed-data", "base64",
                    Base64(SignedData(clean_eml))),
       .want_result = kMessageOk},
      {.name = "TNEF attachment",
       .text = Mail("application/ms-tnef", "base64",
                    Base64(Tnef({{"a.txt", "hello"}, {"v.com", kMarker}}))),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "winmail.dat as octet-stream",
       .text = Mail("application/octet-stream; name=\"winmail.dat\"", "base64",
                    Base64(Tnef({{"v.com", kMarker + " tail"}}))),
       .want_result = kMessageInfected,
       .want_answer = "winmail.dat\tinfected: marker"},
      {.name = "a message inside TNEF",
       .text = Mail("application/ms-tnef", "base64", Base64(Tnef({{"fwd.eml", eml}}))),
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: marker"},
      {.name = "clean TNEF",
       .text = Mail("application/ms-tnef", "base64", Base64(Tnef({{"a.txt", "hello"}}))),
       .want_result = kMessageOk},
      {.name = "TNEF cut short",
       .text = Mail("application/ms-tnef", "base64",
                    Base64(Tnef({{"a.txt", "hello world"}}).substr(0, 60))),
       .want_result = kMessageInfected,
       .want_answer = " \tcould not be checked: TNEF that could not be read"},
      {.name = "TNEF attachments counted as parts",
       .text = Mail("application/ms-tnef", "base64",
                    Base64(Tnef({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}))),
       .max_parts = 5,
       .want_result = kMessageInfected,
       .want_answer = " \tcould not be checked: too many parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanOutcome got = Scan(c.text, c.max_parts, c.max_depth);
    // Running into a limit or an unreadable stream is a verdict on the mail, not a failure of the
    // scan, so `failed` stays false in all cases.
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.result, c.want_result) << "answer " << got.answer;
    EXPECT_EQ(got.answer, c.want_answer);
  }
}

// Attachments are counted against the remaining parts before the first one is handed out, so a
// stream with too many yields none of them instead of the first few.
TEST(InnerContentTest, TnefWithMoreAttachmentsThanPartsLeftIsNotRead) {
  std::vector<std::pair<std::string, std::string>> attachments;
  for (int i = 0; i < 5; ++i) attachments.emplace_back("f" + std::to_string(i), "data " + kMarker);
  const std::string five = Tnef(attachments);
  struct Case {
    const char* name;
    std::string data;
    int max_parts;
    int parts_used;
    std::string want_why;
    std::size_t want_units;  // the stream itself and each attachment handed out
  };
  // The stream has five attachments. With 5 of 10 parts used they just fit, giving 1 + 5 = 6
  // units; with 6 used, 6 + 5 = 11 is over the limit and only the stream itself is handed out. The
  // last case adds a sixth attachment attribute at level 1 where the others have level 2: 6 is
  // over 5, whereas counting level 2 alone would have let it pass.
  const Case cases[] = {
      {.name = "as many parts left as attachments",
       .data = five,
       .max_parts = 10,
       .parts_used = 5,
       .want_why = "",
       .want_units = 6},
      {.name = "one part short",
       .data = five,
       .max_parts = 10,
       .parts_used = 6,
       .want_why = "too many parts",
       .want_units = 1},
      {.name = "none left",
       .data = five,
       .max_parts = 10,
       .parts_used = 10,
       .want_why = "too many parts",
       .want_units = 1},
      {.name = "attachment attributes at any level count",
       .data = five + TnefAttribute(1, 0x00069002, std::string(14, '\0')),
       .max_parts = 5,
       .parts_used = 0,
       .want_why = "too many parts",
       .want_units = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that the count starts from this case's `parts_used` and
    // nothing carries over from the one before.
    InnerContent inner({.max_depth = 64, .max_parts = c.max_parts}, c.parts_used);
    TextBuffer data;
    ASSERT_TRUE(AppendView(&data, c.data));
    std::size_t units = 0;
    const std::string why =
        inner.Open(std::move(data), LeafKind::kTnef, 1, [&units](TextBuffer) { ++units; });
    EXPECT_EQ(why, c.want_why);
    EXPECT_EQ(units, c.want_units);
  }
}

// Both parts hold identical bytes, one labelled as a message and one as a named octet-stream. A
// finding recorded for only one of them would leave the other copy in the delivered mail.
TEST(InnerContentTest, TheSameMessageInTwoPartsCondemnsBoth) {
  const std::string eml = Base64(Inner(kMarker));
  const std::string text =
      "From: a@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=o\n\n"
      "--o\nContent-Type: text/plain\n\nhello\n"
      "--o\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
      eml +
      "--o\nContent-Type: application/octet-stream; name=\"again.eml\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      eml + "--o--\n";
  std::string rebuilt;
  const ScanOutcome got = Scan(text, 2500, 64, &rebuilt);
  EXPECT_EQ(got.result, kMessageInfected);
  EXPECT_FALSE(got.infected_left);
  // The first 40 characters lie inside the first 76-character base64 line, so no line end can
  // split them. Not finding them shows that neither copy is left, and "hello" shows that the clean
  // part was kept.
  EXPECT_EQ(rebuilt.find(eml.substr(0, 40)), std::string::npos) << rebuilt;
  EXPECT_NE(rebuilt.find("hello"), std::string::npos);
}

// A message is recognised only if it starts with header lines, these end with a blank line, and
// the type among them is multipart or message. A message with a single text part does not count,
// nor does text that merely mentions such a type after an ordinary first line.
TEST(InnerContentTest, ReadsAsMessageWithParts) {
  struct Case {
    const char* name;
    std::string data;
    bool want;
  };
  // The binary case passes its length of 8 explicitly, because the string would otherwise end at
  // the first zero byte.
  const Case cases[] = {
      {"multipart message", "From: a\nContent-Type: multipart/mixed; boundary=x\n\n--x\n", true},
      {"folded type", "Subject: s\nContent-Type:\n multipart/mixed;\n boundary=x\n\nbody", true},
      {"message part", "Content-Type: message/rfc822\n\nFrom: a\n\nb\n", true},
      {"single part", "From: a\nContent-Type: text/plain\n\nbody", false},
      {"no type", "From: a\nSubject: s\n\nbody", false},
      {"text first", "Hello\nContent-Type: multipart/mixed\n\n", false},
      {"binary", std::string("MZ\x90\0\3\0\0\0", 8), false},
      {"no end of headers", "Content-Type: multipart/mixed; boundary=x\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadsAsMessageWithParts(c.data), c.want);
  }
}

// On anything but whole signed data the content must stay empty, so each case compares the output
// as well as the result.
TEST(InnerContentTest, UnwrapSignedData) {
  struct Case {
    const char* name;
    std::string der;
    SmimeUnwrap want;
    std::string want_content;
  };
  const std::string signed_data = SignedData("Content-Type: text/plain\n\nsigned text\n");
  // The content is 5000 + 13 bytes long and has to come back as one unbroken text, although the
  // streamed form stores it in chunks.
  const std::string streamed = SignedData(std::string(5000, 'x') + "\nsigned text\n", true);
  // The streamed form really has indefinite lengths.
  ASSERT_GT(streamed.size(), 2u);
  // The byte after the opening tag is the length, and 0x80 there means indefinite. Without this
  // check the streamed case could pass on ordinary DER and prove nothing. The size is asserted
  // first because an empty result could not be indexed.
  EXPECT_EQ(static_cast<unsigned char>(streamed[1]), 0x80);
  const Case cases[] = {
      {"signed data", signed_data, SmimeUnwrap::kUnwrapped,
       "Content-Type: text/plain\n\nsigned text\n"},
      {"streamed signed data (BER)", streamed, SmimeUnwrap::kUnwrapped,
       std::string(5000, 'x') + "\nsigned text\n"},
      {"cut short", signed_data.substr(0, signed_data.size() / 2), SmimeUnwrap::kNotSignedData, ""},
      {"not DER", "Content-Type: text/plain\n\nx", SmimeUnwrap::kNotSignedData, ""},
      {"empty", "", SmimeUnwrap::kNotSignedData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer content;
    EXPECT_EQ(UnwrapSignedData(c.der, &content), c.want);
    EXPECT_EQ(content.View(), c.want_content);
  }
}

// The decision rests on the first few bytes: the outer tag, its length and the content type. The
// case with a one-byte length announces 0x40 = 64 bytes but supplies 11, and is still accepted.
TEST(InnerContentTest, LooksLikeSignedData) {
  const std::string der = SignedData("Content-Type: text/plain\n\nsigned text\n");
  const std::string streamed = SignedData("streamed text\n", true);
  // The same ContentInfo with the type of enveloped data (1.2.840.113549.1.7.3).
  std::string enveloped = der;
  // The outer header takes 4 bytes here (30 82 and a two-byte length), followed by 06 09 and the
  // nine bytes of the type. The last of these is at 4 + 10 = 14; changing it from 02 to 03 turns
  // signed data into enveloped data.
  enveloped[4 + 10] = 0x03;
  struct Case {
    const char* name;
    std::string data;
    bool want;
  };
  // Cutting at 14 bytes drops just the final byte of the type. The case with five length bytes
  // appends the complete type, der.substr(4, 11), so the form of the length is all that can make
  // it fail.
  const Case cases[] = {
      {"DER signed data", der, true},
      {"streamed signed data (BER)", streamed, true},
      {"length in one byte", std::string("\x30\x40\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02"),
       true},
      {"enveloped data", enveloped, false},
      {"cut inside the type", der.substr(0, 14), false},
      {"length in five bytes", std::string("\x30\x85\0\0\0\0\1", 7) + der.substr(4, 11), false},
      {"a zip", "PK\x03\x04 not signed data at all", false},
      {"text", "Content-Type: text/plain\n\nx", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LooksLikeSignedData(c.data), c.want);
  }
}

// Reading is all or nothing: the cut stream still holds a complete first attachment, yet none may
// be reported when the whole does not read through.
TEST(InnerContentTest, ReadTnefAttachments) {
  struct Case {
    const char* name;
    std::string data;
    bool want_whole;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const std::string two = Tnef({{"a.txt", "hello"}, {"b.bin", std::string("\0\1\2", 3)}});
  std::string huge = Tnef({{"a.txt", "hello"}});
  // The last attribute's length says 2 GB.
  huge.replace(huge.size() - 2 - 5 - 4, 4, std::string("\0\0\0\x80", 4));
  const Case cases[] = {
      {"two attachments", two, true, {{"a.txt", "hello"}, {"b.bin", std::string("\0\1\2", 3)}}},
      {"no attachments", Tnef({}), true, {}},
      {"cut short", two.substr(0, two.size() - 3), false, {}},
      {"length past the end", huge, false, {}},
      {"not TNEF", "MZ not tnef at all", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> got;
    const bool whole = ReadTnefAttachments(c.data, [&got](std::string_view n, std::string_view b) {
      // The views are copied into strings, so the comparison after the call does not depend on how
      // long they stay valid.
      got.emplace_back(std::string(n), std::string(b));
      return true;
    });
    EXPECT_EQ(whole, c.want_whole);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
