/*
 * Fills a text template with the counters, dates and names of a scan summary and writes the result
 * to a stream. Lines gather in one buffer until a block opens, a block closes or the input ends;
 * the buffer is then substituted and written, once for plain text or once per name for a block.
 * Two kinds of failure are kept apart on the way: a false result stands for memory, an error
 * number for a failed write. Path resolution at the end is separate and works on strings alone,
 * without asking the file system.
 */
#include "tools/slogan/template_render.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The limit is applied to the joined result, so a longer input that ".." steps shorten enough is
// accepted.
constexpr std::size_t kMaxResolvedPath = 4094;

// kText has two uses: no block is open, and, from BlockOpened, the line opens none.
enum class RenderState { kText, kInfected, kSuspicion, kWarning };

// Writes the buffer's text; the errno of a failed write is kept in `*error` (the first one).
void WriteBufferToOutput(const TextBuffer& buffer, std::FILE* out, int* error) {
  const std::string_view text = buffer.Text();
  if (*error != 0 || text.empty()) return;
  // Cleared so that a short write that sets no errno is reported as EIO and not as some older
  // error.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::ferror(out)) {
    *error = errno != 0 ? errno : EIO;
  }
}

// Substitutes in place and leaves an empty buffer for the next stretch of text. A failed write
// still returns true; it shows only in `*error`.
bool RenderTextBlock(TextBuffer* text, const TemplateVariable* variables, std::FILE* out,
                     int* error) {
  if (!SubstituteVariables(text, variables, kSloganDelimiters)) return false;
  WriteBufferToOutput(*text, out, error);
  *text = NewTextBuffer();
  return true;
}

// Works on a copy, because the block with its references is needed again for the next name. The
// list holds only VIRUS and COUNT, so a reference to a summary variable stays as written.
bool RenderNameEntry(const char* name, std::int32_t count, const TextBuffer& block, std::FILE* out,
                     int* error) {
  VariableList entry = NewTextVariable("COUNT", std::to_string(count).c_str(), nullptr);
  entry = NewTextVariable("VIRUS", name, std::move(entry));
  TextBuffer copy = block;
  if (!SubstituteVariables(&copy, entry.get(), kSloganDelimiters)) return false;
  WriteBufferToOutput(copy, out, error);
  return true;
}

// Null only for kText; RenderTemplateStream uses the result unchecked because it asks only while a
// block is open.
const NameCounts* BlockNames(RenderState state, const LogSummary& summary) {
  switch (state) {
    case RenderState::kInfected:
      return &summary.infected_names;
    case RenderState::kSuspicion:
      return &summary.suspicion_names;
    case RenderState::kWarning:
      return &summary.warning_names;
    case RenderState::kText:
      break;
  }
  return nullptr;
}

// Only the first two characters count, so "%S any text" opens a block too. Reading line[1] is
// within the string: after a '%' there is at least the terminator.
RenderState BlockOpened(const char* line) {
  if (line[0] != '%') return RenderState::kText;
  switch (line[1]) {
    case 'I':
      return RenderState::kInfected;
    case 'S':
      return RenderState::kSuspicion;
    case 'W':
      return RenderState::kWarning;
    default:
      return RenderState::kText;
  }
}

}  // namespace

