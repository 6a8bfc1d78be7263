// What a record of an installed file asks for beside the file itself: its link (and the boot
// registration behind it) and the per-user copy in the run's home folder; made when the file is
// placed, undone when it is removed or moved aside.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "installer/install_text.h"

// The link step of a record placed at `target` (the record of `section` in `database`, which may
// be null): which distribution the file is for, the link, and its registration. A link is made
// only where nothing is, or over a link an installed product records. Returns false when the link
// the record asks for could not be made; `link` is then "None", so that the database records only
// what was made.
bool MakeRecordLink(const FileRecord& record, const std::string& target, std::string* link,
                    const InstallDocument* database, const std::string& section);

// Undoes the link of a record whose file is `path`: the boot registration and the link, when the
// link leads to `path`. With `check`, only looks. Returns 0; 1 when (check) the link is missing
// or leads elsewhere; 2 when the link could not be removed ("File %s cannot delete.\n" reported).
[[nodiscard]] int RemoveRecordLink(const FileRecord& record, const std::string& path, bool check);

// The values of the lines "<key>\t<value>" of `file` ("#" lines skipped), in file order.
[[nodiscard]] std::vector<std::string> CollectKeyValues(const std::string& file,
                                                        const std::string& key);

// True when the per-user copies may be made and removed: the home folder is a folder (not a link)
// of the run's user (the named one, else the real one), and its ".TEZ" is missing or a folder of
// that user's too. Otherwise "%s is not a folder of %s's own. Per-user files there are left
// alone.\n" is reported (once a run).
[[nodiscard]] bool HomeCopiesAllowed();

// When HomeCopiesAllowed: runs `work` in a child with the ids (and groups) of the run's user when
// that is not the effective user, else in this process. Returns 0 when `work` gave 0, else -1.
int RunAsHomeUser(const std::function<int()>& work);

// Copies the installed file `target` into the ".TEZ" folder of the run's home folder (made when
// missing), in a child that runs with the ids of the run's user when that is another user.
void CopyToHome(const std::string& target);

// The per-user copy of the file `name` ("<home>/.TEZ/<last component>").
[[nodiscard]] std::string HomeCopy(const std::string& name);

// Removes the per-user copy of the file `name` after the question, with the home owner's ids.
// Without `may_ask` (a run that only reads) the copy is left, and told.
void DeleteHomeCopy(const std::string& name, bool may_ask);
