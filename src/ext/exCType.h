// C type codes: one byte naming the C type of a call-out argument or result,
// or of a typed load or store.
#pragma once
#include <cstdint>

enum CTypeCode : uint8_t {
  CTypeInt8 = 0,
  CTypeUInt8 = 1,
  CTypeInt16 = 2,
  CTypeUInt16 = 3,
  CTypeInt32 = 4,
  CTypeUInt32 = 5,
  CTypeLong = 6,
  CTypeULong = 7,
  CTypeFloat = 8,
  CTypeDouble = 9,
  CTypeDoubleUnsized = 10,
  CTypePointer16 = 11,
  CTypePointer = 12,
  CTypeCString = 13,
  CTypeNone14 = 14,
  CTypeOop = 15,
  CTypePointerUnsized = 16,
  CTypeStruct = 17,
  CTypeVoid = 18,
  CTypeBytes = 19,
  CTypePointer20 = 20,
  CTypePointer21 = 21,
  CTypePointer22 = 22,
  CTypeNone23 = 23,
  CTypeInt64 = 24,
  CTypeUInt64 = 25,
  CTypeBool8 = 26,
  CTypeBool16 = 27,
  CTypeBool32 = 28,
  CTypeBool32b = 29,
  CTypeBool64 = 30,
  CTypeStatus = 31,          // signed 32-bit, negative means failure
  CTypeErrnoChecked = 32,    // -1 means failure, errno tells why
  CTypeZeroChecked = 33,     // 0 means failure, GetLastError tells why
};

enum : uint32_t {
  CTypeLastArgument = 30,
  CTypeLastResult = 33,
  CTypeTableSize = 35,
};

// Width in bits of a code; 0 for a code without one.
uint32_t ntCTypeBits(uint32_t code);
