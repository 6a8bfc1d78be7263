#include "keeper/message_check.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <set>

#include "keeper/check_class.h"
#include "keeper/encoded_sweep.h"
#include "keeper/inner_content.h"
#include "keeper/lenient_readings.h"
#include "keeper/part_check.h"
#include "keeper/unit_digest.h"
#include "support/text_helpers.h"

namespace {

using Digest = UnitDigest;

// A buffer with no room yet: most units and verdicts never get bytes in it, and a message may
// make very many of them.
TextBuffer EmptyBuffer() {
  TextBuffer buffer;
  buffer.Free();
  return buffer;
}

constexpr std::size_t kWholeMessage = static_cast<std::size_t>(-1);

// The service's report word for an object it could not open for its password.
constexpr std::string_view kPasswordProtected = "password protected.";
// The class the service gives a request with something it could not scan whole.
constexpr int kClassNotWhole = 1;

// True when all that the service could not scan whole in `answer` were password-protected
// members: encrypted content, delivered with its note as an encrypted part is.
bool OnlyPasswordsNotWhole(std::string_view answer) {
  constexpr std::string_view kNotWhole = "not scanned whole: ";
  constexpr std::string_view kPasswordNotWhole = "not scanned whole: password protected.";
  for (std::string_view failure : {"I/O error.", "read access denied.", "disk out of space."}) {
    if (answer.find(failure) != std::string_view::npos) return false;
  }
  std::size_t not_whole = 0;
  std::size_t passwords = 0;
  for (std::size_t at = answer.find(kNotWhole); at != std::string_view::npos;
       at = answer.find(kNotWhole, at + 1)) {
    ++not_whole;
    if (answer.substr(at, kPasswordNotWhole.size()) == kPasswordNotWhole) ++passwords;
  }
  return not_whole == passwords;
}

// Whose verdict a unit's is.
struct Owner {
  // kSwept: found by the sweep alone; its verdict counts only where nothing else condemned the
  // part already.
  enum Kind { kFlatPart, kInside, kExtra, kSwept } kind;
  std::size_t part;  // the flat part, or kWholeMessage
};

// The units found without structure (by the sweep, uuencoded files anywhere) that a mail may
// hold: `maxparts`, and one more for each so many of its bytes. Plain text holding many
// base64-looking words (a list of commit ids) is checked whole; a mail of more units than its
// size allows is "too many parts", its work bounded by its bytes.
constexpr std::size_t kBytesPerFoundUnit = 8192;

// How many bytes and units wait before they are sent for checking together.
constexpr std::size_t kBatchBytes = 4u << 20;
constexpr std::size_t kBatchUnits = 1000;

class MessageCheck {
 public:
  MessageCheck(MimeMessage* message, const FilterSettings& s, UnitCheck check, BatchCheck batch,
               std::size_t found_budget, int parts_read)
      : inner_(LimitsOf(s), parts_read),
        found_budget_(found_budget),
        message_(message),
        s_(s),
        check_(std::move(check)),
        batch_(std::move(batch)),
        remove_(message->parts.size(), false),
        condemned_(message->parts.size(), false),
        bad_(message->parts.size(), false) {}

  // Queues `data` for checking on behalf of `owner` (the data is taken).
  void Queue(TextBuffer data, Owner owner) { Queue(std::move(data), nullptr, owner); }
  // Queues the bytes of `source` (not copied: it must stay until the check is done).
  void QueueView(const TextBuffer& source, Owner owner) { Queue(TextBuffer(), &source, owner); }

  // Queues a unit: its own `data`, or `source` when given. A unit whose bytes were checked
  // already gets that verdict; one equal to a waiting unit joins it.
  void Queue(TextBuffer data, const TextBuffer* source, Owner owner) {
    if (outcome_.failed || over_budget_) return;
    if (source != nullptr) data.Free();
    const TextBuffer& bytes = source != nullptr ? *source : data;
    const Digest digest = DigestOfUnit(bytes.View());
    if (const auto known = known_.find(digest); known != known_.end()) {
      // Already checked: the same verdict, unless it is this same part's own cure.
      if (!(owner.kind == Owner::kInside && known->second.part == owner.part)) {
        Apply(known->second.result, known->second.answer, known->second.cured, owner);
      }
      return;
    }
    if (const auto waiting = pending_index_.find(digest); waiting != pending_index_.end()) {
      std::vector<Owner>& owners = owners_[waiting->second];
      const bool same_part = owner.kind == Owner::kInside &&
                             std::any_of(owners.begin(), owners.end(),
                                         [&owner](const Owner& o) { return o.part == owner.part; });
      if (!same_part) owners.push_back(owner);
      return;
    }
    pending_bytes_ += static_cast<std::size_t>(bytes.Length());
    pending_index_.emplace(digest, units_.size());
    CheckUnit unit;
    unit.answer.Free();
    unit.cured.Free();
    unit.data = std::move(data);
    unit.source = source;
    unit.digest = digest;
    units_.push_back(std::move(unit));
    owners_.push_back({owner});
    if (pending_bytes_ >= kBatchBytes || units_.size() >= kBatchUnits) Flush();
  }

