/*
 * Reads the updater's options into an UpdaterState and prepares the command line for showing.
 * Arguments are taken from left to right, so a later option overrides an earlier one, and version
 * or help requests end the reading at once. Addresses may carry a password: MaskedUrl hides it in
 * a copy for the report, while HideAddressPasswords overwrites it in argv itself. The latter must
 * come after the options are read, or the source address would be taken with its stars.
 */
#include "updater/command_line.h"

#include <cstdlib>
#include <cstring>

#include "reporting/messages.h"
#include "support/folders.h"
#include "support/prompts.h"
#include "support/text_helpers.h"
#include "upkeep/console.h"
#include "upkeep/program_report.h"

const char* const kUpdaterUsage =
    "\n"
    "Usage: TezUpdater [options][...]\n"
    "Valid options are:\n"
    "  -ua[k|s]=name install from archive   -ui[k|s]=path install from ftp/http path\n"
    "  -ud[k|s]=path install from directory -o optimize your setfile\n"
    "  -vb[=path/name] get base version     -w[t][a][-][+][=filename] save report\n"
    "  -v get program version                 -wt or -wt+ truncate existing file\n"
    "  -b=path basepath                       -wa or -wa+ appends to existing file\n"
    "  -s=name name of set-file               -w+ or -wa+ extended report\n"
    "  -t=path temp file directory          -ws[-] save report in syslog\n"
    "  -k[b][i] skip some action            -y skip all dialogs\n"
    "   -kb skip keeping of old bases       -h[a] or -? this help\n"
    "   -ki skip ini-file loading           -yu take unsigned, -g take older bases\n"
    "   -ks skip ini-file saving            -lf=s -lr=s -ls=MB download limits\n"
    "For all options '-' inverts the default meaning.\n";

namespace {

void ReadSourceOption(const char* arg, UpdaterState& state) {
  // The shortest useful form has five characters, such as "-ua=x"; shorter ones leave the state
  // unchanged.
  if (std::strlen(arg) <= 4) return;
  switch (arg[2]) {
    case 'd':
      state.action |= kActionFromFolder;
      break;
    case 'a':
      state.action |= kActionFromArchive;
      break;
    case 'i':
      state.action |= kActionFromAddress;
      break;
    default:
      return;
  }
  for (const char* p = arg + 3; *p != '\0'; ++p) {
    if (*p == 'k') {
      state.action |= kActionBundleMode;
    } else if (*p == 's') {
      state.action &= static_cast<std::uint8_t>(~kActionBundleMode);
    } else if (*p == '=' && p[1] != '\0') {
      state.source = p + 1;
      state.has_source = true;
      return;
    }
  }
}

// -vb=path/name: the base path and the set file from one text.
void ReadBaseVersionOption(const char* arg, UpdaterState& state) {
  state.action |= kActionBaseVersion;
  if (std::strlen(arg) <= 4 || arg[3] != '=') return;
  std::string text = arg + 4;
  // One closing slash is dropped, but a lone "/" is kept.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    // Without a slash the text could be either, so "-vb=x" sets both fields to "x".
    state.base_path = text;
    state.set_file = text;
  } else {
    // "/bases/tez.set" splits into "/bases" and "tez.set"; for "/tez.set" the part before the
    // slash is empty, so the root is put in.
    state.base_path = slash == 0 ? "/" : text.substr(0, slash);
    state.set_file = text.substr(slash + 1);
  }
}

// -lf=, -lr=, -ls=: a limit of the downloads (a positive number; anything else is ignored).
void ReadLimitOption(const char* arg, UpdaterState& state) {
  if (std::strlen(arg) <= 4 || arg[3] != '=') return;
  char* end = nullptr;
  const unsigned long value = std::strtoul(arg + 4, &end, 10);
  // The whole text must be a number: "90s" is ignored because of its tail, and "-5" because
  // strtoul wraps it to a huge value. The upper bound also keeps the casts to int below in range.
  if (end == arg + 4 || *end != '\0' || value == 0 || value > 1000000) return;
  if (arg[2] == 'f') state.fetch_file_seconds = static_cast<int>(value);
  if (arg[2] == 'r') state.fetch_run_seconds = static_cast<int>(value);
  // Megabytes have a tighter bound, so "-ls=5000" leaves the former limit in place.
  if (arg[2] == 's' && value <= 4000) state.file_megabytes = value;
}

