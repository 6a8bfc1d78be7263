// The connection tester's texts: option values of its command line and targets (host names and
// ftp/http URLs).
#pragma once

#include <optional>
#include <string>

// ParseTarget kinds.
constexpr int kTargetUrl = 0;
constexpr int kTargetHost = 1;
constexpr int kTargetEmpty = -1;

// Longest host name kept.
constexpr std::size_t kMaxHostLength = 1023;

// A port given as a decimal text: 1 to 65535, else nothing.
std::optional<int> ParsePort(const std::string& text);

// The connect timeout of a -t value: 1 to 299 seconds are taken, anything else gives
// `default_seconds`.
int TimeoutFromOption(const std::optional<std::string>& value, int default_seconds);

// True when `text` is empty or holds only blanks, TABs, carriage returns and line feeds.
bool IsEmptyText(const char* text);

// `text` without leading blanks and TABs and without trailing blanks, TABs, carriage returns and
// line feeds; nothing when nothing is left.
std::optional<std::string> TrimTarget(const std::string& text);

// Splits a trimmed target into host and path and its port. "http://host[:port][/path]" (longer
// than the prefix) gives port 80, "ftp://host[:port][/path]" port 21; a port after the host
// replaces it, and a port that is not a number in 1-65535 gives 0 (no usable port). Anything else
// is a plain host (the whole text, never split at ':') with port -1. The host is cut to
// kMaxHostLength characters. Returns kTargetUrl, kTargetHost or kTargetEmpty.
int ParseTarget(const std::string& text, std::string* host, std::string* path, int* port);

// The value of option `option` (two characters, "-u"): the first argument from argv[1] on that
// begins with them gives the rest after a following '=', or an empty value when no '=' follows.
// Nothing when no argument begins with them.
std::optional<std::string> FindOptionValue(int argc, char** argv, const char* option);
