// The checks of one decoded mail part: by the resident service through its control socket (in a
// temporary file or a shared-memory segment) or by a remote check server over TCP. Both give the
// service's result class, the answer text and, for a cured part, the cured bytes.
#pragma once

#include <string>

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
// the result class 0 to 8, kCheckFailed or kCheckClosedEarly; `answer` gets the report lines of
// the last message, `cured` the cured bytes of a class 5 (left empty when they could not be had).
int SocketCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                const FilterSettings& settings);

// Has `data` checked by the server `settings.server`:`settings.port`. Returns the server's
// result, 0 at once for data of at most one byte, or kRemoteCheckFailed.
int RemoteCheck(const TextBuffer& data, TextBuffer* answer, TextBuffer* cured,
                const FilterSettings& settings);

// Parses the first decimal numbers of a reply line "%d %d": returns how many were found (0-2).
int ParseReplyNumbers(const std::string& line, long long* first, long long* second);
