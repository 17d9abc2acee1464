// TDataEngine: the one engine object of the process.
//
// Everything in the table store reaches it through the process-wide reference (DataEngine()):
// the storage layer reads its settings (file extensions, buffer limits, lock timing) and the
// limits fixed when it starts, stores error contexts in it and raises errors through it, shares
// open files through its registries, borrows expression nodes and record bitmaps from its pools,
// and calls the outside world only through the hooks it holds. The data-access components create
// it once (CreateDataEngine), copy their settings into it, set its hooks, and start and stop it;
// the engine creates and frees the sessions.
//
// The engine is a facade over parts it owns, each with a header of its own: the error context
// (TEngineErrors, engine_errors.h), the open-file registries (TOpenFileRegistry,
// data_engine_files.h), compression and encryption (TEngineCodec, data_engine_codec.h) and the
// locale services (TEngineLocales, data_engine_locales.h). The file copies (data_engine_copies.cpp)
// work through the registries and the codec. Callers use the facade's operations only.
//
// Ownership: the engine owns its parts (and through them its locale list, its file registries
// and every file object in them), its pools, the custom-function table, the server object and
// every session it created. The hooks' objects belong to the components.
//
// Threads: several threads (server connections, the remote ping thread) use the engine at once.
// The session list, each file registry, the error context and the process-wide format settings
// have their own re-entrant lock, each kept by the part it guards; the pools lock internally.
// Settings, limits, hooks and the signature are written only while the engine is inactive and
// are read without a lock. No operation here holds two of the engine's locks at once.
//
// Failures: no operation raises by itself except RaiseError (which always raises) and the
// misconfigurations named at Start and CreateSession; hooks may raise, and their exceptions pass
// to the caller unless an operation says otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/threads.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/data_engine_codec.h"
#include "tablestore/storage/data_engine_files.h"
#include "tablestore/storage/data_engine_locales.h"
#include "tablestore/storage/data_locale.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_hooks.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/records_bitmap.h"
#include "tablestore/storage/server_interface.h"
#include "tablestore/storage/token_pool.h"

class TStrings;

namespace tablestore {

class TBaseFile;
class TLocaleStringList;

// The Size of a copy that takes its file whole.
constexpr int64_t kCopyWholeFile = -1;

// Told during a file copy the name of the open table file and the percentage done.
using TCopyProgressHandler = std::function<void(const std::string& FileName, int32_t Percent)>;

enum TEngineType : uint8_t { etLocal = 0, etServer = 1 };

// The settings the engine component copies in while the engine is inactive, with their
// defaults.
struct TEngineSettings {
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  // Backups kept by optimize, repair and alter.
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  // Copies kept by an upgrade.
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";
  // Bytes and units of each table's caches.
  int32_t MaxTableDataBufferSize = 32768;
  int32_t MaxTableDataBufferCount = 8192;
  int32_t MaxTableIndexBufferSize = 65536;
  int32_t MaxTableIndexBufferCount = 8192;
  int32_t MaxTableBlobBufferSize = 32768;
  int32_t MaxTableBlobBufferCount = 8192;
  // Percentages (0 to 100): a filter selecting at most this share keeps a sorted key list; an
  // index range selecting more than this share is read record by record instead.
  uint8_t TableFilterIndexThreshhold = 1;
  uint8_t TableFilterScanThreshhold = 90;
  // Milliseconds slept between two attempts, and attempts after the first, of the lock file's
  // table read, table write and transaction locks.
  uint16_t TableReadLockWaitTime = 3;
  uint16_t TableReadLockRetryCount = 32768;
  uint16_t TableWriteLockWaitTime = 3;
  uint16_t TableWriteLockRetryCount = 32768;
  uint16_t TableTransLockWaitTime = 3;
  uint16_t TableTransLockRetryCount = 32768;
  // Chooses the limits that Start fixes.
  bool LargeFileSupport = false;
};

// The limits fixed by Start (zero before the first start).
struct TEngineLimits {
  // Largest table file; growing past it raises 9479.
  int64_t MaxTableFileSize = 0;
  // Most records in a table.
  int64_t MaxTableRecordCount = 0;
  // Top of the lock offsets in a lock file; the 65535 bytes below it are the file's own area.
  int64_t TableLockTop = 0;
  // Lock slot s takes its transaction byte at this base - s.
  int64_t TableTransLockBase = 0;
  // Bases below which each slot's read and write lock areas lie.
  int64_t TableReadLockBase = 0;
  int64_t TableWriteLockBase = 0;
  // Bytes per slot area, and their spacing.
  int64_t LockAreaSize = 0;
  int64_t MaxLockSlots = 0;
  // MaxLockSlots x LockAreaSize: the span below TableWriteLockBase covering every slot's write
  // area.
  int64_t AllSlotsWriteAreaSize = 0;
  // Record n is locked at the byte RecordLockTop - n.
  int64_t RecordLockTop = 0;
  // RecordLockTop - MaxTableRecordCount; semaphore n is the byte SemaphoreLockBase - n.
  int64_t SemaphoreLockBase = 0;
  int64_t MaxSemaphores = 0;
};

class TDataEngine {
 public:
  TDataEngine();
  // Frees the server object, then every session (whose tables write what they hold cached and
  // close their files), then stops: the file objects go last.
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- Settings and signature -----------------------------------------------------------------

