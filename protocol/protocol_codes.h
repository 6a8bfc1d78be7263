// The result codes of the control protocol, shared by its requests, replies and shared-memory
// objects, and the texts a reply carries for them.
#pragma once

// Result codes of this module (0 is success).
enum ProtocolCode : int {
  kProtocolOk = 0,
  kRequestMalformed = 1,           // no "<flags>", time stamp and ":" before the payload
  kRequestTooLong = 2,             // more than kMaxRequestBytes
  kRequestSeveral = 3,             // a second request follows the first in the same text
  kRequestNoReference = 4,         // a shared-memory payload that is not "<key|length|>"
  kRequestBadKey = 5,              // a shared-memory key of 0 or -1
  kRequestNoCommandEnd = 6,        // a forwarded command line without its second 0xFE byte
  kRequestNoData = 7,              // the client sent nothing (closed, or the wait ran out)
  kRequestReadFailed = 8,          // reading the connection failed
  kRequestIncomplete = 9,          // the stream ended, or the wait ran out, inside a request
  kReplyEnded = 10,                // the stream ended before a status word
  kReplyTruncated = 11,            // the stream ended inside a message
  kReplyMalformed = 12,            // unknown status byte or flags
  kReplyTooLong = 13,              // a text longer than the reader accepts
  kReplyReadFailed = 14,           // reading the connection failed
  kSharedObjectMissing = 20,       // no segment under the key
  kSharedObjectForeign = 21,       // the segment belongs to someone else
  kSharedObjectTooSmall = 22,      // the segment is smaller than the length it should hold
  kSharedObjectAttachFailed = 23,  // the segment cannot be looked at or attached
  kSharedObjectExists = 24,        // a segment already exists under the key (creation is exclusive)
  kSharedObjectCreateFailed = 25,  // the segment cannot be created or handed to its owner
  kSharedObjectRemoveFailed = 26,  // the segment cannot be detached or removed
  kSharedObjectSourceFailed =
      27,  // the data to publish cannot be read, or the copy cannot be written
  // The object is longer than the taker accepts.
  kSharedObjectTooLarge = 28,
};

// A short English text for a code, ending in "\n"; the error texts a reply carries.
const char* ProtocolCodeText(int code);
