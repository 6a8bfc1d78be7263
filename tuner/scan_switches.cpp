#include "tuner/scan_switches.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "scandriver/scan_switch_table.h"
#include "support/location.h"
#include "support/profile_writer.h"
#include "support/text_helpers.h"

namespace {

using LocationFn = void (*)(ScanLocation& location, int value);

void ForAll(Profile& profile, LocationFn fn, int value) {
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) fn(*g, value);
}

void SetLowAction(Profile& profile, int action) {
  ForAll(
      profile,
      [](ScanLocation& g, int v) {
        g.InfectedAction = static_cast<std::uint8_t>((g.InfectedAction & 0xF0) | v);
      },
      action);
}

void SetLinkMode(Profile& profile, int mode) {
  ForAll(
      profile,
      [](ScanLocation& g, int v) {
        g.LinkFlags = static_cast<std::uint8_t>((g.LinkFlags & ~kLinkSymlinksMask) | v);
      },
      mode);
}

// The value after "=" at `at` up to the end of the switch.
std::string ValueAfterEquals(const std::string& sw, std::size_t at) {
  if (at >= sw.size() || sw[at] != '=') return "";
  return sw.substr(at + 1);
}

void ReplaceText(char** field, const std::string& value) {
  char* copy = strdup(value.c_str());
  if (copy == nullptr) return;
  std::free(*field);
  *field = copy;
}

void ExcludeDirs(Profile& profile, const std::string& list) {
  ForAll(
      profile, [](ScanLocation& g, int) { g.ExcludeFiles |= 2; }, 0);
  ScanLocation* first = profile.Groups;
  if (first == nullptr) return;
  RemoveLocationObjects(first, kObjectExcluded);
  std::string item;
  auto flush = [&]() {
    if (item.size() > 1 && item.back() == '/') item.pop_back();
    if (!item.empty() && ProfileObjectNameFits(item.c_str(), kObjectExcluded)) {
      (void)AddObject(first, item.c_str(), kObjectExcluded);
    }
    item.clear();
  };
  for (char c : list) {
    if (std::strchr("; ,{}", c) != nullptr) {
      flush();
    } else {
      item += c;
    }
  }
  flush();
}

void ExcludeMasks(Profile& profile, const std::string& value) {
  std::string masks = !value.empty() && value[0] == '{' ? value.substr(1) : value;
  if (!masks.empty() && masks.back() == '}') masks.pop_back();
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    g->ExcludeFiles |= 1;
    ReplaceText(&g->ExcludeMask, masks);
  }
}

void ReportSwitch(Profile& profile, const std::string& modifiers) {
  profile.ReportFlags = kReportOn;
  for (std::size_t i = 0; i < modifiers.size(); ++i) {
    char c = Upper(modifiers[i]);
    if (c == '+') {
      profile.ExtReport = 1;
    } else if (c == '-') {
      profile.ExtReport = 0;
    } else if (c == 'A') {
      profile.Append = 1;
    } else if (c == 'T') {
      profile.Append = 0;
    } else if (c == '=') {
      std::size_t end = modifiers.find('-', i + 1);
      std::string name =
          modifiers.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      if (!name.empty()) ReplaceText(&profile.ReportFileName, name);
      i = end == std::string::npos ? modifiers.size() : end - 1;
    }
  }
}