// A "-x=" option with a text: the text, or null.
const char* ValueOf(const char* arg) {
  return std::strlen(arg) > 3 && arg[2] == '=' ? arg + 3 : nullptr;
}

}  // namespace

// Arguments without a leading "-", a lone "-" and unknown letters are passed over without a
// message. Effects of options before an early return remain in the state.
OptionOutcome ReadUpdaterOptions(int argc, const char* const* argv, UpdaterState& state) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') continue;
    switch (arg[1]) {
      case 'u':
        ReadSourceOption(arg, state);
        break;
      case 'o':
        state.action |= kActionOptimise;
        break;
      case 'g':
        state.allow_older = arg[2] != '-';
        break;
      case 'l':
        ReadLimitOption(arg, state);
        break;
      case 'v':
        if (arg[2] == '\0') return OptionOutcome::kVersion;
        if (arg[2] == 'b') ReadBaseVersionOption(arg, state);
        if (arg[2] == 'l') state.action |= kActionCheckOnly;
        break;
      case 'b':
        if (const char* value = ValueOf(arg)) {
          state.base_path = value;
          // The folder is made while reading, so a failure ends the run before later options are
          // looked at.
          if (CreateFolderPath(value, kCreateFolderNoQuestion) == kFolderFailed) {
            (void)ReportMessage(0,
                                "Error on creating target directory %s. Program will be "
                                "closed.\n",
                                EscapeControlChars(value).c_str());
            return OptionOutcome::kEndRun;
          }
        }
        break;
      case 's':
        if (const char* value = ValueOf(arg)) state.set_file = value;
        break;
      case 't':
        if (const char* value = ValueOf(arg)) state.temp_folder = value;
        break;
      case 'w':
        ApplyReportOption(arg, state.report);
        break;
      case 'k':
        for (const char* p = arg + 2; *p != '\0'; ++p) {
          if (*p == 'b') state.skip |= kSkipKeepBases;
          if (*p == 'i') state.skip |= kSkipIniLoad;
          if (*p == 's') state.skip |= kSkipIniSave;
        }
        break;
      case 'y':
        state.assume_yes = 1;
        // The letters act in order: "-yu-" ends with both settings off, while "-y-u" turns the
        // dialogs back on but still accepts unsigned bases.
        for (const char* p = arg + 2; *p != '\0'; ++p) {
          if (*p == 's') state.assume_yes = 2;
          if (*p == 'u') state.accept_unsigned = true;
          if (*p == '-') {
            state.assume_yes = 0;
            state.accept_unsigned = false;
          }
        }
        SetAssumeYes(state.assume_yes != 0);
        break;
      case 'h':
      case '?':
        state.help = arg[2] == 'a' ? 3 : 1;
        return OptionOutcome::kHelp;
      default:
        break;
    }
  }
  return OptionOutcome::kGoOn;
}

std::string UpdaterCommandLineText(int argc, const char* const* argv) {
  std::string text = "\n\nCommand line: ";
  if (argc <= 1) return text + "None";
  for (int i = 1; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]);
    // An argument that does not fit is left out whole, and shorter ones after it may still be
    // added.
    if (text.size() + length + 2 > 511) continue;
    // A password in an address never reaches the report.
    text += MaskedUrl(argv[i]);
    text += ' ';
  }
  return text;
}

std::string UpdaterVersionLine() {
  return "Vexilor for Linux (Updater) build 135.3, built on " + BuildDateAndTime() + " \n";
}

std::string MaskedUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t host = scheme + 3;
  const std::size_t slash = url.find('/', host);
  // The search runs back from the path's slash, so an "@" inside the password is hidden too and
  // one in the path is not mistaken for the separator.
  const std::size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < host) return url;
  const std::size_t colon = url.find(':', host);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// Changes the process's own arguments, which is what process listings show.
void HideAddressPasswords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    // The part MaskedUrl hides: from the first ":" after the host's start to the last "@" before
    // the path.
    const std::string text = argv[i];
    const std::size_t scheme = text.find("://");
    if (scheme == std::string::npos) continue;
    const std::size_t host = scheme + 3;
    const std::size_t slash = text.find('/', host);
    const std::size_t at = text.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at == std::string::npos || at < host) continue;
    const std::size_t colon = text.find(':', host);
    if (colon == std::string::npos || colon > at) continue;
    for (std::size_t k = colon + 1; k < at; ++k) argv[i][k] = '*';
  }
}