  // Queues a unit the sweep found, unless the same bytes were checked or wait already: a verdict
  // on them is then given for the part that holds them, and the sweep adds nothing. The units
  // of the sweep are counted against the budget of units found without structure; false once it
  // is passed (the message could not be checked whole, and the sweep stops). What a unit holds is
  // opened like a part's (a message, signed data, TNEF), within the mail's limits.
  bool QueueSwept(TextBuffer data, Owner owner) {
    if (outcome_.failed) return false;
    if (Seen(data)) return true;
    if (!CountFound()) return false;
    inner_.SetOwner(owner.part);
    // What the sweep decodes is read without structure and may run on past what it holds (a
    // body up to the end of a part): a container in it that cannot be read whole is checked as
    // its bytes, as everything the sweep finds, and what could be read of it too.
    (void)inner_.Open(std::move(data), LeafKind::kPlain, 1,
                      [this, owner](TextBuffer unit) { Queue(std::move(unit), nullptr, owner); });
    return true;
  }

  // True when the same bytes were checked already or wait to be.
  bool Seen(const TextBuffer& data) const {
    const Digest digest = DigestOfUnit(data.View());
    return known_.count(digest) != 0 || pending_index_.count(digest) != 0;
  }

  InnerContent& inner() { return inner_; }

  // Counts one more unit found without structure (by the sweep, or a uuencoded file anywhere)
  // against the budget the mail's size gives; false once it is passed (the message could not be
  // checked whole, and the search stops).
  bool CountFound() {
    if (outcome_.failed || over_budget_) return false;
    if (++found_ > found_budget_) {
      // The message cannot be checked whole: nothing more is checked, what waits is dropped.
      over_budget_ = true;
      units_.clear();
      owners_.clear();
      pending_index_.clear();
      pending_bytes_ = 0;
      Unchecked(kWholeMessage, "too many parts");
      return false;
    }
    return true;
  }

  // Whose verdict a unit from `text[begin, end)` is: the flat part that holds all of it, else
  // the whole message.
  Owner SweptOwner(std::size_t begin, std::size_t end) const {
    const std::size_t part = PartAt(begin);
    if (end > begin && PartAt(end - 1) != part) return {Owner::kSwept, kWholeMessage};
    return {Owner::kSwept, part};
  }

  // Checks what waits and acts on each verdict.
  void Flush() {
    if (units_.empty() || outcome_.failed) return;
    const bool complete = CheckUnits(&units_, s_, check_, batch_);
    for (std::size_t i = 0; i < units_.size() && !outcome_.failed; ++i) {
      CheckUnit& unit = units_[i];
      ++outcome_.units;
      const bool password = unit.answer.View().find(kPasswordProtected) != std::string_view::npos;
      if (password && unit.result == kClassNotWhole && OnlyPasswordsNotWhole(unit.answer.View())) {
        unit.result = 0;
      }
      if (!complete && !IsFinalCheckClass(unit.result) && unit.result != kCheckNotScanned) {
        outcome_.failed = true;
        break;
      }
      // An archive the service could not open for its password holds what nobody checked.
      if (password) {
        for (const Owner& owner : owners_[i]) NoteEncrypted(owner.part, "password protected");
      }
      Known& known = known_[unit.digest];
      known.result = unit.result;
      // A clean verdict's answer is never shown.
      if (VerdictOfClass(unit.result) != ClassVerdict::kClean)
        known.answer = std::string(unit.answer.Text());
      known.part = owners_[i].front().part;
      if (VerdictOfClass(unit.result) == ClassVerdict::kCured) known.cured = unit.cured;
      for (const Owner& owner : owners_[i]) Apply(unit.result, known.answer, unit.cured, owner);
    }
    units_.clear();
    owners_.clear();
    pending_index_.clear();
    pending_bytes_ = 0;
  }