  // Written only while the engine is inactive.
  TEngineSettings Settings;

  void SetEngineType(TEngineType Value) { serverEngine_ = Value == etServer; }
  bool IsServerEngine() const { return serverEngine_; }

  // Stores the text (cut to 255 characters) and its MD5 digest.
  void SetEngineSignature(const std::string& Signature);
  const std::string& EngineSignature() const { return signature_; }
  const TMD5Digest& SignatureDigest() const { return signatureDigest_; }
  // The digest of the default signature text.
  static const TMD5Digest& DefaultSignatureDigest();
  // True for the digest of the current or of the default signature: what every reader of a
  // table file, stream, copy or frame accepts.
  bool IsAcceptedSignature(const TMD5Digest& Digest) const;

  // ---- Activation -----------------------------------------------------------------------------

  // Seeds the random generator, notes the operating system, fixes the limits from
  // LargeFileSupport, loads the custom functions through the loader hook (whose failure passes
  // on) and, on a server engine without a server object, creates one through the registered
  // server factory (EInvalidOperation when none is registered).
  void Start(const TServerSettings& ServerSettings);
  // Empties the custom-function table, frees the server object and every file object of both
  // registries (the contents of in-memory databases end here). The sessions stay: a table still
  // open in one would be left without its file objects, so callers free their sessions first.
  void Stop();
  // Start the server object's listeners; nothing on a local engine.
  void StartAdminServer();
  void StartMainServer();
  IDataServer* Server() const { return server_.get(); }

  const TEngineLimits& Limits() const { return limits_; }
  // True on the consumer family of the original platform's version 4.0; the locale routines
  // behave differently there. Never true on this system, noted by Start.
  bool IsWindows95() const { return windows95_; }

  // True for the table format versions 0 to 6 (6 is current).
  static bool IsKnownTableVersion(uint8_t VersionByte);
  // "1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00" for 0 to 6; empty for any other.
  static std::string TableVersionText(uint8_t VersionByte);

  // ---- Sessions -------------------------------------------------------------------------------

  // Creates a session through the registered session factory (EInvalidOperation when none is
  // registered) and lists it; the engine owns it.
  IDataSession* CreateSession();
  // Frees a listed session; does nothing for one that is not listed.
  void FreeSession(IDataSession* Session);
  int32_t SessionCount() const;

  // ---- Pools ----------------------------------------------------------------------------------

