// The table store's engine error codes, the error context that travels with a raised error, the
// texts built from them, and the engine's store of the last context.
//
// Every failure inside the table store is reported as a 16-bit engine error code. The code's
// message has placeholders that are filled from the error context (which table, index, field,
// database, server, user, procedure or event, and for parsers a free text, a line and a column).
// The engine object (TDataEngine) owns one TEngineErrors, which keeps the context of the last
// error under its error lock and raises EStoreEngineError from it; the free functions here only
// read a context they are given, so they are safe from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/short_string.h"
#include "platform/rtl/threads.h"

namespace tablestore {

// Engine error codes, grouped by their high byte: 0x22 navigation, 0x23 corruption, 0x24 input
// and output, 0x25 limits, 0x26 integrity, 0x27 invalid request, 0x28 locks, 0x29 rights, 0x2A
// BLOBs, 0x2B operating system, 0x2C remote and server administration, 0x2E SQL, 0x2F version
// and signature, 0x30 index definition, 0x33 table existence, 0x3A compression, 0x3E locale.
// Codes 11299 to 11307 (procedure and event administration of the server) have a message but
// no name.
constexpr uint16_t STORE_NONE = 0;
constexpr uint16_t STORE_BOF = 8705;
constexpr uint16_t STORE_EOF = 8706;
constexpr uint16_t STORE_KEYORRECDELETED = 8708;
constexpr uint16_t STORE_NOCURRREC = 8709;
constexpr uint16_t STORE_RECNOTFOUND = 8710;
constexpr uint16_t STORE_ENDOFBLOB = 8711;
constexpr uint16_t STORE_HEADERCORRUPT = 8961;
constexpr uint16_t STORE_FILECORRUPT = 8962;
constexpr uint16_t STORE_MEMOCORRUPT = 8963;
constexpr uint16_t STORE_INDEXCORRUPT = 8965;
constexpr uint16_t STORE_READERR = 9217;
constexpr uint16_t STORE_WRITEERR = 9218;
constexpr uint16_t STORE_RECTOOBIG = 9477;
constexpr uint16_t STORE_TABLEFULL = 9479;
constexpr uint16_t STORE_DATABASEFULL = 9480;
constexpr uint16_t STORE_INTERNALLIMIT = 9482;
constexpr uint16_t STORE_INDEXLIMIT = 9487;
constexpr uint16_t STORE_FLDLIMIT = 9492;
constexpr uint16_t STORE_OPENBLOBLIMIT = 9494;
constexpr uint16_t STORE_BLOBLIMIT = 9498;
constexpr uint16_t STORE_KEYVIOL = 9729;
constexpr uint16_t STORE_MINVALERR = 9730;
constexpr uint16_t STORE_MAXVALERR = 9731;
constexpr uint16_t STORE_REQDERR = 9732;
constexpr uint16_t STORE_OUTOFRANGE = 9985;
constexpr uint16_t STORE_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t STORE_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t STORE_INVALIDFLDTYPE = 10000;
constexpr uint16_t STORE_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t STORE_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t STORE_INVALIDPASSWORD = 10015;
constexpr uint16_t STORE_INVALIDINDEXNAME = 10022;
constexpr uint16_t STORE_INVALIDIDXDESC = 10023;
constexpr uint16_t STORE_INVALIDKEY = 10026;
constexpr uint16_t STORE_INDEXEXISTS = 10027;
constexpr uint16_t STORE_INVALIDBLOBLEN = 10029;
constexpr uint16_t STORE_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t STORE_TABLEOPEN = 10031;
constexpr uint16_t STORE_INVALIDFIELDNAME = 10038;
constexpr uint16_t STORE_NOSUCHFILTER = 10050;
constexpr uint16_t STORE_INVALIDFILTER = 10051;
constexpr uint16_t STORE_LOCKREADLOCK = 10221;
constexpr uint16_t STORE_LOCKREADUNLOCK = 10222;
constexpr uint16_t STORE_LOCKWRITELOCK = 10223;
constexpr uint16_t STORE_LOCKWRITEUNLOCK = 10224;
constexpr uint16_t STORE_READLOCK = 10225;
constexpr uint16_t STORE_READUNLOCK = 10226;
constexpr uint16_t STORE_WRITELOCK = 10227;
constexpr uint16_t STORE_WRITEUNLOCK = 10228;
constexpr uint16_t STORE_TRANSLOCK = 10229;
constexpr uint16_t STORE_TRANSUNLOCK = 10230;
constexpr uint16_t STORE_LOCKED = 10241;
constexpr uint16_t STORE_UNLOCKFAILED = 10242;
constexpr uint16_t STORE_NEEDEXCLACCESS = 10253;
constexpr uint16_t STORE_RECLOCKFAILED = 10258;
constexpr uint16_t STORE_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t STORE_NOTABLOB = 10753;
constexpr uint16_t STORE_OSENOENT = 11010;
constexpr uint16_t STORE_OSEMFILE = 11012;
constexpr uint16_t STORE_OSEACCES = 11013;
constexpr uint16_t STORE_OSEBADF = 11014;
constexpr uint16_t STORE_OSENOMEM = 11016;
constexpr uint16_t STORE_OSENODEV = 11023;
constexpr uint16_t STORE_OSENOTSAM = 11025;
constexpr uint16_t STORE_OSUNKNOWN = 11047;
constexpr uint16_t STORE_REMOTECOMMLOST = 11276;
constexpr uint16_t STORE_REMOTEENCRYPTREQ = 11277;
constexpr uint16_t STORE_REMOTEUNKNOWN = 11279;
constexpr uint16_t STORE_REMOTECONNECT = 11280;
constexpr uint16_t STORE_REMOTENOLOGIN = 11281;
constexpr uint16_t STORE_REMOTEMAXCONNECT = 11282;
constexpr uint16_t STORE_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t STORE_REMOTECALLBACK = 11284;
constexpr uint16_t STORE_REMOTECALLBACKERR = 11285;
constexpr uint16_t STORE_REMOTEVERSION = 11286;
constexpr uint16_t STORE_REMOTEINVLOGIN = 11287;
constexpr uint16_t STORE_REMOTENOTAUTH = 11288;
constexpr uint16_t STORE_REMOTENOTADMIN = 11289;
constexpr uint16_t STORE_REMOTEINVUSER = 11290;
constexpr uint16_t STORE_REMOTENOUSER = 11291;
constexpr uint16_t STORE_REMOTEDUPUSER = 11292;
constexpr uint16_t STORE_REMOTEINVDB = 11293;
constexpr uint16_t STORE_REMOTENODB = 11294;
constexpr uint16_t STORE_REMOTEDUPDB = 11295;
constexpr uint16_t STORE_REMOTEINVDBUSER = 11296;
constexpr uint16_t STORE_REMOTENODBUSER = 11297;
constexpr uint16_t STORE_REMOTEDUPDBUSER = 11298;
constexpr uint16_t STORE_REMOTEINVREQUEST = 11308;
constexpr uint16_t STORE_IMPORTERROR = 11309;
constexpr uint16_t STORE_EXPORTERROR = 11310;
constexpr uint16_t STORE_LOADSTREAMERROR = 11312;
constexpr uint16_t STORE_SAVESTREAMERROR = 11313;
constexpr uint16_t STORE_TRIGGERERROR = 11314;
constexpr uint16_t STORE_SQLPARSE = 11949;
constexpr uint16_t STORE_SQLEXEC = 11950;
constexpr uint16_t STORE_OLDVERSION = 12035;
constexpr uint16_t STORE_BADSIGNATURE = 12036;
constexpr uint16_t STORE_SEARCHCOLREQD = 12292;
constexpr uint16_t STORE_TABLEEXISTS = 13060;
constexpr uint16_t STORE_COMPRESS = 15001;
constexpr uint16_t STORE_UNCOMPRESS = 15002;
constexpr uint16_t STORE_CANNOTLOADLDDRV = 15878;

// The context of one raised error. Texts keep at most 255 characters.
struct EngineErrorContext {
  uint16_t Code = 0;
  // The operating system's and the socket layer's last error when the error was raised.
  int32_t OsError = 0;
  int32_t SocketError = 0;
  ShortString<> Server;
  ShortString<> User;
  ShortString<> Database;
  ShortString<> Table;
  ShortString<> Field;
  ShortString<> Index;
  // Free text: a parser's or executor's message, the reason of an import, export or stream
  // failure, the message of a failed trigger.
  ShortString<> Message;
  ShortString<> Procedure;
  ShortString<> Event;
  int32_t Line = 0;
  int32_t Column = 0;
};

// One text of an error site. It takes a std::string, a literal or a view and keeps its own copy,
// so a site built from temporaries stays valid for as long as the site itself.
class EngineErrorText {
 public:
  EngineErrorText() = default;
  template <typename TText>
  requires std::convertible_to<const TText&, std::string_view> EngineErrorText(
      const TText& Text)  // NOLINT: converts implicitly, as the texts it stands for
      : text_(std::string_view(Text)) {}