void ApplyOne(const std::string& sw, Profile& profile, const ScanSwitchContext& context) {
  if (sw.empty()) return;
  char letter = Upper(sw[0]);
  char second = sw.size() > 1 ? sw[1] : '\0';
  bool minus = second == '-';
  auto all_switch = [&](std::uint8_t ScanLocation::*field, bool on) {
    for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) g->*field = on ? 1 : 0;
  };
  // The editor takes the letters in either case, and "VL" changes nothing here.
  const ScanSwitch* entry = FindScanSwitch(letter);
  if (entry != nullptr && !(letter == 'V' && Upper(second) == 'L')) {
    ApplyScanSwitch(*entry, profile, minus);
    return;
  }
  switch (letter) {
    case '*':
      if (minus) {
        all_switch(&ScanLocation::Files, false);
      } else {
        ForAll(
            profile,
            [](ScanLocation& g, int) {
              g.Files = 1;
              g.FileMask = 2;
            },
            0);
      }
      break;
    case '-':
      if (Upper(second) != 'H') SetLowAction(profile, 2);
      break;
    case 'B':
    case 'P':
      if (minus) all_switch(&ScanLocation::Sectors, true);
      break;
    case 'E':
      SetLowAction(profile, 3);
      break;
    case 'F': {
      std::string name = ValueAfterEquals(sw, 1);
      if (!name.empty() && context.load_profile != nullptr) {
        (void)context.load_profile(name.c_str(), profile, context.loader_context);
      }
      break;
    }
    case 'I':
      if (second >= '0' && second <= '3') {
        SetLowAction(profile, second - '0');
        char third = sw.size() > 2 ? Upper(sw[2]) : '\0';
        if (second == '2' && (third == 'D' || third == 'S')) {
          ForAll(
              profile,
              [](ScanLocation& g, int high) {
                g.InfectedAction = static_cast<std::uint8_t>((g.InfectedAction & 0x0F) | high);
              },
              third == 'D' ? 0x20 : 0x10);
        }
      }
      break;
    case 'L':
      SetLinkMode(profile, Upper(second) == 'L' ? 2 : Upper(second) == 'P' ? 0 : 1);
      break;
    case 'M': {
      char kind = Upper(second);
      bool off = sw.size() > 2 && sw[2] == '-';
      if (kind == 'D') {
        all_switch(&ScanLocation::MailBases, !off);
      } else if (kind == 'P') {
        all_switch(&ScanLocation::MailPlain, !off);
      } else {
        all_switch(&ScanLocation::Memory, false);
      }
      break;
    }
    case 'S':
      if (Upper(second) != 'S') profile.Sound = 0;
      break;
    case 'T': {
      std::string path = ValueAfterEquals(sw, 1);
      if (!path.empty()) ReplaceText(&profile.TempPath, path);
      break;
    }
    case 'W':
      ReportSwitch(profile, sw.substr(1));
      break;
    case 'X': {
      std::string value = ValueAfterEquals(sw, 2);
      if (Upper(second) == 'D' && !value.empty()) ExcludeDirs(profile, value);
      if (Upper(second) == 'F' && !value.empty()) ExcludeMasks(profile, value);
      break;
    }
    case 'Y':
      if (context.assume_yes != nullptr) *context.assume_yes = !minus;
      break;
    default:
      break;
  }
}

}  // namespace

void ApplyScanSwitches(const std::string& switches, Profile& profile,
                       const ScanSwitchContext& context) {
  std::size_t start = 0;
  while (start < switches.size()) {
    std::size_t end = switches.find('|', start);
    if (end == std::string::npos) end = switches.size();
    ApplyOne(switches.substr(start, end - start), profile, context);
    start = end + 1;
  }
}

void ApplyObjectArguments(const std::string& arguments, Profile& profile,
                          const std::string& start_folder, std::string* refused) {
  if (arguments.empty()) return;
  SetSelectedObjectFlags(profile.Groups, 0);
  std::size_t start = 0;
  while (start < arguments.size()) {
    std::size_t end = arguments.find(';', start);
    if (end == std::string::npos) end = arguments.size();
    std::string item = arguments.substr(start, end - start);
    start = end + 1;
    if (item.empty() || profile.Groups == nullptr) continue;
    if (item == "*" || item == "*:" || item == "*:\\") {
      SetObjectFlagsByClass(profile.Groups, 2, kObjectSelected);
      if (profile.ScanRemovable == 1) {
        SetObjectFlagsByClass(profile.Groups, 1, kObjectSelected);
        SetObjectFlagsByClass(profile.Groups, 3, kObjectSelected);
      }
      continue;
    }
    std::string name = item == "." || item == "./" ? start_folder : item;
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    if (!ProfileObjectNameFits(name.c_str(), kObjectSelected)) {
      if (refused != nullptr) *refused += name + "\n";
      continue;
    }
    // The object's mark is set, not added to: an excluded object named again becomes selected.
    bool found = false;
    for (LocationObject* o = profile.Groups->FirstObject; o != nullptr; o = o->Next) {
      if (o->DeviceClass == kDevicePlain && std::strcmp(o->Name, name.c_str()) == 0) {
        o->Flags = kObjectSelected;
        found = true;
      }
    }
    if (!found) (void)AddObject(profile.Groups, name.c_str(), kObjectSelected);
  }
}