  // A cleared node, from the pool when it has one. The pool is made on first use through the
  // factory the expression engine registers (EInvalidOperation when none is registered).
  TExpToken* AllocToken();
  // Gives the node back (freed when the pool is full) and clears the variable; nil is ignored.
  // EInvalidOperation, as AllocToken, when there is no pool to give it to.
  void FreeToken(TExpToken*& Token);
  // A bitmap with no record set, from the pool when it has one. A pooled bitmap keeps the Size it
  // had when it was given back (a new one has Size 0); callers size it with SetSize before use,
  // and no record is set whatever size they give it.
  std::unique_ptr<TRecordsBitmap> AllocBitmap();
  // Gives the bitmap back (freed when the pool is full) and empties the variable; nil is ignored.
  void FreeBitmap(std::unique_ptr<TRecordsBitmap>& Bitmap);

  // ---- Locks ----------------------------------------------------------------------------------

  // The general lock: held while the process-wide format settings are switched to a table's
  // locale and back.
  void Lock() { locales_.Lock(); }
  void Unlock() { locales_.Unlock(); }
  // The error lock: held by a caller that stores a context and raises from it in one hold.
  void LockErrors() { errors_.Lock(); }
  void UnlockErrors() { errors_.Unlock(); }

  // ---- Open-file registries (TOpenFileRegistry, data_engine_files.h) --------------------------
  //
  // InMemory chooses the registry of in-memory database files instead of the one of disk files.
  // Each operation holds that registry's lock for its whole run; negative results are negated
  // engine error codes. Names compare trimmed of blanks and ignoring case under the user's
  // locale; names it only sorts alike ("ss" and sharp s) stay different files.

  // Binary search of the registry: true when the name is registered; Index is its entry or the
  // place where it would be inserted, as the registry stood during the search.
  bool FindFile(const std::string& Name, bool InMemory, int32_t& Index);
  // Registered, or (disk files) present on disk.
  bool FileExists(const std::string& Name, bool InMemory);
  // Clears the list and adds the names matching the wildcard pattern (a path whose last part
  // holds "*" and "?"): the registered in-memory files, or the files on disk; without their
  // directory, and without their extension unless WithExtensions is set. False when the disk's
  // folder could not be read (ListFiles; the operating system's error is the last one).
  bool GetFileNames(bool InMemory, const std::string& Pattern, TStrings& List, bool WithExtensions);
  // The first name of the directory + the first 5 digits of the calling thread's id + a counter
  // from 0 + the extension that no file of the chosen store has.
  std::string GetUniqueFileName(const std::string& Directory, const std::string& Extension,
                                bool InMemory);
  // Creates (empties) the file exclusively and opens it: the handle number, or -11013 while the
  // file is open anywhere (with CreateNew also when it exists), or an operating-system error.
  TFileOpenResult CreateFile(const std::string& Name, const TFileCreateOptions& Options);
  // Opens the file and adds a handle: the handle number, or -11013 when the file is held
  // exclusively or exclusive access is asked while it is open, -11010 for a missing file.
  TFileOpenResult OpenFile(const std::string& Name, const TFileOpenOptions& Options);
  // Closes the handle; the last close drops a disk file from the registry and deletes a
  // temporary file. 0, or -11010 for a file that is not registered or has no handles.
  int32_t CloseFile(TBaseFile* File, bool InMemory, int32_t Handle);
  // Refused (-11013) while the file is open or when the new name is registered.
  int32_t RenameFile(const std::string& OldName, bool InMemory, const std::string& NewName);
  // Renames the file that one exclusive handle holds, which keeps holding it (RenameHeldFile of
  // the registry).
  int32_t RenameHeldFile(TBaseFile* File, bool InMemory, const std::string& NewName);
  // Refused (-11013) while the file is open.
  int32_t DeleteFile(const std::string& Name, bool InMemory);
  // The names of the registered files, in the registry's order.
  std::vector<std::string> RegisteredFileNames(bool InMemory);
  // What the blocks of the in-memory files made from now on are counted in (a server counts its
  // clients' in-memory databases); an empty maker: nothing counts them.
  void SetMemoryFileCharges(TMemoryFileChargeMaker Maker) {
    memoryFiles_.SetChargeMaker(std::move(Maker));
  }

