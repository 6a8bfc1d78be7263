// SignatureResult: the result codes of the signature check and the key record parser.
#pragma once

constexpr int kSigOk = 0;
constexpr int kSigNotVerified = -1001;   // a line for a key exists but does not verify
constexpr int kSigBadKeyRecord = -1002;  // a key record is malformed
constexpr int kSigOutOfMemory = -1003;
constexpr int kSigKeyVersion = -1004;       // a key record's version is above 1
constexpr int kSigBadArguments = -1006;     // no key to try, or a null key
constexpr int kSigCannotOpen = -1007;       // the file cannot be opened
constexpr int kSigCannotOpenOther = -1011;  // not produced here; callers treat it like -1007
constexpr int kSigNoKeyLine = -1014;        // no signature line names a key tried
constexpr int kSigReadFailed = -1015;       // the reader failed or returned more than asked
constexpr int kSigBufferTooSmall = -1016;   // a buffer of 64 bytes or fewer

// The verification's own answer when a signature does not match.
constexpr int kSigMismatch = -100;
