// The checks of one decoded mail part: by the resident service through its control socket (in a
// temporary file or a shared-memory segment) or by a remote check server over TCP. Both give the
// service's result class, the answer text and, for a cured part, the cured bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keeper/filter_settings.h"
#include "textsub/text_buffer.h"

// The check could not be made (logged).
constexpr int kCheckFailed = 51;
// The service closed the connection without a final status word.
constexpr int kCheckClosedEarly = -48;
// The remote check failed (logged).
constexpr int kRemoteCheckFailed = -1;
// The service answered but scanned nothing (its profile skipped the unit): the unit could not be
// checked, which is never clean.
constexpr int kCheckNotScanned = 52;

// True for a class that ends a check with a verdict the filter can act on: 0 clean, 2 warnings,
// 3 suspicious, 4 infected, 5 cured, 6 deleted, 8 corrupted. Anything else (a stopped scan,
// the service's own executable infected, a failure) leaves the part unchecked.
bool IsFinalCheckClass(int result);

// Has `data` scanned by the service at `settings.socket_path`; the transfer form is shared
// memory when `settings.connect` is 's' or 'S', else a temporary file under temp_path. Returns
// the result class 0 to 8, kCheckFailed, kCheckClosedEarly or kCheckNotScanned (the file form: no
// status line for the part); `answer` gets the report lines of
// the last message, `cured` the cured bytes of a class 5 (left empty when they could not be had).
int SocketCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                const FilterSettings& settings);

// Has the folder `folder` scanned in one request to the service; `names` are the units' paths
// inside it (a file, or an archive's member "archive/member"). Returns 0 with `clean` set for
// each unit that has status lines and only clean ones (anything else needs a check of its own),
// or kCheckFailed.
int SocketCheckFolder(const std::string& folder, const std::vector<std::string>& names,
                      std::vector<bool>* clean, const FilterSettings& settings);
// The status texts of the reply lines about `path` or what it holds (members, entries).
std::vector<std::string_view> StatusesOf(std::string_view answer, std::string_view path);
// True when there is at least one status and each is "ok." (an archive is never clean here).
bool StatusesClean(const std::vector<std::string_view>& statuses);

// Has `data` checked by the server `settings.server`:`settings.port`. Returns the server's
// result, 0 at once for data of at most one byte, or kRemoteCheckFailed.
int RemoteCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                const FilterSettings& settings);

// Parses the first decimal numbers of a reply line "%d %d": returns how many were found (0-2).
int ParseReplyNumbers(const std::string& line, long long* first, long long* second);
