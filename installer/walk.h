// Folder walks of the installer: the archive type of a name, the action on each file met, and
// the walk itself.
#pragma once

#include <sys/types.h>

// PathAction flags.
constexpr int kPathQuietTest = 0x01;        // signature test without messages
constexpr int kPathDelete = 0x02;           // delete the file
constexpr int kPathAddPackage = 0x04;       // add a signed archive to the package list
constexpr int kPathRememberProfile = 0x08;  // remember a package profile
constexpr int kPathOfferDelete = 0x10;      // offer to delete an archive
constexpr int kPathRemoveFolders = 0x20;    // (walk only) remove each sub-folder after walking it

// The part of `path` after its last "/", or the whole path.
[[nodiscard]] const char* BaseName(const char* path);

// The archive type of `path` (kArchive*): ".ZIP"/".zip" anywhere in it, else ".RAR"/".rar",
// else ".BZ2"/".bz2", else ".TGZ"/".tgz"; only these two spellings count.
[[nodiscard]] int ArchiveType(const char* path);

// Acts on the regular file `path` as `flags` say: an archive is handed to the run's package list
// when it verifies (kPathAddPackage) or offered for deletion (kPathOfferDelete); kPathDelete
// deletes it; kPathRememberProfile remembers a path holding "install.prf" or ".tgz" as the run's
// found profile. Returns 1 when a profile was remembered, else 0.
int PathAction(const char* path, int flags);

// Walks the folder tree at `folder` without following links (sub-folders only with the run's
// recursion switch), handing every regular file to PathAction and, with kPathDelete or
// kPathRemoveFolders, removing each sub-folder after its walk (when it is then empty). A folder
// that cannot be listed is passed over. `device` is passed along and not compared.
void WalkDir(const char* folder, dev_t device, int flags);