  // ---- File copies (data_engine_copies.cpp) -----------------------------------------------------
  //
  // A copy with a Level above 0 is compressed: the marker digest, the level byte, then one chunk
  // (a 32-bit length and the compressed bytes) per 65536 bytes of the file. Progress is told the
  // name of the open table file and the percentage done, at 0, whenever it grew by Step, and at
  // 100, with the copy's file locks given back meanwhile (each end is where it was after). Results
  // are 0 or a negated engine error code (9217 and 9218 for failed reads and writes, 15002 for a
  // damaged copy); compression failures raise 15001 / 15002.

  // Writes a copy of the open file into a new file (kept registered, closed).
  int32_t CopyToFile(TBaseFile& Source, int32_t SourceHandle, const std::string& DestName,
                     bool DestInMemory, int32_t Level, const TCopyProgressHandler& Progress,
                     int32_t Step);
  // Replaces the open file's contents with those of a copy file.
  int32_t CopyFromFile(TBaseFile& Dest, int32_t DestHandle, const std::string& SourceName,
                       bool SourceInMemory, const TCopyProgressHandler& Progress, int32_t Step);
  // Appends a copy of the open file at the current position of another open file: of the whole
  // file (Size kCopyWholeFile), or of exactly its first Size bytes, which a copy inside a stream
  // that records a size must hold; a file that ends before them fails with 9217.
  int32_t CopyToOpenFile(TBaseFile& Source, int32_t SourceHandle, TBaseFile& Dest,
                         int32_t DestHandle, int32_t Level, const TCopyProgressHandler& Progress,
                         int32_t Step, int64_t Size);
  // Replaces the open file's contents with the copy that starts at the current position of
  // another open file and stands for Size bytes.
  int32_t CopyFromOpenFile(TBaseFile& Dest, int32_t DestHandle, TBaseFile& Source,
                           int32_t SourceHandle, int64_t Size, const TCopyProgressHandler& Progress,
                           int32_t Step);
  // Moves past the copy that starts at the current position and stands for Size bytes.
  int32_t SkipInOpenFile(TBaseFile& File, int32_t Handle, int64_t Size);

  // ---- Compression and encryption (TEngineCodec, data_engine_codec.h) ------------------------
  //
  // Each forwards to the engine's TEngineCodec, whose header states what it does and raises.

  std::vector<uint8_t> Compress(const void* Buffer, int32_t Count, int32_t Level) {
    return codec_.Compress(Buffer, Count, Level);
  }
  std::vector<uint8_t> Decompress(const void* Buffer, int32_t Count) {
    return codec_.Decompress(Buffer, Count);
  }
  std::vector<uint8_t> Decompress(const void* Buffer, int32_t Count, int32_t MaxBytes) {
    return codec_.Decompress(Buffer, Count, MaxBytes);
  }
  std::vector<uint8_t> CryptoInit(const void* Key, int32_t KeyLength) {
    return codec_.CryptoInit(Key, KeyLength);
  }
  void EncryptBlock(std::vector<uint8_t>& Context, uint8_t* Block) {
    codec_.EncryptBlock(Context, Block);
  }
  void DecryptBlock(std::vector<uint8_t>& Context, uint8_t* Block) {
    codec_.DecryptBlock(Context, Block);
  }
  void CryptoReset(std::vector<uint8_t>& Context) { codec_.CryptoReset(Context); }
  void EncryptBuffer(std::vector<uint8_t>& Context, void* Buffer, int32_t Count) {
    codec_.EncryptBuffer(Context, Buffer, Count);
  }
  void DecryptBuffer(std::vector<uint8_t>& Context, void* Buffer, int32_t Count) {
    codec_.DecryptBuffer(Context, Buffer, Count);
  }

  // ---- Errors (TEngineErrors, engine_errors.h) ------------------------------------------------
  //
  // Each forwards to the engine's TEngineErrors, whose header states what it does; RaiseError
  // never returns.

  [[noreturn]] void RaiseError(uint16_t Code, const EngineErrorSite& Site = {}) {
    errors_.RaiseError(Code, Site);
  }
  std::string FormatErrorMessage(uint16_t Code) { return errors_.FormatErrorMessage(Code); }
  void StoreErrorContext(const EngineErrorContext& Context) { errors_.StoreErrorContext(Context); }
  void ClearErrorContext() { errors_.ClearErrorContext(); }
  EngineErrorContext ErrorContext() { return errors_.ErrorContext(); }