  // What could not be checked counts as infected, with the reason in the answer.
  void Unchecked(std::size_t part, const std::string& why) {
    Condemn(part, "");
    outcome_.answer += Prefix(part) + "\tcould not be checked: " + why + "\n";
    if (outcome_.unchecked.find(why) == std::string::npos) {
      if (!outcome_.unchecked.empty()) outcome_.unchecked += ", ";
      outcome_.unchecked += why;
    }
  }

  // Encrypted content in `part`: delivered as it is, and logged as not checked.
  void NoteEncrypted(std::size_t part, std::string_view what) {
    std::string label;
    if (part == kWholeMessage || part >= message_->parts.size()) {
      label = "message";
    } else if (message_->parts[part].has_name) {
      label = message_->parts[part].name;
    } else {
      label = "part " + std::to_string(part + 1);
    }
    label += " (" + std::string(what) + ")";
    if (outcome_.encrypted.find(label) != std::string::npos) return;
    if (!outcome_.encrypted.empty()) outcome_.encrypted += ", ";
    outcome_.encrypted += label;
  }

  // The flat part that holds `offset` of the received text.
  std::size_t PartAt(std::size_t offset) const {
    if (message_->epilogue.Length() > 0 && offset >= message_->epilogue_offset)
      return kWholeMessage;
    const auto after =
        std::upper_bound(message_->parts.begin(), message_->parts.end(), offset,
                         [](std::size_t at, const MimePart& part) { return at < part.offset; });
    if (after == message_->parts.begin()) return kWholeMessage;
    return static_cast<std::size_t>(after - message_->parts.begin()) - 1;
  }

  // Drops the removed parts; returns the outcome.
  ScanOutcome Finish() {
    Flush();
    // What the sweep alone found counts last, for the parts nothing else condemned, whichever
    // units were checked first.
    for (const SweptVerdict& swept : swept_bad_) {
      if (outcome_.failed) break;
      if (!AlreadyBad(swept.part)) Condemn(swept.part, swept.answer);
    }
    if (!outcome_.failed) {
      std::size_t index = 0;
      RemoveMimeParts(message_, [this, &index](MimePart&) {
        const std::size_t i = index++;
        return remove_[i];
      });
    }
    if (!outcome_.answer.empty() && outcome_.answer.back() == '\n') outcome_.answer.pop_back();
    return outcome_;
  }

 private:
  // A verdict that is not clean on a unit the sweep alone found.
  struct SweptVerdict {
    std::size_t part;
    std::string answer;
  };

  struct Known {
    int result = 0;
    std::string answer;
    TextBuffer cured = EmptyBuffer();
    std::size_t part = kWholeMessage;  // the flat part the unit was first checked for
  };

  std::string Prefix(std::size_t part) const {
    if (part == kWholeMessage || part >= message_->parts.size()) return " ";
    const MimePart& p = message_->parts[part];
    return p.has_name ? p.name : " ";
  }

  bool IsMessageHead(std::size_t part) const {
    return part == 0 && message_->has_boundary && message_->parts.size() > 1;
  }

  // An infection inside a part: the part cannot be cured in place and counts as infected; inside
  // the message's own head, or outside every part, the whole message does.
  void Condemn(std::size_t part, std::string_view answer) {
    outcome_.result = kMessageInfected;
    if (!answer.empty()) outcome_.answer += FormatAnswerLines(answer, Prefix(part));
    if (part == kWholeMessage || part >= message_->parts.size() || IsMessageHead(part)) {
      outcome_.infected_left = true;
      return;
    }
    if (condemned_[part]) return;
    condemned_[part] = true;
    if (s_.desinfect && s_.removeinfectedpart) {
      remove_[part] = true;
    } else {
      outcome_.infected_left = true;
    }
  }

  // True when `part` (or the whole message) has had a verdict that is not clean.
  bool AlreadyBad(std::size_t part) const {
    if (part >= message_->parts.size()) return outcome_.infected_left;
    return condemned_[part] || bad_[part];
  }

