/*
 * Turns the engine's numeric error codes into exceptions, constant names and message texts. One
 * constant table, searched by code, pairs each code with a message template and the context fields
 * that fill its placeholders. RaiseError reads the socket and system error numbers, builds a
 * context from the caller's site, keeps it as the object's last context and throws an exception
 * that carries it. The free functions work on a context passed in and take no lock, while the
 * TEngineErrors methods reach the shared last context under its lock. Formatting needs a code and
 * a context, so a text can be produced long after the error was raised, from whichever context is
 * then stored.
 */
#include "tablestore/storage/engine_errors.h"

#include <algorithm>
#include <iterator>

#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The context field that fills one placeholder.
enum ContextField : uint8_t {
  // Must stay the first enumerator, with the value 0: the table lists only the fields a message
  // uses, and C++ zero-fills the remaining places of Fields. An entry written {cfTable} therefore
  // means cfTable followed by three times cfNone.
  cfNone,
  cfServer,
  cfUser,
  cfDatabase,
  cfTable,
  // Text rather than a field object, so it can also hold a field number, as message 10023 uses it.
  cfField,
  cfIndex,
  // Free text from the caller, and also the reason that goes into the last placeholder of a
  // ReasonMessage.
  cfMessage,
  cfProcedure,
  cfEvent,
  // This and cfColumn are numbers in the context and become decimal text in FieldText.
  cfLine,
  cfColumn,
  // Filled by RaiseError from the system's last error, not from the caller's site; message 11047
  // shows it.
  cfOsError,
};

// One row of the table. A new row needs its fields in the order in which the placeholders stand in
// the message, since they are matched by position alone. At most four placeholders can be filled
// this way.
struct ErrorEntry {
  // The search key: codes must be unique and ascending, or the binary search in FindError can miss
  // an entry that is there.
  uint16_t Code;
  // The symbolic name that EngineErrorCodeName returns. Codes 11299 to 11307 have an empty one, so
  // by name they look the same as a code that is not in the table; it must not be nullptr, because
  // a std::string is built from it.
  const char* Name;
  // nullptr for a code without a message of its own.
  const char* Message;
  // The fields for the placeholders in order; the rest are cfNone.
  ContextField Fields[4];
  // For a refusal that the server may give its reason for: the message used instead when the
  // context carries one, the reason filling its last placeholder.
  const char* ReasonMessage = nullptr;
};