  static std::string ErrorCodeName(uint16_t Code);
  static std::string RequestName(uint16_t Code);
  // The code of an EStoreEngineError; 11047 STORE_OSUNKNOWN for any other exception.
  static uint16_t GetErrorCode(const std::exception& Error);

  // ---- Locales and format settings (TEngineLocales, data_engine_locales.h) --------------------
  //
  // Each forwards to the engine's TEngineLocales, whose header states what it does.

  int32_t LocaleCount() const { return locales_.LocaleCount(); }
  const TDataLocale& Locale(int32_t Index) const { return locales_.Locale(Index); }
  static bool IsValidLocaleId(uint32_t LocaleId) {
    return TEngineLocales::IsValidLocaleId(LocaleId);
  }
  bool LocaleNameExists(const std::string& Name) const { return locales_.LocaleNameExists(Name); }
  uint32_t LocaleIdByName(const std::string& Name) const { return locales_.LocaleIdByName(Name); }
  void GetLocale(uint32_t LocaleId, TCharOrder& Order) const {
    locales_.GetLocale(LocaleId, Order);
  }
  static void GetFormatSettings(TFormatSettings& Settings) {
    TEngineLocales::GetFormatSettings(Settings);
  }
  static void SetFormatSettings(const TFormatSettings& Settings) {
    TEngineLocales::SetFormatSettings(Settings);
  }
  static void GetLocaleFormatSettings(uint32_t LocaleId, TFormatSettings& Settings) {
    TEngineLocales::GetLocaleFormatSettings(LocaleId, Settings);
  }

  // ---- Full-text index (TEngineLocales, data_engine_locales.h) --------------------------------
  //
  // Each forwards to the engine's TEngineLocales, whose header states what it does.

  static void GetTextIndexDefaults(TStrings& StopWords, TCharSet& SpaceChars,
                                   TCharSet& IncludeChars) {
    TEngineLocales::GetTextIndexDefaults(StopWords, SpaceChars, IncludeChars);
  }
  static TCharSet GetDefaultSpaceChars() { return TEngineLocales::GetDefaultSpaceChars(); }
  static TCharSet GetDefaultIncludeChars() { return TEngineLocales::GetDefaultIncludeChars(); }
  std::string DoTextIndexFilter(const std::string& TableName, const std::string& FieldName,
                                const std::string& Text) const {
    return locales_.DoTextIndexFilter(TableName, FieldName, Text);
  }
  bool DoTextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                              const std::string& Word) const {
    return locales_.DoTextIndexTokenFilter(TableName, FieldName, Word);
  }
  void SplitWords(const std::string& TableName, const std::string& FieldName, std::string_view Text,
                  TLocaleStringList& List, const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                  bool CountMode, bool SearchMode) const {
    locales_.SplitWords(TableName, FieldName, Text, List, SpaceChars, IncludeChars, CountMode,
                        SearchMode);
  }

  // ---- Custom functions -----------------------------------------------------------------------

  // Empties the table and, with a loader set, has it fill the table (at most 1023 functions;
  // more raise EInvalidOperation and leave the table empty).
  void LoadCustomFunctions();
  void ClearCustomFunctions();
  int32_t CustomFunctionCount() const { return static_cast<int32_t>(functions_.size()); }
  // The first function of the name, ignoring case; nil when none.
  const CustomFunctionRecord* FindCustomFunction(const std::string& Name) const;
  // Clears Result, then, with the custom-function hook set, has it evaluate the function (name
  // upper-cased). Without a hook the result stays empty (NULL).
  void DoCustomFunction(const std::string& Name, uint8_t ResultType,
                        std::span<const FieldDescriptor> Params,
                        std::span<const uint8_t> ParamRecord, std::vector<uint8_t>& Result) const;

  // ---- Triggers -------------------------------------------------------------------------------

