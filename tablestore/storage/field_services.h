// Field definition services shared by every layer of the table store: the size of a field's
// value in a record, in an expression and in an index key; the writing of a field value into an
// index key in byte-comparable form; the test whether a default, minimum or maximum text suits a
// field's type; and the three-way comparers that keep the table store's sorted lists in order.
//
// Stateless free functions, safe from any thread. Each comparer returns -1, 0 or 1.
#pragma once

#include <cstdint>
#include <string>

#include "tablestore/storage/field_descriptor.h"

namespace tablestore {

class IDataCursor;
class IDataTable;
class TDataLocale;

// The name of a field type in messages ("String", "Date" ... "LargeInt"); empty for a type the
// engine does not know.
std::string FieldTypeName(uint8_t FieldType);

// Sets the descriptor's data size from its type, sub-type and declared size: a string takes its
// declared size + 1 (two bytes a character + 1 for a wide string), bytes and varbytes their
// declared size, BLOBs 8, BCD 34, and the other known types their value's size; an unknown type
// keeps its declared size.
void SetFieldDataSize(FieldDescriptor& Field);
// Copies the declared decimals into the data decimals (the scale).
void SetFieldDataDecimals(FieldDescriptor& Field);
// The size of an expression value of a type: 513 for strings (39 for a GUID), BLOBs, bytes and
// varbytes, 34 BCD, 8 float, timestamp and largeint, 4 date, integer and time, 2 boolean,
// smallint and word, 0 for an unknown type.
uint16_t ExpressionTypeSize(uint8_t FieldType, uint8_t SubType);
// Bytes the field takes in an index key after its null-flag byte: 8 for BCD, else the data size.
int32_t FieldKeySize(const FieldDescriptor& Field);

// Writes the field's value (its DataSize bytes at Value, as the record stores it) in key form
// into the FieldKeySize bytes after the null-flag byte at Key. Strings go up to their terminator
// (wide strings up to a zero character), upper-cased under the locale when IgnoreCase is set;
// the stored value is never changed, and the rest of the key slot is zeroed. BCD values are keyed
// as Currency; a BCD value that is not a valid number raises EConvertError, one beyond the range
// of Currency EOverflow. A fixed-size type whose data size is not its value's size (a damaged
// descriptor) raises ERangeError and writes nothing.
void EncodeKeyField(const FieldDescriptor& Field, const uint8_t* Value, uint8_t* Key,
                    uint32_t LocaleId, bool IgnoreCase);

// True when a default, minimum or maximum text suits the type: empty texts and the string, byte
// and unknown types always; dates, times and timestamps their canonical texts and CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP as they apply; booleans, floats and BCD their canonical texts;
// the integer types integer texts in their range.
bool IsValidFieldValueText(const std::string& Text, uint8_t FieldType);

// ---- Comparers ----------------------------------------------------------------------------------

int CompareIntegers(int32_t A, int32_t B);
// An open table's name with a name, both trimmed, ignoring case.
int CompareTableName(const std::string& TableName, const std::string& Name);
// A cached key entry of a cursor with a key, by the cursor's key comparison over KeySize bytes.
int CompareKeyEntry(IDataCursor& Cursor, const void* EntryKey, const void* Key, int32_t KeySize);
// A cached buffer's unit number with a number.
int CompareBufferUnit(int32_t BufferUnit, int32_t Unit);
// Two open tables by their lock-file slot; a table without a slot comes first.
int CompareTableLockSlot(const IDataTable& A, const IDataTable& B);
// A registered file's name with a name, both trimmed, ignoring case under the user's locale.
int CompareFileName(const std::string& FileName, const std::string& Name);
// A locked region's start with an offset.
int CompareRegionStart(int64_t RegionStart, int64_t Offset);
// Two characters under a locale (by code without one).
int CompareLocaleChars(uint32_t LocaleId, char A, char B);
// Two locales' names under the user's locale, letter case significant.
int CompareLocaleNames(const TDataLocale& A, const TDataLocale& B);

}  // namespace tablestore