  void Apply(int result, std::string_view answer, const TextBuffer& cured, const Owner& owner) {
    if (result == kCheckNotScanned) {
      Unchecked(owner.part, "not scanned by the service");
      return;
    }
    const ClassVerdict verdict = VerdictOfClass(result);
    if (verdict == ClassVerdict::kNone) {
      outcome_.failed = true;
      return;
    }
    const bool bad = verdict != ClassVerdict::kClean;
    switch (owner.kind) {
      case Owner::kInside:
        if (bad) Condemn(owner.part, answer);
        return;
      case Owner::kExtra:
        if (bad) Condemn(kWholeMessage, answer);
        return;
      case Owner::kSwept:
        if (bad) swept_bad_.push_back({owner.part, std::string(answer)});
        return;
      case Owner::kFlatPart:
        break;
    }
    MimePart& part = message_->parts[owner.part];
    if (bad) bad_[owner.part] = true;
    if (verdict == ClassVerdict::kInfected) {
      outcome_.result = kMessageInfected;
      outcome_.answer += FormatAnswerLines(answer, Prefix(owner.part));
      if (s_.desinfect && s_.removeinfectedpart) {
        remove_[owner.part] = true;
      } else {
        outcome_.infected_left = true;
      }
    } else if (verdict == ClassVerdict::kCured) {
      if (s_.desinfect) {
        EncodePart(&part, cured);
        if (outcome_.result != kMessageInfected) outcome_.result = kMessageDesinfected;
      } else {
        // Curable but not cured: the part is as infected as one without a cure.
        outcome_.infected_left = true;
        outcome_.result = kMessageInfected;
      }
      outcome_.answer += FormatAnswerLines(answer, Prefix(owner.part));
    }
  }

  InnerContent inner_;
  const std::size_t found_budget_;
  MimeMessage* message_;
  const FilterSettings& s_;
  UnitCheck check_;
  BatchCheck batch_;
  ScanOutcome outcome_;
  std::vector<bool> remove_;
  std::vector<bool> condemned_;
  std::vector<bool> bad_;  // flat parts with a verdict of their own that is not clean
  std::map<Digest, Known> known_;
  std::map<Digest, std::size_t> pending_index_;
  std::vector<CheckUnit> units_;
  std::vector<std::vector<Owner>> owners_;
  std::size_t pending_bytes_ = 0;
  std::size_t found_ = 0;  // units found without structure
  bool over_budget_ = false;
  std::vector<SweptVerdict> swept_bad_;
};

void QueueUuencoded(std::string_view data, std::size_t part, int depth, MessageCheck* run);

// Queues `data`, found inside flat part `part` at `depth`, and what a reader opens in it (a
// message, signed data, TNEF, uuencoded files), each on behalf of `part`. What cannot be opened
// whole makes the part not checked when `exact` (a file as uudecoding gives it); a reading that
// guesses (a lenient decoder's, or another transfer encoding's) is checked as its bytes then,
// and what could be read of it too.
void QueueOpened(TextBuffer data, std::size_t part, int depth, MessageCheck* run,
                 bool exact = false) {
  run->inner().SetOwner(part);
  const std::string why = run->inner().Open(std::move(data), LeafKind::kPlain, depth,
                                            [run, part, depth](TextBuffer unit) {
                                              QueueUuencoded(unit.View(), part, depth + 1, run);
                                              run->Queue(std::move(unit), {Owner::kInside, part});
                                            });
  if (exact && !why.empty()) run->Unchecked(part, why);
}

// Queues every uuencoded file that `data` holds, on behalf of `part`, opened like a part: each
// file not seen before counts against the budget of what is found without structure.
void QueueUuencoded(std::string_view data, std::size_t part, int depth, MessageCheck* run) {
  ForEachUuencodedBlock(data, [run, part, depth](const TextBuffer& file) {
    if (!run->Seen(file) && !run->CountFound()) return false;
    TextBuffer copy = file;
    QueueOpened(std::move(copy), part, depth, run, /*exact=*/true);
    return true;
  });
}

bool IsHeader(const MimeHeader& header, const char* name) {
  return strcasecmp(header.name.c_str(), name) == 0;
}

// Queues the lenient readings of `raw` in transfer encoding `encoding`, on behalf of `part`.
void QueueLenientReadings(std::string_view raw, std::string_view encoding, std::size_t part,
                          int depth, MessageCheck* run) {
  const bool ok = ForEachLenientReading(raw, encoding, [run, part, depth](TextBuffer data) {
    QueueOpened(std::move(data), part, depth, run);
  });
  if (!ok) run->Unchecked(part, "too large");
}

// Readers differ in which of two transfer encodings they take and in how they read a name
// ("base64 (x)", "\"base64\"", an encoded word): the body of flat part `i` decoded by each, and
// read as lenient decoders read it.
void QueueOtherReadings(const MimePart& part, std::size_t i, MessageCheck* run) {
  const std::string used = PartEncoding(part);
  std::vector<std::string> tried = {used};
  for (const MimeHeader& header : part.headers) {
    if (!IsHeader(header, "Content-Transfer-Encoding")) continue;
    const std::string_view named = header.value.View();
    for (const std::string& name : {EncodingName(named), ReaderEncodingName(named)}) {
      if (std::find(tried.begin(), tried.end(), name) != tried.end()) continue;
      tried.push_back(name);
      TextBuffer other;
      DecodeBody(part.Body(), name, &other);
      QueueOpened(std::move(other), i, 1, run);
    }
  }
  for (const std::string& name : tried) QueueLenientReadings(part.Body(), name, i, 1, run);
}

// True when `data` may be text a reader reads further (a decoded text part holding a header
// block and base64, say): its first kilobyte has no NUL and few other control bytes.
bool LooksLikeText(std::string_view data) {
  const std::size_t n = std::min<std::size_t>(data.size(), 1024);
  std::size_t control = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0) return false;
    if (c < 8 || (c > 13 && c < 32)) ++control;
  }
  return control * 20 <= n;
}

