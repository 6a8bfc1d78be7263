/*
 * Puts the default back into input lines left blank whose profile key would read an empty value as
 * that default. The two functions for the main pages and the property window pair each line with
 * its key and section, and RestoreEmptyTexts walks that table. The default comes from a scratch
 * profile filled for the lookup, not from the one being edited. The line is always corrected, the
 * profile field only when a profile is passed, and the returned message is empty when no line was
 * changed.
 */
#include "tuner/empty_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text_helpers.h"

namespace {

// The text held in a text key's field, or null.
const char* FieldText(const ProfileKey& key, void* field) {
  if (field == nullptr) return nullptr;
  // A kText field holds a pointer to its string, so it is followed once more; the other kind
  // TextKey lets through keeps its characters in the field itself.
  if (key.kind == KeyKind::kText) return *static_cast<char**>(field);
  return static_cast<const char*>(field);
}

// Null for an unknown key and for one not both written and held as text, so callers may treat the
// field as one of the two text forms.
const ProfileKey* TextKey(const char* key, ProfileSection section) {
  const ProfileKey* k = FindProfileKey(key, section);
  if (k == nullptr || k->write != WriteForm::kText) return nullptr;
  if (k->kind != KeyKind::kText && k->kind != KeyKind::kTextField) return nullptr;
  return k;
}

// Stores `value` into the key's field of `profile` (or of `location`).
void StoreText(const ProfileKey& key, const std::string& value, Profile& profile,
               ScanLocation* location) {
  void* field = ProfileKeyField(key, profile, location);
  if (field == nullptr) return;
  if (key.kind == KeyKind::kText) {
    auto* text = static_cast<char**>(field);
    // Out of memory the old text stays: the field then still holds a value the readers take.
    if (char* copy = strdup(value.c_str()); copy != nullptr) {
      // The field owns its string, which must come from malloc; it is released only once the copy
      // exists.
      std::free(*text);
      *text = copy;
    }
    return;
  }
  // A longer value is cut to fit: a field of 16 bytes takes 15 characters and the terminator.
  std::snprintf(static_cast<char*>(field), key.field_size, "%s", value.c_str());
}

}  // namespace

std::string EmptyValueReadsAs(const char* key, ProfileSection section, const std::string& home) {
  const ProfileKey* k = TextKey(key, section);
  if (k == nullptr) return "";
  Profile defaults{};
  std::string value;
  if (SetProfileDefaults(defaults, home.c_str()) == 0) {
    // Keys of a location are looked up in the first location of the scratch profile. The text
    // points into that profile, so it is copied before FreeProfile runs.
    const char* text = FieldText(*k, ProfileKeyField(*k, defaults, defaults.Groups));
    if (text != nullptr) value = text;
  }
  FreeProfile(defaults);
  return value;
}

std::string RestoreEmptyTexts(const std::vector<KeyTextLine>& lines, const std::string& home,
                              Profile* profile, ScanLocation* location) {
  std::string message;
  for (const KeyTextLine& l : lines) {
    // A null line is passed over, so a table may name controls that were not made.
    if (l.line == nullptr || !TrimBlanks(l.line->text()).empty()) continue;
    std::string reads_as = EmptyValueReadsAs(l.key, l.section, home);
    if (reads_as.empty()) continue;
    l.line->SetText(reads_as);
    // TextKey cannot give null here, since a non-empty default was just found through the same
    // lookup.
    if (profile != nullptr) StoreText(*TextKey(l.key, l.section), reads_as, *profile, location);
    message += std::string(message.empty() ? "" : "\n") + "The line \"" + l.label +
               "\" cannot be stored empty: the scanners and this editor read it empty as \"" +
               reads_as + "\", which the line shows again.";
  }
  return message;
}

std::string RestoreEmptyPageTexts(MainPages& pages, Profile& profile, const std::string& home) {
  std::vector<KeyTextLine> lines = {
      {pages.temp_path, "TempPath", kSectionTempFiles, "Temp path"},
      {pages.report_name, "ReportFileName", kSectionReport, "Report file"},
      {pages.user_report_name, "UserReportName", kSectionReport, "User report"},
      {pages.send_to, "SendTo", kSectionMail, "To"},
      {pages.cc, "CC", kSectionMail, "CC"},
  };
  const char* folders[] = {"InfectedFolder", "SuspiciousFolder"};
  const char* folder_labels[] = {"Copy to infected folder", "Copy to suspicious folder"};
  const char* extension_labels[] = {"Change extension to (infected files)",
                                    "Change extension to (suspicious files)"};
  const char* chown_labels[] = {"Chown to (infected files)", "Chown to (suspicious files)"};
  for (int i = 0; i < 2; ++i) {
    // Index 0 is the infected section and 1 the one numbered right after it, so the suspicious
    // section must follow it directly, and the label arrays and pages.actions must keep that
    // order.
    const auto section = static_cast<ProfileSection>(kSectionActionWithInfected + i);
    lines.push_back({pages.actions[i].folder, folders[i], section, folder_labels[i]});
    lines.push_back({pages.actions[i].extension, "NewExtension", section, extension_labels[i]});
    lines.push_back({pages.actions[i].chown, "ChownTo", section, chown_labels[i]});
  }
  return RestoreEmptyTexts(lines, home, &profile, nullptr);
}

std::string RestoreEmptyPropertyTexts(PropertyControls& controls, const std::string& home) {
  // With no profile given, only the controls change here.
  std::string message =
      RestoreEmptyTexts({{controls.user_mask, "UserMask", kSectionObject, "User defined"},
                         {controls.exclude_mask, "ExcludeMask", kSectionObject, "Exclude files"},
                         {controls.exclude_dir, "ExcludeDir", kSectionObject, "exclude folders"}},
                        home, nullptr, nullptr);
  // The advice is for a box that is ticked: unticked, the mask is not used already.
  if (!message.empty() && controls.exclude != nullptr && (controls.exclude->value() & 1) != 0 &&
      TrimBlanks(controls.exclude_mask->text()) ==
          EmptyValueReadsAs("ExcludeMask", kSectionObject, home)) {
    // The comparison comes after the restoring, so a mask that was blank already shows its default
    // by then and matches.
    message += "\nTo exclude no files by name, untick \"Exclude files\".";
  }
  return message;
}
