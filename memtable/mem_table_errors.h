// The in-memory table's exceptions and the texts it raises them with.
//
// Every failure of the in-memory table that is its own (not the dataset framework's) is an
// EMemTableError or one of its descendants; the framework's misuse errors stay EDatabaseError.
// The texts are part of the table's behaviour: callers and tests compare them byte for byte.
#pragma once

#include <string>

#include "platform/data/db_errors.h"
#include "platform/rtl/format.h"

namespace memtable {

RTL_DECLARE_EXCEPTION(EMemTableError, EDatabaseError)
RTL_DECLARE_EXCEPTION(EMemTableFatalError, EMemTableError)
RTL_DECLARE_EXCEPTION(EMemTableDupKey, EMemTableError)
RTL_DECLARE_EXCEPTION(EMemTableFilterError, EMemTableError)
RTL_DECLARE_EXCEPTION(EMemTableLocaleError, EMemTableError)
RTL_DECLARE_EXCEPTION(EMemTableInvalidRecord, EMemTableFatalError)
RTL_DECLARE_EXCEPTION(EMemTableInvalidLocale, EMemTableLocaleError)

// Store and layout.
inline constexpr const char* kMsgNoFields = "There must be at least one field";
inline constexpr const char* kMsgFieldDefPrefix = "Fielddef ";
inline constexpr const char* kMsgDatatypeNotSupported = " Datatype %d not supported.";
inline constexpr const char* kMsgBookmarkCounter =
    "Bookmark counter is out of range. Please close and reopen table.";
inline constexpr const char* kMsgTableMustBeClosed = "Table must be closed for this operation.";
inline constexpr const char* kMsgInvalidArgument = "Invalid argument.";
inline constexpr const char* kMsgChildrenAttached = "Children are attached to this table.";
inline constexpr const char* kMsgTableIsAttached = "Table is attached to another table.";
inline constexpr const char* kMsgTooManyFieldDefs =
    "Too many fielddefs. Please raise LUM_MAX_FIELDS value.";

// Records, bookmarks and attaching.
inline constexpr const char* kMsgInvalidRecord = "Invalid record ";
inline constexpr const char* kMsgBookmarkNotFound = "Bookmark %d not found.";
inline constexpr int kBookmarkNotFoundCode = -200;
inline constexpr const char* kMsgAttachToSelf = "Cant attach memorytable to it self.";
inline constexpr const char* kMsgAttachToAttachment =
    "Cant attach to another table which itself is an attachment.";

// Comparison and indexes.
inline constexpr const char* kMsgInvalidLocale = "Invalid locale.";
inline constexpr const char* kMsgDuplicateIndexValue = "Duplicate index value. Operation aborted.";
inline constexpr const char* kMsgMissingIndexDefFields = "Missing Name or FieldNames in IndexDef!";
inline constexpr const char* kMsgCantIndexOnField = "Can't index on field %s";

// Searching and filters.
inline constexpr const char* kMsgInvalidDimensionCount =
    "Values variant array has invalid dimension count";
inline constexpr const char* kMsgMoreFieldsThanValues = "More fields than values";
inline constexpr const char* kMsgClassOutOfRange = "iClass Out of range (%d)";
inline constexpr const char* kMsgOperatorNotSupported = "Operator not supported (%d).";
inline constexpr const char* kMsgUnknownOperator = "Unknown operator (%d)";
inline constexpr const char* kMsgUnknownFieldType = "Unknown fieldtype (%d)";
inline constexpr const char* kMsgInvalidFunctionName = "Invalid function name %s";
inline constexpr const char* kMsgInvalidFunctionParameter =
    "Invalid or missing parameter for function %s";

// Copying, transactions, formats and the delta handler.
inline constexpr const char* kMsgAppendAndCopyStructure = "Cannot both append and copy structure.";
inline constexpr const char* kMsgTransactionsNeedVersioning =
    "Transactioning requires multiversion versioning.";
inline constexpr const char* kMsgDeltaHandlerUnassigned =
    "Delta handler is not assigned to any memorytables.";
inline constexpr const char* kMsgNoFormat = "No format specified.";
inline constexpr const char* kMsgNoLoadFields = "Couldnt determine field count for load.";

// Raises E with a pattern whose "%s" and "%d" are filled in order.
template <class E>
[[noreturn]] void RaiseFmt(const char* Pattern, std::initializer_list<FormatArg> Args) {
  throw E(Format(Pattern, Args));
}

// The invalid-record error: a stored record that a buffer, a bookmark or a key refers to is
// gone or was replaced.
[[noreturn]] void RaiseInvalidRecord();

}  // namespace memtable