// Sweeps the decoded text `data` of `part` as the received text is swept: encoded content
// inside a decoded text is as good as anywhere else to some readers. A message (`message`, or
// text that reads as one) is left to the reading of what it holds, which opens its parts.
// Decoded bytes that are not text are only searched for header blocks naming a transfer
// encoding, which a reader opens even there: that costs one quick look at most binary parts.
void SweepDecoded(std::string_view data, bool message, std::size_t part, MessageCheck* run) {
  if (message) return;
  const SweptUnit queue = [run, part](TextBuffer unit, std::size_t, std::size_t) {
    return run->QueueSwept(std::move(unit), {Owner::kSwept, part});
  };
  bool ok = true;
  if (!LooksLikeText(data)) {
    ok = SweepEncodedBlocks(data, queue);
  } else if (!ReadsAsMessageWithParts(data)) {
    ok = SweepEncodedContent(data, {}, queue);
  }
  if (!ok) run->Unchecked(part, "too large");
}

}  // namespace

bool CheckUnits(std::vector<CheckUnit>* units, const FilterSettings& settings, UnitCheck check,
                const BatchCheck& batch) {
  std::vector<bool> clean(units->size(), false);
  if (batch) batch(*units, &clean);
  for (std::size_t i = 0; i < units->size(); ++i) {
    CheckUnit& unit = (*units)[i];
    unit.result =
        clean[i] ? kResultClean : check(unit.Bytes(), &unit.answer, &unit.cured, settings);
    if (!IsFinalCheckClass(unit.result) && unit.result != kCheckNotScanned) return false;
  }
  return true;
}

ReadingLimits LimitsOf(const FilterSettings& settings) {
  return {.max_depth = settings.max_depth, .max_parts = settings.max_parts};
}

std::size_t MaxHeadersOf(const FilterSettings& settings) {
  // A message's own fields (a long Received chain among them) and a few for each part.
  return 1000 + static_cast<std::size_t>(settings.max_parts) * 8;
}

std::size_t FoundBudgetOf(const FilterSettings& settings, std::size_t bytes) {
  return static_cast<std::size_t>(std::max(settings.max_parts, 0)) + bytes / kBytesPerFoundUnit;
}

