// The log analyser's output: a summary of the counts rendered through a text template, with
// blocks repeated for each name of the infected, suspicion and warning lists.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "textsub/template_variables.h"
#include "tools/slogan/log_summary.h"

// Longest template line read at once; a longer line is read in pieces of this size.
constexpr std::size_t kMaxTemplateLine = 499;

// The summary variables, in the list order FILES, DATELO, DATEHI, NOW, IOERROR, WARNING, DELETED,
// PACKED, OK, DESFAILED, CORUPTED, ARCHIVE, DESINFECTED, SUSPICION, INFECTED, REQUEST (the order
// decides between names that begin alike); NOW is `now` as "%d %b %Y" in local time.
VariableList BuildSummaryVariables(const LogSummary& summary, std::time_t now);

// Renders the template read from `in` onto `out`: text lines with the summary variables
// substituted; a line beginning with "%I", "%S" or "%W" opens a block for the infected, suspicion
// or warning names, closed by a line beginning with "%%", whose text is written once per name
// (in byte order of the names) with $VIRUS and $COUNT substituted. The block lines themselves are
// not written; an unclosed block is written once as text. Returns 0, -1 when memory ran out, or
// the errno of the first write to `out` that failed (flushing `out` included; nothing more is
// written after it).
[[nodiscard]] int RenderTemplateStream(std::FILE* in, const LogSummary& summary, std::time_t now,
                                       std::FILE* out);

// `path` resolved against `directory` (which must end in '/'): an absolute path from the root, a
// relative one under the directory; "./" steps dropped, "../" steps removing the last component
// ("." and ".." alone count as "./" and "../"). Nothing when either is empty, the directory does
// not end in '/', a step climbs above the start, or the result passes 4094 characters.
std::optional<std::string> ResolveRelativePath(const std::string& path,
                                               const std::string& directory);
