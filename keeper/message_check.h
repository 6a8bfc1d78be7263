// The check of one whole message: every part of the flat split (cured or cut as the group says)
// and every leaf a mail reader would open (the second reading), each decoded, uuencoded files in
// them too, and what a sweep without structure decodes. An infected leaf condemns the flat part
// that holds it; what could not be checked whole (a limit reached, a part the service did not
// scan) is never clean.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "keeper/filter_settings.h"
#include "keeper/mime_message.h"
#include "keeper/mime_reading.h"
#include "keeper/unit_digest.h"
#include "textsub/text_buffer.h"

// The results of a whole message.
enum MessageResult : int {
  kMessageOk = 0,
  kMessageDesinfected = 1,
  kMessageInfected = 3,
  kMessageNotChecked = 5,
};

// The outcome of checking every unit of a message.
struct ScanOutcome {
  int result = kMessageOk;
  bool failed = false;         // some unit has no verdict: the message must wait
  bool infected_left = false;  // an infected unit is still in the rebuilt message
  std::string answer;          // the answer lines
  int units = 0;               // how many units were checked
  std::string unchecked;       // why some of the message could not be checked ("" when all was)
  // The parts not checked because they are encrypted, each with what it is ("" when none): they
  // are delivered as any part, and logged.
  std::string encrypted;
};

// The check of one decoded unit (SocketCheck or RemoteCheck): the result class, the answer and,
// for class 5, the cured bytes.
using UnitCheck = std::function<int(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                                    const FilterSettings& settings)>;

// One unit to check and, once checked, its verdict. Its bytes are its own `data`, or, when
// `source` is set, that buffer's (a part body or the received text, not copied).
struct CheckUnit {
  TextBuffer data;
  const TextBuffer* source = nullptr;
  int result = 0;
  TextBuffer answer;
  TextBuffer cured;
  UnitDigest digest{};  // of Bytes(), taken once when the unit is queued
  const TextBuffer& Bytes() const { return source != nullptr ? *source : data; }
};
// A check of many units at once, ahead of their checks one by one (one request to the service
// for all of them): sets `clean[i]` for each unit it shows clean, which is then not checked again;
// it may show none.
using BatchCheck =
    std::function<void(const std::vector<CheckUnit>& units, std::vector<bool>* clean)>;
// Checks every unit of `units` (those `batch` shows clean first, when given), filling each one's
// verdict; false when some unit got no final verdict (the rest may then be left unchecked).
bool CheckUnits(std::vector<CheckUnit>* units, const FilterSettings& settings, UnitCheck check,
                const BatchCheck& batch = nullptr);

// The reading limits a group's settings give.
ReadingLimits LimitsOf(const FilterSettings& settings);
// How many header fields the flat split of a message reads, by a group's settings.
std::size_t MaxHeadersOf(const FilterSettings& settings);

// Checks the parts of `message` (parsed from `received`), curing or removing them as the group
// says, and every leaf of `reading` (the second reading of `received`); when the parser met
// oddities the whole `received` text and the bytes after the closing delimiter too; last, what
// the sweep without structure (encoded_sweep.h) finds in `received` and in decoded text parts,
// its units counted against `max_parts`.
ScanOutcome ScanParts(MimeMessage* message, const TextBuffer& received, const MimeReading& reading,
                      const FilterSettings& settings, UnitCheck check,
                      const BatchCheck& batch = nullptr);
// The answer lines of one part: each line's object name replaced by `prefix`.
std::string FormatAnswerLines(std::string_view answer, std::string_view prefix);
// True for a class that counts as infected (1, 2, 3, 4, 6).
bool IsInfectedClass(int result);
