// The numbers an expression tree is made of: node kinds, operator and function codes, data types
// and sub-types. They travel in the stream form of trees and the data types and sub-types are
// those of the field descriptors in the table files, so every value here is fixed.
#pragma once

#include <cstdint>

#include "tablestore/storage/field_descriptor.h"

namespace tablestore {

// Node kinds (TExpToken::Kind).
enum : uint8_t {
  kKindNone = 0,
  kKindUnary = 1,
  kKindBinary = 2,
  kKindCompare = 3,
  kKindExtended = 4,
  kKindColumn = 5,
  kKindConstant = 6,
  kKindSubQuery = 7,
  kKindFunction = 8,
};

// Operator and function codes (TExpToken::Code).
enum : uint8_t {
  kOpEqual = 3,
  kOpNotEqual = 4,
  kOpGreater = 5,
  kOpLess = 6,
  kOpGreaterEqual = 7,
  kOpLessEqual = 8,
  kOpNot = 9,
  kOpAnd = 10,
  kOpOr = 11,
  kOpNegate = 15,
  kOpPlus = 16,
  kOpAdd = 17,
  kOpSubtract = 18,
  kOpMultiply = 19,
  kOpDivide = 20,
  kFnSum = 21,
  kFnRunSum = 22,
  kFnCount = 23,
  kFnMin = 24,
  kFnMax = 25,
  kFnAvg = 26,
  kFnStdDev = 27,
  kOpLike = 28,
  kOpIn = 29,
  kOpInSelect = 30,
  kFnUpper = 31,
  kFnLower = 32,
  kOpBetween = 33,
  kOpNotBetween = 34,
  kOpNotLike = 35,
  kOpNotIn = 36,
  kOpNotInSelect = 37,
  kFnSubstring = 38,
  kFnReplace = 39,
  kFnPos = 40,
  kFnOccurs = 41,
  kFnTrimLeading = 42,
  kFnTrimTrailing = 43,
  kFnTrimBoth = 44,
  kFnLength = 45,
  kFnLeft = 46,
  kFnRight = 47,
  kFnRepeat = 48,
  kFnConcat = 49,
  kFnCast = 50,
  kFnExtractYear = 51,
  kFnExtractMonth = 52,
  kFnExtractWeek = 53,
  kFnExtractDay = 54,
  kFnExtractDayOfWeek = 55,
  kFnExtractDayOfYear = 56,
  kFnExtractHour = 57,
  kFnExtractMinute = 58,
  kFnExtractSecond = 59,
  kFnExtractMSecond = 60,
  kFnYearsFromMSecs = 61,
  kFnDaysFromMSecs = 62,
  kFnHoursFromMSecs = 63,
  kFnMinsFromMSecs = 64,
  kFnSecsFromMSecs = 65,
  kFnMSecsFromMSecs = 66,
  kFnIf = 67,
  kFnCoalesce = 68,
  kFnIfNull = 69,
  kFnAbs = 70,
  kFnRound = 71,
  kOpMod = 72,
  kFnAcos = 73,
  kFnAsin = 74,
  kFnAtan = 75,
  kFnAtan2 = 76,
  kFnCeiling = 77,
  kFnCos = 78,
  kFnCot = 79,
  kFnDegrees = 80,
  kFnExp = 81,
  kFnFloor = 82,
  kFnLog = 83,
  kFnLog10 = 84,
  kFnPi = 85,
  kFnPower = 86,
  kFnRadians = 87,
  kFnRand = 88,
  kFnSign = 89,
  kFnSin = 90,
  kFnSqrt = 91,
  kFnTan = 92,
  kFnTruncate = 93,
  kFnTextSearch = 94,
  kFnTextOccurs = 95,
  kFnLastAutoInc = 96,
  kFnIdentCurrent = 97,
  kFnCustom = 98,
};

// Data types of fields and expression values: the type bytes of the field descriptors.
enum : uint8_t {
  kTypeUnknown = 0,
  kTypeString = kFieldTypeString,
  kTypeDate = kFieldTypeDate,
  kTypeBlob = kFieldTypeBlob,
  kTypeBoolean = kFieldTypeBoolean,
  kTypeSmallInt = kFieldTypeSmallInt,
  kTypeInteger = kFieldTypeInteger,
  kTypeFloat = kFieldTypeFloat,
  kTypeBcd = kFieldTypeBcd,
  kTypeBytes = kFieldTypeBytes,
  kTypeTime = kFieldTypeTime,
  kTypeTimestamp = kFieldTypeTimestamp,
  kTypeWord = kFieldTypeWord,
  kTypeVarBytes = kFieldTypeVarBytes,
  kTypeLargeInt = kFieldTypeLargeInt,
};

// Sub-types.
enum : uint8_t {
  kSubNone = 0,
  kSubMoney = kSubTypeMoney,
  kSubMemo = kSubTypeMemo,
  kSubGraphic = kSubTypeGraphic,
  kSubAutoInc = kSubTypeAutoInc,
  kSubFixedChar = kSubTypeFixedChar,
  kSubWideChar = kSubTypeWideString,
  kSubGuid = kSubTypeGuid,
};

// The longest string an expression value holds, and its buffer size with the terminator.
constexpr int32_t kMaxStringLength = 512;
constexpr int32_t kStringValueSize = kMaxStringLength + 1;
// The largest value of any type, with the terminator a text's size counts: sizes are 32-bit in a
// node, in the stream form of trees and in the view a custom function receives. A computed text
// may pass the 512 characters of a declared string; it is cut where it is stored into one.
constexpr int64_t kMaxValueSize = INT32_MAX;

// One limit on the nesting of every tree, shared by parsing, verifying, preparing, evaluating,
// copying, freeing and streaming: all of them walk trees recursively, and trees from the network
// or from a long left-deep expression must not exhaust the stack. Parsing and reading a stream
// refuse deeper trees, so the other walks never meet one.
constexpr int32_t kMaxExpressionDepth = 512;

inline bool IsAggregateCode(uint8_t Code) {
  return Code >= kFnSum && Code <= kFnStdDev;
}
inline bool IsComparisonCode(uint8_t Code) {
  return Code >= kOpEqual && Code <= kOpLessEqual;
}
// Smallint, integer, word and largeint.
inline bool IsIntType(uint8_t Type) {
  return Type == kTypeSmallInt || Type == kTypeInteger || Type == kTypeWord ||
         Type == kTypeLargeInt;
}
// Smallint, integer and word: the integers whose arithmetic is 32-bit.
inline bool IsShortIntType(uint8_t Type) {
  return Type == kTypeSmallInt || Type == kTypeInteger || Type == kTypeWord;
}
inline bool IsTextType(uint8_t Type) {
  return Type == kTypeString || Type == kTypeBlob;
}

}  // namespace tablestore
