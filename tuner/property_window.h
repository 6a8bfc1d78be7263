// The property window of one location: its objects, actions and options on three pages, stored
// into that location, into every location, or into a new location for another folder.
#pragma once

#include <string>

#include "support/profile.h"
#include "tuner/list_views.h"
#include "tuner/tv/program.h"

constexpr int cmAddExcludeMask = 4126;
constexpr int cmAddExcludeDir = 4127;
constexpr int cmPropertySaveAs = 4240;
constexpr int cmAcceptToAll = 4241;

// The window's controls, filled from and stored into a location.
struct PropertyControls {
  TCheckBox* objects = nullptr;
  TRadioBattons* file_mask = nullptr;
  TInputLine* user_mask = nullptr;
  TCheckBox* exclude = nullptr;
  TInputLine* exclude_mask = nullptr;
  TInputLine* exclude_dir = nullptr;
  TRadioBattons* action = nullptr;
  TCheckBox* backup = nullptr;
  TRadioBattons* impossible = nullptr;
  bool impossible_pressed = false;
  TCheckBox* options = nullptr;
};

void PropertyFromLocation(PropertyControls& c, const ScanLocation& location);
void PropertyToLocation(PropertyControls& c, ScanLocation& location);

// Runs the window for `location` (titled with `name`) modally in `app`.
void RunPropertyWindow(TProgram& app, Profile& profile, ScanLocation& location,
                       const std::string& name, TListViews& list);
