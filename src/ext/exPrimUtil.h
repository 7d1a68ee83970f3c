// Helpers shared by primitives: copies between String objects and C
// buffers, the character map of the C-string class, class tests and the
// error objects of failing primitives.  All answer 0 (false, or the error
// unchanged) on failure and never report.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "hostString.h"

// Registry slot of the class used for C strings (19, ByteString, until
// registerStringClass names another).
extern int32_t stringClassIndex;
// The character map: codes16 sorted code points, codes8 the platform byte
// that writes each.  All zero until registerStringClass.
extern uint16_t stringMapCodes16[256];
extern uint8_t stringMapCodes8[256];

// Index of a code point in the map, or -1 (entry 0 is never found).
int stringMapFind(uint32_t character);

// The first n characters of a byte string as platform bytes; no terminator.
char *copyStringObjectToCBuffer(oop object, char *buffer, uint32_t n);
// All characters (at most size) and a terminator at buffer[count].
char *copyStringToCBuffer(oop object, char *buffer, uint32_t size);
// A terminated copy in the body of a new ByteArray, which the caller keeps reachable.
char *copyToNewCString(oop object);
// A C string object's bytes as UTF-16, at most n characters and a terminator.
WCHAR *copyWideStringToCBuffer(oop object, WCHAR *buffer, uint32_t n);
// A terminated UTF-16 copy in the body of a new C string object.
WCHAR *newWideCStringObject(oop object);
oop newStringFromBytes(const void *address, uint32_t n);
oop newStringFromWideChars(const WCHAR *address, uint32_t n);
// Whether C may use the object's body in place as a terminated string.
int isCStringCompatible(oop object);
// Gives a byte object a fixed-space body; 1 when done.
int moveBytesToFixedSpace(oop object);
// Makes klass the C-string class with the map of 256 code points; copyOut,
// when given, receives the table.
int registerStringClass(oop klass, const uint16_t *codes, uint16_t *copyOut);

bool inheritsFrom(oop klass, oop target);
bool inheritsFromAnyOf2(oop klass, oop a, oop b);
bool inheritsFromAnyOf3(oop klass, oop a, oop b, oop c);
bool inheritsFromAnyOf4(oop klass, oop a, oop b, oop c, oop d);
bool isKindOf(oop object, oop klass);
// The object's class is klass, or klass is the standard class it inherits its accessors from.
bool classMatches(oop object, oop klass);

// A copy of an error element carrying argument in its first slot; the
// element itself for no argument (0), immediates and byte objects.
oop errorWithArgument(oop error, oop argument);

// What a failed C call reports: code 0 or an oop, and two values.
struct CallOutStatus {
  oop code;
  uint32_t value;
  uint32_t value2;
};
oop errorFromCallFailure(const CallOutStatus *status);