  void DoTrigger(uint8_t Kind, IDataSession* Session, IDataDirectory* Database, IDataCursor* Cursor,
                 IDataTable* Table, const uint8_t* NewRecord, const uint8_t* OldRecord,
                 TTriggerContext& Context) const;
  // The hook's answer, kTriggerActionFail without a hook.
  uint8_t DoTriggerError(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                         IDataCursor* Cursor, IDataTable* Table, const uint8_t* Record,
                         TTriggerContext& Context, const std::exception& Error) const;

  // ---- Server events (nothing unless this is a server engine and the hook is set) -------------

  void DoServerStart() const;
  void DoServerStop() const;
  // The hook gets a copy of the record.
  void DoServerLogEvent(const TServerLogRecord& LogRecord) const;
  // 0 without a hook.
  int32_t DoServerLogCount() const;
  // Zero-filled, then as the hook filled it.
  TServerLogRecord DoServerLogRecord(int32_t Number) const;
  // The host's object for the connection; nil without a hook.
  TObject* DoServerConnect(bool IsEncrypted, const std::string& ConnectAddress) const;
  void DoServerReconnect(bool IsEncrypted, const std::string& ConnectAddress,
                         TObject* UserData) const;
  void DoServerLogin(const std::string& UserName, TObject* UserData) const;
  void DoServerLogout(TObject*& UserData) const;
  void DoServerDisconnect(TObject* UserData, const std::string& LastConnectAddress) const;
  // Completed keeps the caller's value without a hook.
  void DoServerScheduledEvent(const std::string& EventName, bool& Completed) const;
  // Clears the results, then runs the hook with the session marked as acting for local code,
  // clearing the mark afterwards also when the hook raises.
  void DoServerProcedure(IDataSession& Session, const std::string& ProcedureName,
                         std::unique_ptr<TObject>& SessionComponent,
                         const TServerProcedureData& Params, TServerProcedureData& Results) const;

  // ---- Hook setters (an empty function switches the hook off) ---------------------------------

  void SetCryptoInitHandler(TCryptoInitHandler Handler) {
    codec_.SetCryptoInitHandler(std::move(Handler));
  }
  void SetEncryptBlockHandler(TCryptBlockHandler Handler) {
    codec_.SetEncryptBlockHandler(std::move(Handler));
  }
  void SetDecryptBlockHandler(TCryptBlockHandler Handler) {
    codec_.SetDecryptBlockHandler(std::move(Handler));
  }
  void SetCryptoResetHandler(TCryptoResetHandler Handler) {
    codec_.SetCryptoResetHandler(std::move(Handler));
  }
  void SetCompressHandler(TCompressHandler Handler) {
    codec_.SetCompressHandler(std::move(Handler));
  }
  void SetDecompressHandler(TDecompressHandler Handler) {
    codec_.SetDecompressHandler(std::move(Handler));
  }
  void SetTextIndexFilterHandler(TTextIndexFilterHandler Handler) {
    locales_.SetTextIndexFilterHandler(std::move(Handler));
  }
  void SetTextIndexTokenFilterHandler(TTextIndexTokenFilterHandler Handler) {
    locales_.SetTextIndexTokenFilterHandler(std::move(Handler));
  }
  void SetCustomFunctionHandler(TCustomFunctionHandler Handler) {
    customFunction_ = std::move(Handler);
  }
  void SetCustomFunctionsLoader(TCustomFunctionsLoader Loader) {
    functionsLoader_ = std::move(Loader);
  }
  void SetTriggerHandler(TTriggerHandler Handler) { trigger_ = std::move(Handler); }
  void SetTriggerErrorHandler(TTriggerErrorHandler Handler) { triggerError_ = std::move(Handler); }
  void SetServerStartHandler(TServerStartHandler Handler) { serverStart_ = std::move(Handler); }
  void SetServerStopHandler(TServerStopHandler Handler) { serverStop_ = std::move(Handler); }
  void SetServerLogEventHandler(TServerLogEventHandler Handler) {
    serverLogEvent_ = std::move(Handler);
  }
  void SetServerLogCountHandler(TServerLogCountHandler Handler) {
    serverLogCount_ = std::move(Handler);
  }
  void SetServerLogRecordHandler(TServerLogRecordHandler Handler) {
    serverLogRecord_ = std::move(Handler);
  }
  void SetServerConnectHandler(TServerConnectHandler Handler) {
    serverConnect_ = std::move(Handler);
  }
  void SetServerReconnectHandler(TServerReconnectHandler Handler) {
    serverReconnect_ = std::move(Handler);
  }
  void SetServerLoginHandler(TServerLoginHandler Handler) { serverLogin_ = std::move(Handler); }
  void SetServerLogoutHandler(TServerLogoutHandler Handler) { serverLogout_ = std::move(Handler); }
  void SetServerDisconnectHandler(TServerDisconnectHandler Handler) {
    serverDisconnect_ = std::move(Handler);
  }
  void SetServerScheduledEventHandler(TServerScheduledEventHandler Handler) {
    serverScheduledEvent_ = std::move(Handler);
  }
  void SetServerProcedureHandler(TServerProcedureHandler Handler) {
    serverProcedure_ = std::move(Handler);
  }

