/*
 * Splits two command-line texts into items and applies them in order to a loaded profile, so a
 * later item works on what the earlier ones left. Switch words go through ApplySwitchWord with the
 * editor's own reader, and their effects outside the profile come back through TunerSwitchHost to
 * the caller's context. Object names take no part in that: they set flags on the objects under
 * profile.Groups or add new ones there.
 */
#include "tuner/scan_switches.h"

#include <cstring>
#include <string_view>

#include "scandriver/scan_switch_table.h"
#include "support/location.h"
#include "support/profile_writer.h"

namespace {

// What the editor's switches do outside the profile: "F=" through the caller's loader, "Y" into
// the caller's flag.
class TunerSwitchHost final : public SwitchHost {
 public:
  explicit TunerSwitchHost(const ScanSwitchContext& context) : context_(context) {}

  void SetRun(RunSwitch which, std::uint8_t value) override {
    if (which == RunSwitch::kNoQuestions && context_.assume_yes != nullptr) {
      *context_.assume_yes = value != 0;
    }
  }

  void LoadProfile(Profile& profile, const std::string& name) override {
    if (context_.load_profile != nullptr) {
      (void)context_.load_profile(name.c_str(), profile);
    }
  }

 private:
  // Held by reference, so the context must outlive the host; ApplyScanSwitches keeps its host for
  // one call.
  const ScanSwitchContext& context_;
};

}  // namespace

void ApplyScanSwitches(const std::string& switches, Profile& profile,
                       const ScanSwitchContext& context) {
  TunerSwitchHost host(context);
  std::size_t start = 0;
  while (start < switches.size()) {
    std::size_t end = switches.find('|', start);
    if (end == std::string::npos) end = switches.size();
    const std::string_view word = std::string_view(switches).substr(start, end - start);
    if (!word.empty()) ApplySwitchWord(word, kTunerReader, profile, host);
    // With "A|U-" the starts are 0, 2 and 5; the last is past the end and stops the loop.
    start = end + 1;
  }
}

void ApplyObjectArguments(const std::string& arguments, Profile& profile,
                          const std::string& start_folder, std::string* refused) {
  // Without arguments the profile keeps its own selection, as nothing has been cleared yet.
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
    // "/home/" becomes "/home" to match a stored name, while "/" alone keeps its slash.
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
