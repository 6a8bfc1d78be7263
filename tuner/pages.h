// The main notebook's six pages and the transfer of the profile's settings to and from their
// controls.
#pragma once

#include <string>

#include "support/profile.h"
#include "tuner/list_views.h"
#include "tuner/tv/controls.h"
#include "tuner/tv/notebook.h"

// Commands of the pages' buttons.
constexpr int cmAddFolder = 4101;
constexpr int cmProperty = 4145;
constexpr int cmShowing = 4174;

// An input line that edits a number of the profile.
struct NumberField {
  TInputLine* line = nullptr;
  const char* name = "";  // shown when the value is refused
  bool octal = false;
  bool no_allowed = false;  // "No" stands for -1
  long minimum = 0;
  long maximum = 0;
};

struct ActionControls {
  TCheckBox* box = nullptr;
  TInputLine* folder = nullptr;
  TInputLine* extension = nullptr;
  TInputLine* chown = nullptr;
  NumberField chmod;
};

struct MainPages {
  TNotebook* notebook = nullptr;
  TListViews* list = nullptr;
  TRadioBattons* links = nullptr;
  bool links_pressed = false;
  TCheckBox* options = nullptr;
  TCheckBox* memory_files = nullptr;
  NumberField limit_mem;
  NumberField mem_max;
  TInputLine* temp_path = nullptr;
  TCheckBox* report = nullptr;
  TInputLine* report_name = nullptr;
  NumberField report_size;
  TCheckBox* report2 = nullptr;
  NumberField create_flag;
  TInputLine* user_report_name = nullptr;
  ActionControls actions[2];
  TCheckBox* customize = nullptr;
  NumberField update_interval;
  TCheckBox* mail = nullptr;
  TInputLine* send_to = nullptr;
  TInputLine* cc = nullptr;
};

// Builds the notebook with its pages into `pages`; every control change calls `changed`.
std::unique_ptr<TNotebook> BuildMainNotebook(MainPages& pages, Profile* profile,
                                             const std::function<void()>& changed);

// Sets every control from the profile.
void ProfileToControls(MainPages& pages, Profile& profile);

// Checks every edited field; returns an empty text when all are valid, else a message naming the
// first field that is not.
std::string CheckControls(const MainPages& pages);

// Reads the controls back into the profile: switches and marks always, texts and numbers only
// where the user edited them, the link mode only when its buttons were pressed. Call
// CheckControls first. Ends with SetExcludeFolderBits.
void ControlsToProfile(MainPages& pages, Profile& profile);

// Gives every location the ExcludeFiles folder bit (2) when it has exclusion folders (ExcludeDir)
// or the profile has excluded objects, and clears it otherwise; the mask bit (1) stays.
void SetExcludeFolderBits(Profile& profile);
