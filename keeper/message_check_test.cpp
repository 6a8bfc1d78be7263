#include "keeper/message_check.h"

#include <gtest/gtest.h>

#include <string>

#include "keeper/mime_codecs.h"

namespace {

const std::string kMarker = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$ a file the check calls infected";

// Infected (class 4) when the unit begins with the marker, else clean.
int MarkerCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer*, const FilterSettings&) {
  if (!data.View().starts_with(kMarker)) return 0;
  (void)AppendView(answer, "unit\tinfected: Marker\n");
  return 4;
}

std::string B64(std::string_view data) {
  TextBuffer in, out;
  (void)AppendView(&in, data);
  (void)Base64Encode(in, &out);
  return std::string(out.View());
}

std::string Uuencoded(std::string_view data) {
  std::string out = "begin 644 fwd.eml\n";
  for (std::size_t i = 0; i < data.size(); i += 45) {
    const std::string_view line = data.substr(i, 45);
    out += static_cast<char>(32 + line.size());
    for (std::size_t j = 0; j < line.size(); j += 3) {
      unsigned group = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        group = (group << 8) | (j + k < line.size() ? static_cast<unsigned char>(line[j + k]) : 0);
      }
      for (int k = 3; k >= 0; --k) {
        const unsigned c = (group >> (6 * k)) & 63;
        out += static_cast<char>(c == 0 ? '`' : 32 + c);
      }
    }
    out += '\n';
  }
  return out + "`\nend\n";
}

ScanOutcome Scan(const std::string& text, const FilterSettings& settings) {
  TextBuffer received;
  EXPECT_TRUE(AppendView(&received, text));
  MimeReading reading;
  (void)ReadMimeLeaves(text, LimitsOf(settings), &reading);
  MimeMessage message;
  ParseMessage(text, &message, static_cast<std::size_t>(settings.max_parts) + 1,
               MaxHeadersOf(settings), true);
  return ScanParts(&message, received, reading, settings, MarkerCheck);
}

TEST(MessageCheckTest, TheSweepBesideTheStructuredReadings) {
  const std::string head = "From: a@example.org\nContent-Type: multipart/mixed; boundary=\"b\"\n\n";
  const std::string text_part = "--b\nContent-Type: text/plain\n\nhello\n";
  const std::string attachment =
      "--b\nContent-Type: application/octet-stream; name=\"v.com\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      B64(kMarker);
  const std::string inner = "Subject: inner\nContent-Type: multipart/mixed; boundary=\"i\"\n\n" +
                            attachment.substr(3).insert(0, "--i") + "--i--\n";
  std::string binary;
  for (int i = 0; i < 2048; ++i) binary += static_cast<char>(i % 256);
  const std::string block =
      "\nContent-Type: application/octet-stream; name=\"v.com\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      B64(kMarker);
  const std::string binary_part =
      "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
  // Runs of two lines each, more than the parts and the size allow.
  std::string many_runs;
  for (int i = 0; i < 12; ++i) {
    many_runs += B64("a harmless piece of some length, long enough for two lines of base64, "
                     "number " +
                     std::to_string(i)) +
                 "-\n";
  }
  // A list of commit ids: lines of base64 alone, very many for the parts allowed.
  std::string commits;
  for (int i = 0; i < 3000; ++i) {
    char id[41];
    std::snprintf(id, sizeof id, "%08x%08x%08x%08x%08x", i, i * 7, i * 13, i * 31, i * 97);
    commits += std::string(id) + "\n    Fix number " + std::to_string(i) + "\n";
  }
  // Distinct uuencoded files, more than the parts and the size allow.
  std::string many_files;
  for (int i = 0; i < 12; ++i) many_files += Uuencoded("file number " + std::to_string(i));
  struct Case {
    const char* name;
    std::string text;
    int removeinfectedpart = 0;
    int max_parts = 2500;
    int want_result = kMessageOk;
    bool want_left = false;
    std::string want_answer = "";
    std::string want_unchecked = "";
  };
  const Case cases[] = {
      {.name = "clean mail", .text = head + text_part + "--b--\n"},
      {.name = "an infected attachment, left in",
       .text = head + text_part + attachment + "--b--\n",
       .want_result = kMessageInfected,
       .want_left = true,
       .want_answer = "v.com\tinfected: Marker"},
      // The sweep finds the same bytes again and adds nothing: the part alone is removed.
      {.name = "an infected attachment, removed",
       .text = head + text_part + attachment + "--b--\n",
       .removeinfectedpart = 1,
       .want_result = kMessageInfected,
       .want_answer = "v.com\tinfected: Marker"},
      // What is opened inside a message sent encoded is not swept as well: one line for it.
      {.name = "an infected file in a forwarded message sent base64",
       .text = head + text_part + "--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: " +
               "base64\n\n" + B64(inner) + "--b--\n",
       .want_result = kMessageInfected,
       .want_left = true,
       .want_answer = " \tinfected: Marker"},
      {.name = "base64 in a text part, found by the sweep alone",
       .text = head + "--b\nContent-Type: text/plain\n\nsee:\n" + B64(kMarker) + "--b--\n",
       .removeinfectedpart = 1,
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: Marker"},
      {.name = "base64 in the preamble, found by the sweep alone",
       .text = head + B64(kMarker) + text_part + "--b--\n",
       .removeinfectedpart = 1,
       .want_result = kMessageInfected,
       .want_left = true,
       .want_answer = " \tinfected: Marker"},
      // Binary bytes are searched for header blocks alone, which a reader opens there too.
      {.name = "a header block and base64 after binary bytes in a base64 part",
       .text = head + text_part + binary_part + B64(binary + block) + "--b--\n",
       .removeinfectedpart = 1,
       .want_result = kMessageInfected,
       .want_answer = " \tinfected: Marker"},
      {.name = "more pieces than parts allowed",
       .text = "Content-Type: text/plain\n\n" + many_runs,
       .max_parts = 10,
       .want_result = kMessageInfected,
       .want_left = true,
       .want_answer = " \tcould not be checked: too many parts",
       .want_unchecked = "too many parts"},
      {.name = "uuencoded files counted as pieces",
       .text = "Content-Type: text/plain\n\n" + many_files,
       .max_parts = 10,
       .want_result = kMessageInfected,
       .want_left = true,
       .want_answer = " \tcould not be checked: too many parts",
       .want_unchecked = "too many parts"},
      {.name = "short lines of base64 alone, very many, in plain text",
       .text = "Content-Type: text/plain\n\n" + commits,
       .max_parts = 10},
      {.name = "a uuencoded message with an attachment is opened",
       .text = "Content-Type: text/plain\n\nForwarded:\n" + Uuencoded(inner) + "bye\n",
       .want_result = kMessageInfected,
       .want_left = true,
       .want_answer = " \tinfected: Marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings settings;
    settings.removeinfectedpart = c.removeinfectedpart;
    settings.max_parts = c.max_parts;
    const ScanOutcome got = Scan(c.text, settings);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.result, c.want_result);
    EXPECT_EQ(got.infected_left, c.want_left);
    EXPECT_EQ(got.answer, c.want_answer);
    EXPECT_EQ(got.unchecked, c.want_unchecked);
  }
}

}  // namespace
