// The dataset framework's message texts, in one place. Each "%s" is filled by DatabaseErrorFmt
// (db_errors.h) in order.
#pragma once

// Dataset state and operations.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
// Speaks of edit mode alone, whereas SNotEditing also covers insert mode.
inline constexpr const char* SDataSetNotEditing = "Dataset is not in edit mode.";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found";

// Fields.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldReadOnly = "Field %s is read only";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldNameMissing = "Field name missing";
// Raised by TField::CheckTypeSize for any size other than 0.
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
// Raised by TFields::Fields for an index below 0 or not below Count().
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
// Raised when a field's value is wanted while it belongs to no dataset.
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
// Takes the field first, then the type name: "Cannot access field 'Total' as type Boolean".
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* SUnsupportedFieldType = "Field '%s' is of an unsupported type";
// Takes the offending text first and the field second, the order in which TField::ConvertError
// passes them. A pattern given to ConvertError must keep that order, or the two would change
// places in the message.
inline constexpr const char* SInvalidIntegerValue =
    "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* SInvalidFloatValue =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SInvalidDateTimeValue =
    "'%s' is not a valid date and time for field '%s'";
// Takes four texts: value, field, lowest, highest. For example, "300 is not a valid value for
// field 'Level'. The allowed range is 0 to 255".
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SInvalidGuidValue = "'%s' is not a valid GUID value for field '%s'";
inline constexpr const char* SFieldValueTooLong = "Value too long for field '%s'";
inline constexpr const char* SNotABlobField = "Field '%s' is not a BLOB field";
// Raised by TField::CalcLookupValue when the lookup dataset, the key fields, the lookup key fields
// or the result field is not set. A lookup dataset that is merely closed does not raise it.
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SFieldKindMismatch = "Field '%s' cannot be written in this state";
inline constexpr const char* SInvalidBlobStream = "The dataset gave no BLOB stream for field '%s'";

// Field and index definitions.
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";

// Parameters.
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";

// Data sources and links.
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed";
inline constexpr const char* SSelfRef = "Selfreferencing master/detail relations not allowed.";
// Raised by Locate and by Lookup when the key field names yield no field.
inline constexpr const char* SNoFieldsForLocate = "No fields specified for locate";
// Raised when several fields get a plain value instead of an array, or when the array has fewer
// elements than there are fields.
inline constexpr const char* SLocateValueCount = "Field values do not match the locate fields";
