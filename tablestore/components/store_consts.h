// The messages of the table store's data-access components, in one place. The components raise
// them as the platform's database exception (DatabaseError / DatabaseErrorFmt, each "%s" filled
// by the name given with the failure). Texts the platform framework raises too ("Field index
// out of range", "No fields specified for locate", "Circular data links are not allowed",
// "Invalid field size", ...) are used from platform/data/db_consts.h; the names of the data
// types and of the kinds of expression elements are the expression verifier's; the texts of
// the engine error codes belong to the engine object and reach the caller as EStoreEngineError.
#pragma once

namespace tablestore {

inline constexpr const char* SBlobFieldNotAllowed =
    "Blob field '%s' not allowed in locate or lookup";
inline constexpr const char* STooManyLocateFields = "Too many fields for locate";
inline constexpr const char* SOnePrimaryIndex = "Only one primary index allowed per table";
inline constexpr const char* SNoFunctionResultType = "No function result type for function '%s'";
inline constexpr const char* SFunctionNotFound = "Function '%s' not found";
inline constexpr const char* SNoFunctionParamType =
    "Function parameter data type missing for function '%s'";
inline constexpr const char* SAutoSessionActive =
    "The active auto-session can be the only active session";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists";
inline constexpr const char* SCreateTableHandle = "Error creating table handle";
inline constexpr const char* SNoSQLStatement = "No SQL statement available";
inline constexpr const char* SNoParameterType = "No parameter type for parameter '%s'";
inline constexpr const char* SNotEditMode = "Table is not in edit or insert mode";
inline constexpr const char* SFieldCannotBeModified = "Field '%s' cannot be modified";
inline constexpr const char* SFieldNotInIndex = "Field '%s' is not in the current index";
inline constexpr const char* SNoIndexFields = "No fields defined for the current index";
inline constexpr const char* SAccessIndexField = "Cannot access index field '%s'";
inline constexpr const char* STransactionActive = "Database '%s' already has an active transaction";
inline constexpr const char* SNoTransaction = "Database '%s' has no active transaction";
inline constexpr const char* SMissingTableName = "Missing table name";
inline constexpr const char* SEngineExists = "An engine component already exists";
inline constexpr const char* SEngineActive =
    "Cannot perform this operation when the engine is active";
inline constexpr const char* SRemoteServerSession =
    "Cannot activate a remote session with the server engine";
inline constexpr const char* SDatabaseNameExists = "Database name '%s' already exists";
inline constexpr const char* SSessionNameExists = "Session name '%s' already exists";
inline constexpr const char* SSessionNameInvalid = "Session name '%s' is not valid";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing";
inline constexpr const char* SDatabaseNameInvalid = "Database name '%s' is not valid";
inline constexpr const char* SSessionNameMissing = "Session name is missing";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* SSessionInactive =
    "Cannot perform this operation on an inactive session";
inline constexpr const char* SAutoSessionNameActive =
    "Cannot perform this operation on the active auto-session";
// The engine would mix up the files of a table whose file kinds shared an extension.
inline constexpr const char* STableExtensionsClash =
    "The table file extensions must not be empty and must differ from each other";
inline constexpr const char* SDesignMemoryTableFields =
    "You must define at least one field before you can open an in-memory table at design-time";
// The engine's function table and a function's record have no room for more.
inline constexpr const char* STooManyFunctions = "Too many functions: at most 1023 can be defined";
inline constexpr const char* STooManyFunctionParams =
    "Too many parameters for function '%s': at most 64 can be declared";
// The engine takes file names and format texts of at most 255 characters; a cut name would
// name another file.
inline constexpr const char* STextTooLong = "'%s' is longer than 255 characters";
// Streams are read whole into one buffer of at most 2 GB.
inline constexpr const char* SStreamTooLarge = "The stream is too large to load";
inline constexpr const char* SLargeIntParam =
    "Large-integer parameter values can be neither assigned nor retrieved";

}  // namespace tablestore