  // The encryption and compression hooks, for the file layer that applies them.
  const TCryptoInitHandler& CryptoInitHandler() const { return codec_.CryptoInitHandler(); }
  const TCryptBlockHandler& EncryptBlockHandler() const { return codec_.EncryptBlockHandler(); }
  const TCryptBlockHandler& DecryptBlockHandler() const { return codec_.DecryptBlockHandler(); }
  const TCryptoResetHandler& CryptoResetHandler() const { return codec_.CryptoResetHandler(); }
  const TCompressHandler& CompressHandler() const { return codec_.CompressHandler(); }
  const TDecompressHandler& DecompressHandler() const { return codec_.DecompressHandler(); }

 private:
  void FixLimits();
  TOpenFileRegistry& Registry(bool InMemory);
  // The node pool, made through the registered factory on first use.
  IExpTokenPool& TokenPool();

  // The parts. The error context comes first and goes last: the others raise through it, also
  // while they are freed.
  TEngineErrors errors_;
  TEngineLocales locales_;
  TEngineCodec codec_{errors_};

  bool serverEngine_ = false;
  bool windows95_ = false;
  // The node pool: made under its lock, then read through the atomic reference without it.
  std::mutex tokenPoolLock_;
  std::unique_ptr<IExpTokenPool> tokenPool_;
  std::atomic<IExpTokenPool*> tokenPoolInUse_{nullptr};
  TRecordsBitmapStack bitmapPool_;
  std::unique_ptr<IDataServer> server_;
  TEngineLimits limits_;
  TOpenFileRegistry diskFiles_{*this, false};
  TOpenFileRegistry memoryFiles_{*this, true};
  std::string signature_;
  TMD5Digest signatureDigest_{};
  std::vector<std::unique_ptr<CustomFunctionRecord>> functions_;
  mutable TCriticalSection sessionLock_;
  std::vector<std::unique_ptr<IDataSession>> sessions_;

  TCustomFunctionHandler customFunction_;
  TCustomFunctionsLoader functionsLoader_;
  TTriggerHandler trigger_;
  TTriggerErrorHandler triggerError_;
  TServerStartHandler serverStart_;
  TServerStopHandler serverStop_;
  TServerLogEventHandler serverLogEvent_;
  TServerLogCountHandler serverLogCount_;
  TServerLogRecordHandler serverLogRecord_;
  TServerConnectHandler serverConnect_;
  TServerReconnectHandler serverReconnect_;
  TServerLoginHandler serverLogin_;
  TServerLogoutHandler serverLogout_;
  TServerDisconnectHandler serverDisconnect_;
  TServerScheduledEventHandler serverScheduledEvent_;
  TServerProcedureHandler serverProcedure_;
};

// The process-wide engine object: created by the engine component's first instance (a second
// call keeps the existing one), freed by its last release. DataEngine() still answers the engine
// while it frees its sessions, and nil once they are gone.
void CreateDataEngine();
void FreeDataEngine();
// nil while there is none.
TDataEngine* DataEngine();

}  // namespace tablestore