VariableList BuildSummaryVariables(const LogSummary& summary, std::time_t now) {
  char date[64] = "";
  std::tm local{};
  // When the time cannot be converted, `date` stays empty and $NOW gives an empty text.
  if (localtime_r(&now, &local) != nullptr) std::strftime(date, sizeof date, "%d %b %Y", &local);
  const std::pair<const char*, std::int64_t> counters[] = {
      {"REQUEST", summary.REQUEST},     {"INFECTED", summary.INFECTED},
      {"SUSPICION", summary.SUSPICION}, {"DESINFECTED", summary.DESINFECTED},
      {"ARCHIVE", summary.ARCHIVE},     {"CORUPTED", summary.CORUPTED},
      {"DESFAILED", summary.DESFAILED}, {"OK", summary.OK},
      {"PACKED", summary.PACKED},       {"DELETED", summary.DELETED},
      {"WARNING", summary.WARNING},     {"IOERROR", summary.IOERROR},
  };
  // Each new variable goes in front: the last made is the first in list order.
  VariableList list;
  for (const auto& [name, value] : counters) {
    list = NewTextVariable(name, std::to_string(value).c_str(), std::move(list));
  }
  list = NewTextVariable("NOW", date, std::move(list));
  list = NewTextVariable("DATEHI", summary.DATEHI.c_str(), std::move(list));
  list = NewTextVariable("DATELO", summary.DATELO.c_str(), std::move(list));
  list = NewTextVariable("FILES", summary.FILES.c_str(), std::move(list));
  return list;
}

int RenderTemplateStream(std::FILE* in, const LogSummary& summary, std::time_t now,
                         std::FILE* out) {
  const VariableList variables = BuildSummaryVariables(summary, now);
  TextBuffer text = NewTextBuffer();
  RenderState state = RenderState::kText;
  char line[kMaxTemplateLine + 1];
  bool ok = true;
  int error = 0;  // the first failed write
  while (ok && error == 0 && std::fgets(line, sizeof line, in) != nullptr) {
    if (state == RenderState::kText) {
      const RenderState opened = BlockOpened(line);
      if (opened != RenderState::kText) {
        // The text gathered so far is written before the block starts, which keeps the output in
        // template order.
        ok = RenderTextBlock(&text, variables.get(), out, &error);
        state = opened;
        continue;
      }
    } else if (line[0] == '%' && line[1] == '%') {
      // The callback cannot stop the walk, so after a failure `ok` makes it pass over the
      // remaining names.
      BlockNames(state, summary)->ForEach([&](const char* name, std::int32_t count) {
        ok = ok && RenderNameEntry(name, count, text, out, &error);
      });
      // With an empty name list the block's text is dropped here without having been written.
      text = NewTextBuffer();
      state = RenderState::kText;
      continue;
    }
    // Inside a block this also takes lines such as "%I": blocks do not nest.
    ok = AppendText(&text, line);
  }
  ok = ok && RenderTextBlock(&text, variables.get(), out, &error);
  if (!ok) return -1;
  // The stream may still hold text in its buffer, so a full disk, for example, may show only at
  // this flush.
  if (error == 0 && std::fflush(out) != 0) error = errno != 0 ? errno : EIO;
  return error;
}

std::optional<std::string> ResolveRelativePath(const std::string& path,
                                               const std::string& directory) {
  if (path.empty() || directory.empty() || directory.back() != '/') return std::nullopt;
  std::vector<std::string> parts;
  // Applies the steps of one text to `parts`; false when ".." finds nothing left to remove. With
  // "/opt/tez/bin/" and then "../share/t.tm", bin is removed and share and t.tm are added. Doubled
  // and trailing slashes give empty steps, which are skipped.
  auto add_steps = [&parts](const std::string& text) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t slash = text.find('/', pos);
      if (slash == std::string::npos) slash = text.size();
      const std::string step = text.substr(pos, slash - pos);
      pos = slash + 1;
      if (step.empty() || step == ".") continue;
      if (step == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
        continue;
      }
      parts.push_back(step);
    }
    return true;
  };
  // An absolute path starts with no parts, so the directory's steps are not used, though the
  // directory must still have passed the check above.
  if (path[0] != '/' && !add_steps(directory)) return std::nullopt;
  if (!add_steps(path)) return std::nullopt;
  std::string joined;
  for (const std::string& part : parts) joined += "/" + part;
  // No parts left means the root itself, as for ".." against "/opt/".
  if (joined.empty()) joined = "/";
  if (joined.size() > kMaxResolvedPath) return std::nullopt;
  return joined;
}
