// The file dialog (a name line over a two-column list of the folder's files and sub-folders) and
// the folder dialog (a folder line over the folder's path and its sub-folders).
#pragma once

#include <string>
#include <vector>

#include "tuner/tv/program.h"

constexpr int cmFileOpen = 1001;
constexpr int cmChangeDir = 1005;
constexpr int cmRevert = 1006;

// File dialog options.
constexpr int kFileOpenButton = 2;
constexpr int kFileSaveButton = 0x20;

// Longest name the dialogs hand back.
constexpr std::size_t kMaxPickedName = 511;

struct FileEntry {
  std::string name;
  bool directory = false;
};

// The entries the file list shows for `folder` (ending in '/') and `wildcard`: the regular files
// that match (hidden ones too), sorted by name, then the sub-folders, sorted, then ".." below the
// root.
std::vector<FileEntry> ReadFileEntries(const std::string& folder, const std::string& wildcard);

// Runs the file dialog from `folder` (ending in '/'); true with the chosen file's absolute path.
bool RunFileDialog(TProgram& app, const std::string& wildcard, const std::string& title,
                   const std::string& label, int options, int history, const std::string& folder,
                   std::string* chosen);

// Runs the folder dialog from `folder`; true with the chosen folder's absolute path.
bool RunFolderDialog(TProgram& app, const std::string& title, int history,
                     const std::string& folder, std::string* chosen);