// Sorted by code.
constexpr ErrorEntry kErrors[] = {
    {0, "STORE_NONE", nullptr, {}},
    {8705, "STORE_BOF", "Beginning of table '%s' unexpectedly encountered", {cfTable}},
    {8706, "STORE_EOF", "End of table '%s' unexpectedly encountered", {cfTable}},
    {8708,
     "STORE_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'%s'",
     {cfTable}},
    {8709, "STORE_NOCURRREC", "No current record in the table '%s'", {cfTable}},
    {8710, "STORE_RECNOTFOUND", "Record not found in the table '%s'", {cfTable}},
    {8711, "STORE_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {cfTable}},
    {8961, "STORE_HEADERCORRUPT", "Header information corrupt in the table '%s'", {cfTable}},
    {8962, "STORE_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {cfTable}},
    {8963, "STORE_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {cfTable}},
    {8965, "STORE_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {cfTable}},
    {9217, "STORE_READERR", "Error reading from the table '%s'", {cfTable}},
    {9218, "STORE_WRITEERR", "Error writing to the table '%s'", {cfTable}},
    {9477, "STORE_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {cfTable}},
    {9479, "STORE_TABLEFULL", "The table '%s' is full and cannot contain any more data", {cfTable}},
    {9480,
     "STORE_DATABASEFULL",
     "The database '%s' is full and cannot contain any more tables",
     {cfDatabase}},
    {9482, "STORE_INTERNALLIMIT", "Too many filters defined for the table '%s'", {cfTable}},
    {9487,
     "STORE_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
     "fields in an index exceeded in the table '%s'",
     {cfTable}},
    {9492,
     "STORE_FLDLIMIT",
     "Maximum or minimum limits on number of fields exceeded in the table '%s'",
     {cfTable}},
    {9494, "STORE_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {cfTable}},
    {9498,
     "STORE_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'",
     {cfTable}},
    {9729,
     "STORE_KEYVIOL",
     "Duplicate key found in the index '%s' of the table '%s'",
     {cfIndex, cfTable}},
    {9730,
     "STORE_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {cfField, cfTable}},
    {9731,
     "STORE_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {cfField, cfTable}},
    {9732,
     "STORE_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     {cfField, cfTable}},
    {9985,
     "STORE_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     {cfField, cfTable}},
    {9993,
     "STORE_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {cfTable}},
    {9998,
     "STORE_INVALIDBLOBOFFSET",
     "Invalid BLOB offset into the table '%s' specified",
     {cfTable}},
    {10000,
     "STORE_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {cfField, cfTable}},
    {10006,
     "STORE_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table "
     "'%s'",
     {cfField, cfTable}},
    {10010,
     "STORE_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {cfTable}},
    {10015, "STORE_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {cfTable}},
    {10022,
     "STORE_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {cfIndex, cfTable}},
    {10023,
     "STORE_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {cfField, cfIndex, cfTable}},
    {10026,
     "STORE_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     {cfIndex, cfTable}},
    {10027,
     "STORE_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     {cfIndex, cfTable}},
    {10029, "STORE_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {cfTable}},
    {10030,
     "STORE_INVALIDBLOBHANDLE",
     "Invalid BLOB handle for the table '%s' specified",
     {cfTable}},
    {10031, "STORE_TABLEOPEN", "The table '%s' is already in use", {cfTable}},
    {10038,
     "STORE_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {cfField, cfTable}},
    {10050, "STORE_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {cfTable}},
    {10051,
     "STORE_INVALIDFILTER",
     "Filter error for the table '%s' - %s at line %u, column %u",
     {cfTable, cfMessage, cfLine, cfColumn}},
    {10221,
     "STORE_LOCKREADLOCK",
     "Cannot read lock the lock file for the database '%s'",
     {cfDatabase}},
    {10222,
     "STORE_LOCKREADUNLOCK",
     "Cannot read unlock the lock file for the database '%s'",
     {cfDatabase}},
    {10223,
     "STORE_LOCKWRITELOCK",
     "Cannot write lock the lock file for the database '%s'",
     {cfDatabase}},
    {10224,
     "STORE_LOCKWRITEUNLOCK",
     "Cannot write unlock the lock file for the database '%s'",
     {cfDatabase}},
    {10225, "STORE_READLOCK", "Cannot read lock the table '%s'", {cfTable}},
    {10226, "STORE_READUNLOCK", "Cannot read unlock the table '%s'", {cfTable}},
    {10227, "STORE_WRITELOCK", "Cannot write lock the table '%s'", {cfTable}},
    {10228, "STORE_WRITEUNLOCK", "Cannot write unlock the table '%s'", {cfTable}},
    {10229, "STORE_TRANSLOCK", "Transaction cannot lock the database '%s'", {cfDatabase}},
    {10230, "STORE_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {cfDatabase}},
    {10241, "STORE_LOCKED", "Cannot lock the table '%s'", {cfTable}},
    {10242, "STORE_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {cfTable}},
    {10253, "STORE_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {cfTable}},
    {10258, "STORE_RECLOCKFAILED", "Cannot lock record in the table '%s'", {cfTable}},
    {10498,
     "STORE_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {cfTable}},
    {10753,
     "STORE_NOTABLOB",
     "Invalid BLOB field '%s' specified for the table '%s'",
     {cfField, cfTable}},
    {11010, "STORE_OSENOENT", "Table '%s' does not exist", {cfTable}},
    {11012,
     "STORE_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {cfTable}},
    {11013, "STORE_OSEACCES", "Access denied to table '%s' or its backup files", {cfTable}},
    {11014, "STORE_OSEBADF", "Invalid operating system file handle for the table '%s'", {cfTable}},
    {11016,
     "STORE_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {}},
    {11023,
     "STORE_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     {cfTable}},
    {11025, "STORE_OSENOTSAM", "The table '%s' has been moved", {cfTable}},
    {11047,
     "STORE_OSUNKNOWN",
     "An unknown operating system error %s occurred with the table '%s'",
     {cfOsError, cfTable}},
    {11276,
     "STORE_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     {cfServer}},
    {11277,
     "STORE_REMOTEENCRYPTREQ",
     "The database server at '%s' requires an encrypted connection",
     {cfServer}},
    {11279,
     "STORE_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please "
     "check the server log",
     {cfMessage, cfServer}},
    {11280,
     "STORE_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     {cfServer}},
    {11281,
     "STORE_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not "
     "accepting new logins",
     {cfServer},
     "A connection to the database server at '%s' cannot be established, %s"},
    {11282,
     "STORE_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of "
     "server or user connections has been reached",
     {cfServer}},
    {11283,
     "STORE_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is "
     "blocked",
     {cfServer}},
    {11284, "STORE_REMOTECALLBACK", nullptr, {}},
    {11285,
     "STORE_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {cfServer}},
    {11286,
     "STORE_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the "
     "server",
     {cfServer}},
    {11287,
     "STORE_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information "
     "provided is invalid",
     {cfServer}},
    {11288,
     "STORE_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the "
     "database server at '%s'",
     {cfUser, cfDatabase, cfServer}},
    {11289,
     "STORE_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server "
     "at '%s'",
     {cfUser, cfServer}},
    {11290, "STORE_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291,
     "STORE_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     {cfUser, cfServer}},
    {11292,
     "STORE_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     {cfUser, cfServer}},
    {11293, "STORE_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294,
     "STORE_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     {cfDatabase, cfServer}},
    {11295,
     "STORE_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     {cfDatabase, cfServer}},
    {11296, "STORE_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297,
     "STORE_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {cfUser, cfDatabase, cfServer}},
    {11298,
     "STORE_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     {cfUser, cfDatabase, cfServer}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300,
     "",
     "The procedure '%s' does not exist on the database server at '%s'",
     {cfProcedure, cfServer}},
    {11301,
     "",
     "The procedure '%s' already exists on the database server at '%s'",
     {cfProcedure, cfServer}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303,
     "",
     "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'",
     {cfUser, cfProcedure, cfServer}},
    {11304,
     "",
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'",
     {cfUser, cfProcedure, cfServer}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306,
     "",
     "The event '%s' does not exist on the database server at '%s'",
     {cfEvent, cfServer}},
    {11307,
     "",
     "The event '%s' already exists on the database server at '%s'",
     {cfEvent, cfServer}},
    {11308,
     "STORE_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {cfServer}},
    {11309,
     "STORE_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     {cfTable, cfMessage}},
    {11310,
     "STORE_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     {cfTable, cfMessage}},
    {11312,
     "STORE_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table '%s' - %s",
     {cfTable, cfMessage}},
    {11313,
     "STORE_SAVESTREAMERROR",
     "An error occurred during the saving of the table '%s' to a stream - %s",
     {cfTable, cfMessage}},
    {11314,
     "STORE_TRIGGERERROR",
     "An error occurred during a trigger on the table '%s' - %s",
     {cfTable, cfMessage}},
    {11949,
     "STORE_SQLPARSE",
     "SQL parsing error - %s at line %u, column %u",
     {cfMessage, cfLine, cfColumn}},
    {11950, "STORE_SQLEXEC", "SQL execution error - %s", {cfMessage}},
    {12035, "STORE_OLDVERSION", "The table '%s' is not the correct version", {cfTable}},
    {12036, "STORE_BADSIGNATURE", "The table '%s' is not a valid table", {cfTable}},
    {12292,
     "STORE_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {cfField, cfIndex, cfTable}},
    {13060, "STORE_TABLEEXISTS", "The table '%s' already exists", {cfTable}},
    {15001, "STORE_COMPRESS", "Error compressing data", {}},
    {15002, "STORE_UNCOMPRESS", "Error uncompressing data", {}},
    {15878,
     "STORE_CANNOTLOADLDDRV",
     "The locale support for the table '%s' is not available or installed",
     {cfTable}},
};

// Stands in both for a code that has no entry and for an entry without a message, such as 0 or
// 11284.
constexpr char kUnknownErrorText[] = "An unknown error occurred";

// The entry for a code, or nullptr when the table has none. The pointer leads into the constant
// table, so it stays valid and nobody frees it.
const ErrorEntry* FindError(uint16_t Code) {
  // Finds the first entry whose code is not below the one asked for, which need not be the same
  // code: 8707 lands on the entry for 8708.
  const auto found =
      std::lower_bound(std::begin(kErrors), std::end(kErrors), Code,
                       [](const ErrorEntry& Entry, uint16_t Value) { return Entry.Code < Value; });
  // The end test has to come first, because a code above 15878 gives the end position, which must
  // not be read. The second test turns a near hit, such as 8708 for 8707, into "not found".
  if (found == std::end(kErrors) || found->Code != Code) return nullptr;
  return found;
}

// A database or table named by its file path is shown with the separator a person types on
// this system; the context itself keeps the name as the engine holds it.
std::string PathText(std::string Name) {
  // Each backslash is replaced, wherever it stands: data\orders is shown as data/orders. Name is a
  // parameter taken by value, so the change touches only this copy.
  std::replace(Name.begin(), Name.end(), '\\', '/');
  return Name;
}

// The text for one placeholder. Database and table names pass through PathText and numbers become
// decimal text; the other values go in as they are. A new ContextField needs a case here, or its
// placeholder comes out empty.
std::string FieldText(ContextField Field, const EngineErrorContext& Context) {
  switch (Field) {
    case cfServer:
      return Context.Server.Str();
    case cfUser:
      return Context.User.Str();
    case cfDatabase:
      return PathText(Context.Database.Str());
    case cfTable:
      return PathText(Context.Table.Str());
    case cfField:
      return Context.Field.Str();
    case cfIndex:
      return Context.Index.Str();
    case cfMessage:
      return Context.Message.Str();
    case cfProcedure:
      return Context.Procedure.Str();
    case cfEvent:
      return Context.Event.Str();
    case cfLine:
      // Printed as unsigned to agree with the %u in the messages, so a value of -1 would show as
      // 4294967295.
      return std::to_string(static_cast<uint32_t>(Context.Line));
    case cfColumn:
      return std::to_string(static_cast<uint32_t>(Context.Column));
    case cfOsError:
      // The number is already text when it reaches the message, which is why message 11047 can
      // take it with %s.
      return std::to_string(Context.OsError);
    case cfNone:
      break;
  }
  // Reached for cfNone, so a placeholder without a field vanishes from the message instead of
  // failing.
  return std::string();
}

}  // namespace

// Builds a context from the code and the values known where the error arises. SocketError and
// OsError are not part of the site and keep their defaults here; RaiseError sets them afterwards,
// and another caller that needs them must do the same.
EngineErrorContext MakeErrorContext(uint16_t Code, const EngineErrorSite& Site) {
  EngineErrorContext context;
  context.Code = Code;
  context.Server = Site.Server.View();
  context.User = Site.User.View();
  context.Database = Site.Database.View();
  context.Table = Site.Table.View();
  context.Field = Site.Field.View();
  context.Index = Site.Index.View();
  context.Message = Site.Message.View();
  context.Procedure = Site.Procedure.View();
  context.Event = Site.Event.View();
  context.Line = Site.Line;
  context.Column = Site.Column;
  return context;
}

// Fills the template in a single pass, taking the next entry of Fields at each placeholder. It
// depends only on its two arguments, so it can be used on the context of a caught exception as
// well as on the stored one. It never fails for an unknown code but returns the general text.
std::string FormatEngineErrorMessage(uint16_t Code, const EngineErrorContext& Context) {
  const ErrorEntry* entry = FindError(Code);
  // The entry must be tested before its message: code 0 has an entry whose message is nullptr, and
  // the loop below would read through that pointer.
  if (entry == nullptr || entry->Message == nullptr) return kUnknownErrorText;
  // Both parts are needed: an entry with a second wording and a context with a reason in it. Only
  // 11281 has such a wording; without a reason it keeps the standard one about the server not
  // accepting new logins.
  const bool withReason = entry->ReasonMessage != nullptr && Context.Message.Length() > 0;
  std::string text;
  // Counts placeholders, not characters, and so gives the position in Fields.
  size_t next = 0;
  // Only the template is scanned, never the inserted values, so a table named "a%sb" appears
  // exactly so and does not use up a field.
  for (const char* p = withReason ? entry->ReasonMessage : entry->Message; *p != '\0'; ++p) {
    // Looking one character ahead stays within the string, since at the last character p[1] is the
    // terminating zero. A percent sign followed by anything but s or u is copied like ordinary
    // text.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
      // The bound covers a fifth placeholder, which gets cfNone and so an empty text instead of a
      // read past the array.
      ContextField field = next < std::size(entry->Fields) ? entry->Fields[next] : cfNone;
      // For 11281 with server "db1" and reason "closed for backup", placeholder 0 takes cfServer;
      // placeholder 1 finds cfNone and takes cfMessage. The text then reads "A connection to the
      // database server at 'db1' cannot be established, closed for backup".
      if (withReason && field == cfNone) field = cfMessage;
      text += FieldText(field, Context);
      ++next;
      // Steps from the percent sign to its letter; the loop's own step then passes the letter,
      // which would otherwise be copied into the text.
      ++p;
    } else {
      text += *p;
    }
  }
  // Cuts from the end and counts in bytes. Where the caller's message stands last, as in 11309 to
  // 11314, its tail is what gets lost.
  if (text.size() > kMaxErrorMessageLength) text.resize(kMaxErrorMessageLength);
  return text;
}

// Gives an empty text both for a code outside the table and for one listed without a name; code 0
// gives "STORE_NONE".
std::string EngineErrorCodeName(uint16_t Code) {
  const ErrorEntry* entry = FindError(Code);
  // The test is needed because entry is nullptr for an unknown code.
  return entry == nullptr ? std::string() : std::string(entry->Name);
}

// ---- TEngineErrors ------------------------------------------------------------------------------

void TEngineErrors::RaiseError(uint16_t Code, const EngineErrorSite& Site) {
  // Held until the exception leaves the function; unwinding the stack then releases it, so a
  // handler can call the other methods of this object.
  TSectionGuard guard(lock_);
  // The last errors are read before anything else can change them.
  const int32_t socketError = OsGetLastSocketError();
  // Kept in a local until the context exists, because the assignment that follows replaces the
  // whole of context_.
  const int32_t osError = OsGetLastError();
  // Overwrites everything from the previous error, so no name or number of an older one remains.
  // The two error numbers must be set after this line, or they would be lost.
  context_ = MakeErrorContext(Code, Site);
  context_.SocketError = socketError;
  // The value that message 11047 prints: with 5 and the table "orders" it reads "An unknown
  // operating system error 5 occurred with the table 'orders'".
  context_.OsError = osError;
  // Built completely while the lock is held, so no other thread's context can get into it.
  throw EStoreEngineError(Code, context_);
}

// Formats any code against the context stored last. The Code inside that context is not consulted,
// so the names in the text belong to the latest stored error even when another code is asked for.
std::string TEngineErrors::FormatErrorMessage(uint16_t Code) {
  TSectionGuard guard(lock_);
  // The lock covers the whole formatting, since the fields are read one by one and another thread
  // could replace the context in between.
  return FormatEngineErrorMessage(Code, context_);
}

// Replaces the last context as a whole, error numbers included, without raising anything. Unlike
// RaiseError it does not ask the system for its last errors but keeps those that the given context
// carries.
void TEngineErrors::StoreErrorContext(const EngineErrorContext& Context) {
  TSectionGuard guard(lock_);
  context_ = Context;
}

void TEngineErrors::ClearErrorContext() {
  TSectionGuard guard(lock_);
  // Assigning a newly built context resets each field together, so a field added to the structure
  // later is covered without a change here.
  context_ = EngineErrorContext();
}

// Returns a copy and not a reference: a reference would be read after the lock is released, while
// another thread may be storing a new context.
EngineErrorContext TEngineErrors::ErrorContext() {
  TSectionGuard guard(lock_);
  // The copy is made before the guard is destroyed, so it shows one complete context and never a
  // mixture of two.
  return context_;
}

}  // namespace tablestore
