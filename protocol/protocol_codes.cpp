/*
 * Maps the result codes of requests, replies and shared-memory objects to fixed English messages,
 * each one line with its newline, ready to be printed as it is.
 */
#include "protocol/protocol_codes.h"

// The texts are literals, so the pointer is never null, stays valid for the whole run and must not
// be freed. The argument is a plain int, so the compiler does not point out a code without a case.
const char* ProtocolCodeText(int code) {
  switch (code) {
    case kProtocolOk:
      return "Ok.\n";
    case kRequestMalformed:
      return "Error in args format.\n";
    case kRequestTooLong:
      // The figure is written out here, so it has to be changed together with kMaxRequestBytes.
      return "Error: request longer than 2048 bytes.\n";
    case kRequestSeveral:
      return "Error: more than one request on the connection.\n";
    case kRequestNoReference:
      return "Error: bad shared memory reference.\n";
    case kRequestBadKey:
      // For a reference of the right form whose key cannot be used, such as 0 or ffffffff; a
      // missing "<" or length gets the text above.
      return "Error: bad shared memory key.\n";
    case kRequestNoCommandEnd:
      return "Error: forwarded command line without its end mark.\n";
    case kRequestNoData:
      return "Error: no request received.\n";
    case kRequestReadFailed:
      return "Error: the request cannot be read.\n";
    case kRequestIncomplete:
      return "Error: the request did not arrive whole.\n";
    case kReplyEnded:
      return "Error: the reply ended before its status.\n";
    case kReplyTruncated:
      return "Error: the reply ended early.\n";
    case kReplyMalformed:
      return "Error: malformed reply.\n";
    case kReplyTooLong:
      return "Error: reply text too long.\n";
    case kReplyReadFailed:
      return "Error: the reply cannot be read.\n";
    case kSharedObjectMissing:
      return "Error: no shared memory object under the key.\n";
    case kSharedObjectForeign:
      return "Error: the shared memory object belongs to another user.\n";
    case kSharedObjectTooSmall:
      return "Error: the shared memory object is smaller than stated.\n";
    case kSharedObjectAttachFailed:
      return "Error: the shared memory object cannot be attached.\n";
    case kSharedObjectExists:
      return "Error: a shared memory object already exists under the key.\n";
    case kSharedObjectCreateFailed:
      return "Error: the shared memory object cannot be created.\n";
    case kSharedObjectRemoveFailed:
      return "Error: the shared memory object cannot be removed.\n";
    case kSharedObjectSourceFailed:
      return "Error: the shared memory data cannot be copied.\n";
    case kSharedObjectTooLarge:
      return "Error: the shared memory object is larger than the service takes.\n";
    // Also gives numbers outside the known codes a text, so callers can print any result
    // unchecked.
    default:
      return "Error: unknown failure.\n";
  }
}
