// Folder chains, the folder of a target file, and the per-user copies of configuration files.
#pragma once

// CreateFolderPath flags: create without asking.
constexpr int kCreateFolderNoQuestion = 1;

// CreateFolderPath results.
constexpr int kFolderExists = 0;
constexpr int kFolderDeclined = 1;
constexpr int kFolderCreated = 2;
constexpr int kFolderFailed = 3;

// Makes sure the folder `path` exists (a relative path counts from the working folder), creating
// each missing folder of the chain with mode 0755 after asking (unless kCreateFolderNoQuestion).
// Returns kFolderExists, kFolderDeclined, kFolderCreated, or kFolderFailed (also for a null path or
// a path that names something other than a folder; "Folder %s was not created." is printed when a
// folder of the chain cannot be made). The working folder never changes.
[[nodiscard]] int CreateFolderPath(const char* path, int flags);

// Makes sure the folder part of the file path `file_path` (up to its last "/"; a bare name is in
// the working folder) exists, creating it without a question. Returns 0, or 1 after printing "Error
// on creating target directory %s. Program will be closed.\n".
[[nodiscard]] int EnsureTargetDir(const char* file_path);

// ApplyUserFileOption options.
constexpr int kUserFileAdd = 0x1000;
constexpr int kUserFileDelete = 0x2000;

// Carries out a user-copy option for `file_name` in `user_folder` (the home folder with ".TEZ/"):
// kUserFileDelete asks and deletes the user's copy (and the user folder when then empty);
// otherwise kUserFileAdd copies the system copy (found by LocateConfigFile, skipping the user
// folder) into the user folder, readable and writable by its owner only. Returns 0.
int ApplyUserFileOption(const char* user_folder, const char* file_name, int options);