  std::string_view View() const { return text_; }

 private:
  std::string text_;
};

// Where an error was raised: what the caller knows of the place. Every member is optional, so a
// caller names only what applies, for example {.Database = Db, .Table = Name, .Index = Index}
// (every member has a default initializer, so leaving one out draws no warning).
// The code and the operating system's and the socket layer's last errors are not part of it:
// TDataEngine::RaiseError fills them itself. Texts longer than 255 characters are cut when the
// context is built.
struct EngineErrorSite {
  EngineErrorText Server{};
  EngineErrorText User{};
  EngineErrorText Database{};
  EngineErrorText Table{};
  EngineErrorText Field{};
  EngineErrorText Index{};
  // Free text: a parser's or executor's message, the reason of an import, export or stream
  // failure, the message of a failed trigger.
  EngineErrorText Message{};
  EngineErrorText Procedure{};
  EngineErrorText Event{};
  int32_t Line = 0;
  int32_t Column = 0;
};

// The context of Code raised at Site, with no operating-system or socket error.
EngineErrorContext MakeErrorContext(uint16_t Code, const EngineErrorSite& Site);

// The longest message text; longer texts are cut to their first 254 characters.
constexpr size_t kMaxErrorMessageLength = 254;

// The message of Code with its placeholders filled in order from the context ("%s" with a text,
// "%u" with the line or column; 11047 shows the OS error as a decimal number). A code without a
// message (0, 11284 and any code not in the table) gives "An unknown error occurred".
std::string FormatEngineErrorMessage(uint16_t Code, const EngineErrorContext& Context);

// The constant name of an error code ("STORE_KEYVIOL"); empty for codes without a name and for
// unknown codes.
std::string EngineErrorCodeName(uint16_t Code);

// The engine's error context: the context of the last error raised or stored, under the error
// lock. Every operation holds the lock for its whole run and takes no other lock; the lock is
// re-entrant, so a caller that holds it (Lock / Unlock) across storing a context and raising
// from it gets exactly that context into its error. Only RaiseError raises.
class TEngineErrors {
 public:
  TEngineErrors() = default;
  TEngineErrors(const TEngineErrors&) = delete;
  TEngineErrors& operator=(const TEngineErrors&) = delete;

  // Stores the code, the site and the last operating-system and socket errors as the context,
  // and raises EStoreEngineError built from it, all under the lock. Texts keep at most 255
  // characters. Never returns.
  [[noreturn]] void RaiseError(uint16_t Code, const EngineErrorSite& Site);
  // The message of a code from the stored context (at most 254 characters).
  std::string FormatErrorMessage(uint16_t Code);
  void StoreErrorContext(const EngineErrorContext& Context);
  // Every field zero or empty.
  void ClearErrorContext();
  // A copy of the stored context.
  EngineErrorContext ErrorContext();

  // The error lock.
  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }

 private:
  TCriticalSection lock_;
  EngineErrorContext context_;
};

}  // namespace tablestore