ScanOutcome ScanParts(MimeMessage* message, const TextBuffer& received, const MimeReading& reading,
                      const FilterSettings& s, UnitCheck check, const BatchCheck& batch) {
  MessageCheck run(message, s, std::move(check), batch,
                   FoundBudgetOf(s, static_cast<std::size_t>(received.Length())), reading.parts);
  std::set<std::size_t> fragments;  // the flat parts that hold message fragments
  bool bad_bytes = false;
  if (!reading.reason.empty()) run.Unchecked(kWholeMessage, reading.reason);
  if (message->too_many_parts) run.Unchecked(kWholeMessage, "too many parts");
  if (message->too_many_headers) run.Unchecked(kWholeMessage, "too many headers");
  for (std::size_t i = 0; i < message->parts.size(); ++i) {
    const MimePart& part = message->parts[i];
    const std::string used = PartEncoding(part);
    if (used == "base64" || used == "quoted-printable") {
      TextBuffer data;
      DecodePart(part, &data, &bad_bytes);
      QueueUuencoded(data.View(), i, 1, &run);
      SweepDecoded(data.View(),
                   StartsWithNoCase(part.content_type, "message/") ||
                       (part.has_name && KindOfName(part.name) == LeafKind::kMessage),
                   i, &run);
      run.Queue(std::move(data), {Owner::kFlatPart, i});
    } else if (part.body_in_text) {
      // Its decoded bytes are its body, which stays in the received text: the check gets a
      // copy of its own, gone once it is checked.
      QueueUuencoded(part.Body(), i, 1, &run);
      TextBuffer data = EmptyBuffer();
      if (!AppendView(&data, part.Body())) {
        run.Unchecked(i, "too large");
      } else {
        run.Queue(std::move(data), {Owner::kFlatPart, i});
      }
    } else {
      // Its decoded bytes are its body: checked where they are, not copied.
      QueueUuencoded(part.body.View(), i, 1, &run);
      run.QueueView(part.body, {Owner::kFlatPart, i});
    }
    QueueOtherReadings(part, i, &run);
    if (part.content_type == "message/partial") fragments.insert(i);
  }
  // A fragment cannot be checked until it is joined with the others (each part said once).
  for (const MimeNote& fragment : reading.fragments) fragments.insert(run.PartAt(fragment.offset));
  for (const std::size_t part : fragments) run.Unchecked(part, "message fragment");
  for (const MimeNote& encrypted : reading.encrypted) {
    run.NoteEncrypted(run.PartAt(encrypted.offset), encrypted.what);
  }
  // Messages, signed data and TNEF that leaves hold are opened in turn, within the limits of
  // the whole mail.
  InnerContent& inner = run.inner();
  for (const MimeLeaf& leaf : reading.leaves) {
    const std::size_t part = run.PartAt(leaf.begin);
    TextBuffer data;
    if (!DecodeLeaf(received.View(), leaf, &data)) {
      run.Unchecked(part, "too large");
      continue;
    }
    if (leaf.encoding == LeafEncoding::kBase64 || leaf.encoding == LeafEncoding::kQuotedPrintable) {
      SweepDecoded(data.View(), leaf.kind == LeafKind::kMessage, part, &run);
    }
    // The leaf's own bytes are checked as well: Open hands them back as a unit.
    inner.SetOwner(part);
    const std::string why =
        inner.Open(std::move(data), leaf.kind, leaf.depth, [&run, part, &leaf](TextBuffer unit) {
          QueueUuencoded(unit.View(), part, leaf.depth + 1, &run);
          run.Queue(std::move(unit), {Owner::kInside, part});
        });
    if (!why.empty()) run.Unchecked(part, why);
    const std::string_view text = received.View();
    if (leaf.begin < text.size()) {
      QueueLenientReadings(text.substr(leaf.begin, std::min(leaf.end, text.size()) - leaf.begin),
                           LeafEncodingName(leaf.encoding), part, leaf.depth, &run);
    }
  }
  if (message->epilogue.Length() > 0) {
    run.QueueView(message->epilogue, {Owner::kExtra, kWholeMessage});
  }
  if (message->odd || bad_bytes) run.QueueView(received, {Owner::kExtra, kWholeMessage});
  // Last, what a reading without structure finds: what the readings above checked is not read
  // again, and units equal to theirs add nothing.
  if (!SweepEncodedContent(received.View(), KnownSweptRanges(received.View(), reading),
                           [&run](TextBuffer data, std::size_t begin, std::size_t end) {
                             return run.QueueSwept(std::move(data), run.SweptOwner(begin, end));
                           })) {
    run.Unchecked(kWholeMessage, "too large");
  }
  return run.Finish();
}

std::string FormatAnswerLines(std::string_view answer, std::string_view prefix) {
  TextBuffer buffer;
  (void)AppendView(&buffer, answer);
  std::string out;
  char line[200];
  std::int32_t position = 0;
  std::size_t cut = std::string::npos;
  while ((position = ReadBufferLine(buffer, position, line, sizeof line)) >= 0) {
    const std::string_view text(line);
    if (cut == std::string::npos) {
      cut = text.find('\t');
      if (cut == std::string_view::npos) cut = text.size();
    }
    out += prefix;
    if (text.size() > cut) out += text.substr(cut);
    out += '\n';
  }
  return out;
}
