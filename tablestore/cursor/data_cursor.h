// TDataCursor: the one object through which everything else reads and changes a table.
//
// A cursor belongs to one database; opened, it shares the database's open table (TDataTable) with
// every other cursor on that table and keeps its own position, active index, range, record
// buffers, field definitions and full-text parameters. It has a position in one order: the order
// of its active index (a walk along the B-tree's leaf pages), or physical order (record slots)
// when no index is active. Every navigation and read runs between SyncWithTable, which notices
// changes that other cursors, sessions or processes made and puts the cursor back on its record,
// and ReadUnlockTable.
//
// The implementation is split by topic: data_cursor.cpp (life cycle, guards, table values),
// data_cursor_fields.cpp (field definitions, computed fields), data_cursor_sync.cpp (change
// detection, write lock, flushing), data_cursor_pages.cpp (pages, blocks, free chains),
// data_cursor_text_params.cpp (full-text parameters), data_cursor_navigation.cpp (moving,
// bookmarks, index switching), data_cursor_walk.cpp (descents and leaf steps),
// data_cursor_search.cpp (key search, locate), data_cursor_ranges.cpp (ranges, record numbers),
// data_cursor_indexes.cpp (default indexes, structure checks), data_cursor_header.cpp (the
// file headers of an open or a closed table), data_cursor_filters.cpp (filters and their
// bitmaps), data_cursor_filter_plan.cpp (answering filters through indexes),
// data_cursor_remote.cpp (the requests of a cursor of a remote session: the call pattern, the
// cursor's state in replies, the cache of read answers, server callbacks, opening, closing and
// moving) and data_cursor_remote_records.cpp (its records, locks, searches, ranges and blocks).
//
// Ownership: the database lists the cursor from its creation to its destruction and frees a
// cursor still listed when it goes; the cursor owns its record buffers, field definitions (with
// any compiled expressions), bitmaps, filters and stop-word list. Hooks belong to their owners.
// Threads: a cursor is used by one thread at a time. Failures raise EStoreEngineError with the
// table and database names; end of data is a result (8705, 8706), not an exception. A failed
// open closes the cursor again and passes the error on.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/btree_index.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_filter.h"
#include "tablestore/cursor/event_hook.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/cursor/lookup_keys.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expr_links.h"
#include "tablestore/expr/token_cache.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/engine_hooks.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/locale_string_list.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/records_bitmap.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

class TFieldComparisons;

class TBlock;
class TDataCursor;
class TDataTable;
class TRecord;
class TRemoteCursorCall;

// The active index number that stands in while a cursor is being opened.
constexpr uint8_t kOpeningIndex = 128;
// The most field definitions a cursor holds.
constexpr int32_t kMaxCursorFields = 1023;
// The most fields Locate takes.
constexpr int32_t kMaxLocateFields = 128;
// Bytes of a bookmark in physical order: the record's slot number.
constexpr int32_t kPhysicalBookmarkSize = 4;
// Bytes of a table file's header.
constexpr int32_t kTableHeaderSize = static_cast<int32_t>(TableFileHeader::kSize);
// A BLOB field's compression: none (0) or a zlib level from 1 to this.
constexpr uint8_t kMaxCompressionLevel = 9;

// The procedures of the cursor's four hooks; each receives its hook's owner first. Data lost:
// Kind is 0 for another error, 1 a key violation, 2 a minimum, maximum or required check, 3 a
// field removed, 4 a value that does not convert.
using TCursorSteppedProgressProc = std::function<void(TObject* Owner, TDataCursor& Cursor,
                                                      const std::string& Step, int32_t Percent)>;
using TCursorLogProc =
    std::function<void(TObject* Owner, TDataCursor& Cursor, const std::string& Text)>;
using TCursorProgressProc =
    std::function<void(TObject* Owner, TDataCursor& Cursor, int32_t Percent)>;
using TCursorDataLostProc =
    std::function<void(TObject* Owner, TDataCursor& Cursor, uint8_t Kind, const std::string& Name,
                       bool& MayContinue, bool& StopAsking)>;

// What TDataCursor::FlushBuffers writes.
struct TCursorFlushOptions {
  // Write even for an exclusive cursor, which otherwise only records what changed.
  bool AlsoWhenExclusive = false;
  // Give the cached units back down to the cache limits afterwards.
  bool ReleaseBuffers = false;
  bool DataChanged = false;
  bool IndexChanged = false;
  bool BlobChanged = false;
};

// How TDataCursor::AppendRecord stores a record.
struct TAppendOptions {
  // Put the cursor on the new record (and take it into the range and visible records).
  bool Reposition = false;
  // AutoInc fields keep the values the record carries, NULL included.
  bool KeepAutoInc = false;
  // No unique-key check (the caller vouches for the keys, as a rebuild of a table does).
  bool SkipKeyCheck = false;
  // The RecordHash is computed; otherwise the one the record carries is stored.
  bool ComputeHash = false;
  // A private result's primary key waits for TDataCursor::BuildDeferredKeys instead of going
  // into the index now, so that the keys of a filling go in at once, in their order; the append's
  // flush waits with it. The caller reads nothing of the table until then. Other tables, and a
  // result whose default RecordID index is searched for the next append's RecordID (it holds
  // keys already), take the key (and flush) at once as without the option.
  bool DeferPrimaryKey = false;
};

// How TDataCursor::ModifyRecord stores a record.
struct TModifyOptions {
  // Under pessimistic locking, release the record lock taken when the edit began.
  bool Unlock = false;
  bool SkipKeyCheck = false;
  bool Reposition = false;
  // The RecordHash the record carries is stored rather than the digest of its body (the SQL
  // layer's result tables, whose rows are compared by their visible columns). A remote cursor
  // has no room for it in its request: its server computes the digest.
  bool KeepHash = false;
};

// How TDataCursor::OpenBlob finds and keeps a BLOB.
struct TBlobOpenOptions {
  // The field number counts among the table's fields, not the cursor's field list.
  bool ByTableField = false;
  // The engine opens the BLOB for its own use: it is freed with the other such BLOBs.
  bool AutoFree = false;
  // A remote cursor sends no request (the server opened its BLOB already).
  bool NoRequest = false;
};

// BLOB open modes.
constexpr uint8_t kBlobOpenRead = 1;
constexpr uint8_t kBlobOpenReadWrite = 2;
// The most BLOBs a cursor holds open at once.
constexpr int32_t kMaxOpenBlobs = 128;

// The field values of a record block's add or update: for each field of the cursor in order its
// presence byte (1: a value) and the value at the field's stored size; a BLOB field takes 9 bytes
// instead: presence byte, int32 length and the int32 handle of its data, which is the 1-based
// number of an entry of Blobs (0: no data, for length 0).
struct TRecordBlockValues {
  std::span<const uint8_t> Fields;
  std::span<const std::span<const uint8_t>> Blobs;
};

// One field definition of a cursor: its own copy of the table's descriptor (with the origin the
// cursor fills in) and, for a computed field of an SQL result, its compiled expression, which
// lives here beside the descriptor and never in the descriptor's bytes.
struct TCursorField {
  FieldDescriptor Def;
  TExpressionHolder Expression;
};

// The key size of an index over its fields (found by number; -1 RecordID, -2 RecordHash): each
// field's key bytes and its null-flag byte, and 4 for the RecordID of a secondary index that is
// not unique; 0 without fields, -1 when a number names no field.
int32_t ComputeIndexKeySize(const IndexDescriptor& Index, bool Secondary,
                            const TActiveIndex::TFieldLookup& Fields);
// The whole key, RecordID included, within 4106 bytes and a third of a page's usable bytes
// ((PageSize - 13) div 3); a secondary index's key is not empty.
bool IndexKeySizeFits(int32_t KeySize, bool Secondary, int32_t PageSize);

// The full-text slot as a table defines it by default: "Sys Text", 68-byte keys, no fields, not
// unique, duplicate and trailing bytes compressed, no subtree counts.
IndexDescriptor DefaultTextIndexDescriptor();

// The table-wide settings of TDataCursor::CreateTable.
struct TNewTableSettings {
  // 0: the engine's default.
  uint32_t LocaleId = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  // Rounded up to a multiple of 8 by the creation.
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  // -1 is stored as 0.
  int32_t LastAutoInc = 0;
  // Nil: the engine's default stop words. An empty set keeps the engine's default characters.
  const TStrings* StopWords = nullptr;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  // An existing table of the name is replaced.
  bool Overwrite = false;
};

class TDataCursor : public TSafeObject,
                    public IDataCursor,
                    public IExprCursor,
                    public IDirectoryMember {
 public:
  // A closed cursor of the database, listed in it. A remote session asks the server for its
  // cursor unless SkipRequest (the answer then comes with an SQL statement's reply).
  explicit TDataCursor(TDataDirectory& Database, bool SkipRequest = false);
  // Closes (freeing all), gives the bitmaps back and leaves the database's list.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // ---- Life cycle (data_cursor.cpp) -----------------------------------------------------------

  const std::string& TableName() const { return tableName_; }
  // 10031 while open. The data-file extension is dropped and the name cut to 60 characters.
  void SetTableName(const std::string& Value);
  // Opens the shared table and positions the cursor at the beginning of its primary index (no
  // index for an SQL source; a repair open stays unpositioned). On the table's first open the
  // files' structures are checked; an index file made anew gets the default indexes. Nothing
  // when open already; any failure closes the cursor again and passes on.
  void OpenCursor(bool SkipRequest = false);
  // Nothing when closed. FreeAll goes to the database with the close of the shared table (a
  // temporary table drops its cached changes).
  void CloseCursor(bool FreeAll = false);
  bool IsOpen() const { return open_; }
  bool IsRemote() const;
  TDataDirectory& Database() const { return database_; }
  // Nil while closed.
  TDataTable* Table() const { return table_; }
  int32_t RemoteHandle() const { return remoteHandle_; }

  // Open options: set while closed, used by the next open.
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value) { exclusive_ = Value; }
  // As the shared table opened: asked for, a read-only file or database, or not lockable.
  bool ReadOnly() const { return readOnly_; }
  // The table's files cannot be locked: the cursor takes no locks and detects no changes.
  bool NotLockable() const { return notLockable_; }
  bool LiveResult() const { return liveResult_; }
  // Also given to an open cursor: a statement hands out the cursor it reads its source table with
  // as its live result. The shared table's count of users' opens then follows the new flags, so
  // that the close, which counts by the flags it finds, leaves it as it was before the open.
  void SetLiveResult(bool Value);
  bool SqlSource() const { return sqlSource_; }
  void SetSqlSource(bool Value) { sqlSource_ = Value; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  // Opened for verification or repair: no structure check, no position.
  bool RepairOpen() const { return repairOpen_; }
  void SetRepairOpen(bool Value) { repairOpen_ = Value; }
  // The field definitions are not in table order; lookups go by field number.
  bool NumberedFields() const { return numberedFields_; }
  void SetNumberedFields(bool Value) { numberedFields_ = Value; }
  bool KeepRecordID() const { return keepRecordID_; }
  void SetKeepRecordID(bool Value) { keepRecordID_ = Value; }
  bool NoTriggers() const { return noTriggers_; }
  void SetNoTriggers(bool Value) { noTriggers_ = Value; }

  // ---- A cursor of a remote session (data_cursor_remote.cpp) ---------------------------------
  // Every operation of such a cursor is one request to the server, which runs it on its own
  // cursor; the replies carry the cursor's state, which the cursor's record numbers, count,
  // bookmark, BOF and EOF then answer.

  // The answers one GetNextRecord / GetPriorRecord asks the server for (at least 1); the
  // following calls of the same kind are answered from the reply kept.
  int32_t RecordsPerRemoteRead() const { return recordsPerRemoteRead_; }
  // Values below 1 are ignored.
  void SetRecordsPerRemoteRead(int32_t Value);
  // The code of the last request sent that can move the position (0 before the first).
  uint16_t GetLastRequestCode() const { return lastRequestCode_; }
  // Whether a GetNextRecord (Code 250) or GetPriorRecord (260) must ask the server: the answers
  // kept are used up, or the last request that could move the position was another.
  bool NeedsNewBlock(uint16_t Code) const;
  // The unread bytes of the answers kept.
  int32_t GetBlockRemaining() const;
  // Reads the cursor's state that ends the session's last reply (15002 for a value that is
  // missing or not of its width, a bookmark not of the bookmark size included).
  void ReadRemoteState();

  // ---- The result of a remote SQL statement (data_cursor_remote_results.cpp) ------------------
  // The statement's reply describes its result cursor; the client's cursor over it is made
  // without a request and opened from that reply (OpenCursor with SkipRequest).

  // Reads the server cursor's handle, its table name and its exclusive, temporary, live-result
  // and SQL-source flags from the session's reply. The cursor must be closed.
  void ReadRemoteOpenParams();
  // Reads the result's field definitions from the session's reply (a count of at most 1023, each
  // descriptor, and for a computed one its expression's bytes) and puts them in place of the
  // table's: 15002 for a count, descriptor, value slot or expression that does not hold.
  void ReadRemoteFieldDefs();
  // Every field of an open result gets its origin: the table name, "." and the field name, the
  // field's own number, and the database (its name on a server or a remote session, else its
  // directory).
  void SetFieldOrigins();
  // After the statement ran again on the server: the result's BLOBs, filters and the answers
  // kept from earlier reads are dropped without requests, and the state that ends the session's
  // reply is read.
  void RefreshRemoteResult();

  // ---- Guards (data_cursor.cpp) ---------------------------------------------------------------

  // 10031 while open.
  void RequireClosed() const;
  // 10253 unless opened exclusively.
  void RequireExclusive() const;
  // 11013 when read-only.
  void RequireWritable() const;
  // Commits the database's open transaction, unless the cursor is a live result that is no SQL
  // source.
  void CommitBeforeRestructure();
  // Raises Code with Context as the message, the table and the database, when Code is not 0.
  void RaiseIfError(uint16_t Code, const std::string& Context) const;
  // Raises Code with the table and database names (and a field, index or message text).
  [[noreturn]] void RaiseError(uint16_t Code, std::string_view Field = {},
                               std::string_view Index = {}, std::string_view Message = {}) const;

  // ---- Creating tables and checking structures (data_cursor_create.cpp) ----------------------
  // The checks change the definitions in place: names trimmed and cut, sizes, scales, offsets
  // and key sizes set. The first failure raises; the definitions may then be partly completed.

  // Creates the table the closed cursor names (exclusive 10253, writable 11013): the sizes
  // rounded up to multiples of 8, the structure checked, 13060 for an existing table without
  // Overwrite (before any file is touched), the files made (none left after a failure), the
  // full-text parameters stored. The cursor is closed again on every path.
  void CreateTable(const TNewTableSettings& Settings, std::span<FieldDescriptor> Fields,
                   int32_t SecondaryIndexCount, std::span<IndexDescriptor, 32> Indexes);
  // The table-wide checks (10015, 15878, 9492, 9487, 9498 in that order), then the fields with
  // their record offsets, then the indexes.
  void ValidateTableStructure(uint32_t LocaleId, bool Encrypted, const std::string& Password,
                              int32_t IndexPageSize, int32_t BlobBlockSize,
                              std::span<FieldDescriptor> Fields, int32_t SecondaryIndexCount,
                              std::span<IndexDescriptor, 32> Indexes, bool AllowComputed);
  // Each field's name (10038), number, type, size, compression and computed flag (10000) and
  // value texts (10006); data size and scale set, record offsets from 25 with AssignOffsets.
  void ValidateFieldDefinitions(bool AssignOffsets, std::span<FieldDescriptor> Fields,
                                bool AllowComputed);
  // The primary index (made unique; the default one on RecordID without key fields), the
  // secondary indexes (names 10022, 10027) and the full-text slot: field lists (10023, 12292)
  // and key sizes (10026, the whole key with its RecordID within the limits).
  void ValidateIndexDefinitions(uint32_t LocaleId, int32_t IndexPageSize,
                                int32_t SecondaryIndexCount, std::span<IndexDescriptor, 32> Indexes,
                                std::span<const FieldDescriptor> Fields);

  // ---- Whole tables (data_cursor_copy.cpp) -----------------------------------------------------

  // Delete / rename the closed cursor's table (10031 while open); its header is read first, so
  // that an encrypted table's password is needed (10498). 11013 while the table is in use.
  void DeleteTable();
  void RenameTable(const std::string& NewName);
  // Removes every record of the open table (exclusive 10253, writable 11013); the indexes and
  // full-text parameters stay.
  void EmptyTable();
  // The closed table's files to their backup names / to another database under a new name.
  void BackupTableFiles();
  void MoveTable(TDataDirectory& Destination, const std::string& NewName);
  // Copies the records in the cursor's order, range and filter into a new table of the visible
  // fields (computed ones stored) in the destination database (empty: this one; "Memory", or a
  // directory; a server's client: a listed database it may create in), with the table's settings
  // and, with CopyIndexes, its indexes; RecordIDs, hashes, NULLs, the last AutoInc value and the
  // last RecordID are kept. Built under a temporary name, it replaces a table of the name only when
  // complete: a failure leaves the destination as it was. 11013: the table itself or one in use.
  void CopyTable(const std::string& DestinationDatabase, const std::string& DestinationName,
                 bool CopyIndexes, bool HasProgressHandler);

  // ---- Delimited text (data_cursor_import_export.cpp) ------------------------------------------
  // Fields lists the columns by the names of the cursor's fields; an import entry without a name
  // skips its column. Dates and times use the formats, floats and BCD the decimal separator.

  // Appends the file's records, returning their count. Errors of the text are 11309 with the
  // line and column; records appended before an error stay.
  int32_t ImportTable(const std::string& FileName, char Delimiter,
                      std::span<const FieldDescriptor> Fields, const std::string& DateFormat,
                      const std::string& TimeFormat, char DecimalSeparator,
                      bool FirstLineNamesFields, bool HasProgressHandler);
  // Writes the records in the cursor's order (a file of the name replaced), returning their
  // count; 11310 without fields or for a value that cannot be written.
  int32_t ExportTable(const std::string& FileName, char Delimiter,
                      std::span<const FieldDescriptor> Fields, const std::string& DateFormat,
                      const std::string& TimeFormat, char DecimalSeparator, bool WriteHeader,
                      bool HasProgressHandler);

  // ---- Table streams (data_cursor_stream.cpp) --------------------------------------------------

  // The stream of the cursor's fields and of its records in its order. Growing, when given, is
  // told the size the stream is about to reach before each record's bytes and each BLOB are
  // read and added (a caller that must bound or count what the stream holds); what it raises
  // ends the save, and the BLOBs the save opened are freed.
  std::vector<uint8_t> SaveToStream(bool HasProgressHandler,
                                    const std::function<void(size_t Bytes)>& Growing = {});
  // Appends the stream's records, its fields matched by name and converted where the stream's
  // type or size differs; every fault of the stream is 11312 with its text (naming the field in
  // a record), the records appended before it staying.
  void LoadFromStream(std::span<const uint8_t> Stream, bool HasProgressHandler);

  // ---- Table values (data_cursor.cpp) ---------------------------------------------------------
  // Read from the shared table while open, from a fresh copy of the data header while closed
  // (GetDataHeader's failures pass on).

  int32_t GetLastAutoIncValue() const;
  int32_t GetBlobBlockSize() const;
  // The block size less the 18-byte block header.
  int32_t GetBlobBlockDataSize() const;
  int32_t GetIndexPageSize() const;
  // The page size less the 13-byte page header.
  int32_t GetIndexPageDataSize() const;
  uint32_t GetLocaleID() const;
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  // "4.00" for the current format.
  std::string GetTableVersionText() const;

  // Open only (EInvalidOperation while closed).
  int32_t GetLastRecordID() override;
  void SetLastRecordID(int32_t Value);
  // The next RecordID, kept as the last one given out (2147483647 is followed by 1).
  int32_t NextRecordID();
  void SetLastAutoIncValue(int32_t Value);
  int32_t NextBlobVersion();
  // The head of the deleted-record chain, or one past the last slot when it is empty.
  int32_t GetFreeRecord() const;
  void SetFreeRecord(int32_t Value);
  int32_t GetRootPage(int32_t Slot) const;
  void SetRootPage(int32_t Slot, int32_t Value);
  int32_t GetAuxPage(int32_t Slot) const;
  void SetAuxPage(int32_t Slot, int32_t Value);
  int32_t GetFreePage() const;
  void SetFreePage(int32_t Value);
  int32_t GetFreeBlock() const;
  void SetFreeBlock(int32_t Value);

  // ---- Record buffers (data_cursor.cpp) -------------------------------------------------------
  // A record image starts with its 25-byte header: status, physical record number (or the next
  // free slot), RecordID, RecordHash.

  static uint8_t GetRecordStatus(const uint8_t* Record);
  static int32_t GetRecordPhysicalNo(const uint8_t* Record);
  static void SetRecordPhysicalNo(uint8_t* Record, int32_t Value);
  static int32_t GetRecordID(const uint8_t* Record);
  static void SetRecordID(uint8_t* Record, int32_t Value);
  static TMD5Digest GetRecordHash(const uint8_t* Record);
  static void SetRecordHash(uint8_t* Record, const TMD5Digest& Value);

  // The cursor's record size and its current record as last read (record size bytes).
  int32_t GetRecordSize() const { return recordSize_; }
  const uint8_t* CurrentRecord() const { return currentRecord_.data(); }
  // Zeros of the record size.
  void ClearRecord(std::span<uint8_t> Record) const;

  // ---- Pages, blocks and free chains (data_cursor_pages.cpp) ----------------------------------

  // The pages of the active index, or of the full-text slot 31.
  TIndexPages Pages(uint8_t Slot);
  // A cleared page of the type for the slot: the head of the free-page chain, or a new page.
  TPageRef AllocPage(uint8_t Slot, uint8_t PageType);
  // The page joins the free-page chain and is released.
  void FreePage(uint8_t Slot, TPageRef& Page);
  // Block N of the BLOB file, pinned (8963 for a number outside the file); ReadingBlob tells the
  // file's read-ahead that a BLOB is being read.
  TBlock* ReadBlobBlock(int32_t Number, bool ReadingBlob);
  void ReleaseBlobBlock(TBlock* Block);
  // A cleared block, pinned: the head of the free-block chain (whose next link becomes the new
  // head), or a new block after the last one.
  TBlock* AllocBlobBlock();
  // The block joins the free-block chain and is released.
  void FreeBlobBlock(TBlock* Block);
  // The blocks a BLOB of Size bytes takes.
  int32_t BlobBlocksFor(int32_t Size) const;
  // The record slots on the deleted-record chain, walked at most the slot count steps: a longer
  // chain, a link outside the file or a slot not marked deleted gives 8962.
  std::vector<int32_t> FreeRecordSlots();

  // ---- Field definitions (data_cursor_fields.cpp) ---------------------------------------------

  // The cursor keeps two lists: the table's fields (by which keys, filters, defaults,
  // constraints, AutoInc values and hashes work) and the fields the cursor shows (by position:
  // GetFieldCount, GetFieldDef(At), GetFieldValue, SetFieldValue, OpenBlob). They are one list
  // until SetFieldDefinitions gives an SQL result its own.

  void LoadFieldDefs();
  // Frees both lists.
  void FreeFieldDefs();
  // Installs the fields an SQL result shows, in their order, in place of the table's on the open
  // cursor (1 to 1023, else 9492): each is checked as a table's field is (names, numbers,
  // types; computed fields allowed, offsets kept), a stored field must lie inside the table's
  // record, and each computed one gets a place after the record, the record size (and with it
  // every record buffer of the cursor) growing by its data size + 1. The table's own list stays.
  void SetFieldDefinitions(std::vector<TCursorField> Fields);
  // Whether SetFieldDefinitions installed a list of the cursor's own.
  bool ShowsOwnFields() const { return !shownFields_.empty(); }
  int32_t GetFieldCount() const { return static_cast<int32_t>(ShownFields().size()); }
  // By position (by field number with numbered fields); 9985 naming the position when absent.
  const FieldDescriptor& GetFieldDef(int32_t Position) const;
  // By position, 1 to the field count.
  const FieldDescriptor& GetFieldDefAt(int32_t Position) const;
  // By the table's field number; -1 RecordID, -2 RecordHash.
  const FieldDescriptor& GetTableFieldDef(int32_t Number) const;
  // By position among the table's fields; -1 RecordID, -2 RecordHash.
  const FieldDescriptor& GetTableFieldDefAt(int32_t Position) const;
  // By name, ignoring case (RecordID and RecordHash included).
  bool FieldExists(const std::string& Name) const;
  // 9985 naming the name when absent.
  const FieldDescriptor& FieldDefByName(const std::string& Name) const;
  // Nil when absent.
  const FieldDescriptor* TableFieldDefByName(const std::string& Name) const;
  // The field number of the name; 9985 when absent.
  int32_t GetTableFieldNumber(const std::string& Name) const;
  // The table field the field at the position comes from; nil when it names none.
  const FieldDescriptor* GetOriginFieldDef(int32_t Position) const;
  // Slots 0 to 31; 9985 for another slot.
  const IndexDescriptor& GetIndexDef(int32_t Slot) const;
  int32_t GetTableFieldCount() const;
  int32_t GetBlobFieldCount() const;
  int32_t GetPhysicalRecordSize() const;
  bool HasConstraints() const { return hasConstraints_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasComputedFields() const { return hasComputedFields_; }
  bool HasAutoIncFields() const { return hasAutoIncFields_; }
  // Gives the field at the position a compiled expression (taken over), making it computed.
  void SetFieldExpression(int32_t Position, TExpressionHolder Expression);
  // The compiled expression of the field at the position; nil for a stored field.
  TExpToken* GetFieldExpression(int32_t Position) const {
    return ShownFields().at(static_cast<size_t>(Position - 1)).Expression.Get();
  }
  // Evaluates every computed field of the record and stores its value (or null).
  void EvaluateComputedFields(uint8_t* Record);
  // The column callback of the evaluation: the cursor's field of the node's number, read from
  // the record.
  static void ResolveColumn(void* Data, const void* Record, TExpToken* Result);

  // ---- Full-text parameters (data_cursor_text_params.cpp) -------------------------------------

  // Loads the parameters once: the table's stored ones, or the engine's defaults.
  void LoadTextIndexParams();
  TLocaleStringList& GetTextIndexStopWords();
  TCharSet GetTextIndexSpaceChars();
  TCharSet GetTextIndexIncludeChars();
  // Takes the words (none: an empty list) and both sets; they are saved when the cursor closes.
  void SetTextIndexParams(const TStrings* StopWords, const TCharSet& SpaceChars,
                          const TCharSet& IncludeChars);
  // Reads the parameters from their page chain (8965 for a damaged chain), or the defaults.
  void ReadStoredTextIndexParams();
  // Writes the parameters to their page chain when they changed.
  void SaveTextIndexParams();
  bool TextIndexParamsChanged() const { return textParamsChanged_; }

  // ---- Hooks (data_cursor_hooks.cpp) ----------------------------------------------------------

  void SetSteppedProgressHandler(TObject* Owner, TCursorSteppedProgressProc Procedure);
  void SetLogHandler(TObject* Owner, TCursorLogProc Procedure);
  void SetProgressHandler(TObject* Owner, TCursorProgressProc Procedure);
  void SetDataLostHandler(TObject* Owner, TCursorDataLostProc Procedure);
  // Each calls its hook when one is set.
  void DoSteppedProgress(const std::string& Step, int32_t Percent);
  void DoLogMessage(const std::string& Text) override;
  void DoProgress(int32_t Percent);
  void DoDataLost(uint8_t Kind, const std::string& Name, bool& MayContinue, bool& StopAsking);
  void RebindEventHandlers(TObject* ServerThread) override;

  // ---- Table information (data_cursor_table_info.cpp) -----------------------------------------
  // Open: from the shared table; closed: from a fresh copy of the data header (GetDataHeader's
  // failures pass on). The last slot, page and block numbers only while open
  // (EInvalidOperation else).

  // The data file's last record slot, free slots included.
  int32_t GetPhysicalRecordCount() const;
  int32_t GetLastIndexPage() const;
  // 0 without BLOB fields.
  int32_t GetLastBlobBlock() const;
  std::string GetTableDescription() const;
  // The date and time of the header's last write.
  TDateTime GetLastUpdated() const;
  bool GetTableEncrypted() const;
  // The session password that opens the table; empty when it is not encrypted.
  std::string GetTablePassword() const;

  // ---- Change detection, write lock and flushing (data_cursor_sync.cpp) -----------------------

  void SaveChangeCounters();
  // False for an exclusive or not-lockable cursor; else whether a file's change counter differs
  // from the one saved.
  bool TableChanged() const;
  // After a change: the range and the visible records recomputed, back to the bookmark or the
  // nearest record.
  void CheckForChanges();
  // Takes the table's read lock (which rereads changed headers) and resynchronises when the
  // table changed; the lock stays until ReadUnlockTable.
  bool CheckForChangesStrict() override;
  // The start of every navigation and read.
  void SyncWithTable();
  // The end of every navigation and read: releases the table's read lock when it is held and
  // no operation on the table encloses this one (a read from a filter handler of another
  // cursor's walk); the enclosing one gives it back at its end.
  void ReadUnlockTable();
  // The table's write lock (resynchronising when the table changed); nothing for an exclusive
  // or not-lockable cursor.
  void WriteLockTable();
  void WriteUnlockTable();
  // Writes the table's changed headers and buffers (see TCursorFlushOptions), then saves the
  // change counters.
  void FlushBuffers(const TCursorFlushOptions& Options);

  // ---- Position and navigation (data_cursor_navigation.cpp) -----------------------------------

  bool Bof() const { return pos_.Bof; }
  bool Eof() const { return pos_.Eof; }
  // 1-based within the range; 0 in physical order or without a record.
  int32_t GetRecordNo() const;
  int32_t GetRecordCount() override;
  int32_t GetPhysicalRecordNo() const;
  int32_t GetTableRecordCount() const;
  bool IsInTransaction() const;
  // Before the first record (BOF) / after the last (EOF).
  void SetToBegin();
  void SetToEnd();
  // True when the cursor stands on that record number.
  bool SetToRecordNo(int32_t RecordNo);
  // The next / prior record into Record (record size bytes): 0, or 8706 / 8705 with Record
  // cleared.
  uint16_t GetNextRecord(std::span<uint8_t> Record);
  uint16_t GetPriorRecord(std::span<uint8_t> Record);
  // Goes to the record of the bookmark or, when it is gone, the nearest one. True when
  // AcceptNearest, else only when the cursor's bookmark is the one given. A bookmark whose size
  // is not the cursor's bookmark size finds nothing.
  bool SetToBookmark(std::span<const uint8_t> Bookmark, bool AcceptNearest,
                     bool SkipSynchronisation = false);
  // Goes to the other cursor's current record (8710 when this cursor's order does not hold it,
  // or when the other cursor is not open on the same record layout).
  void SetToCursor(TDataCursor& Other);
  // Rereads what other users changed (whatever StrictChangeDetection says) and stays on the
  // record or the nearest one.
  void Refresh();
  // Makes the named index active (the primary index's name is empty); 10022 for an unknown
  // name. The full-text slot is reached only by number.
  void SetIndexName(const std::string& Name);
  // 0 primary, 1 to the secondary count, 31 full text, 255 physical order; 10022 for another.
  void SetIndexNumber(uint8_t Number);
  uint8_t GetActiveIndex() const { return activeIndex_; }
  const TActiveIndex& ActiveIndex() const { return *index_; }
  bool Filtered() const { return filtered_; }
  int32_t GetBookmarkSize() const;
  // Bookmark size bytes into Bookmark; nothing when it is smaller.
  void GetBookmark(std::span<uint8_t> Bookmark) const;
  void ClearBookmark(std::span<uint8_t> Bookmark) const;
  // -1, 0 or 1; bookmarks of the wrong size compare by their sizes.
  int CompareBookmarks(std::span<const uint8_t> A, std::span<const uint8_t> B) const;
  // How many records the data file may read at once from the current one on.
  int32_t GetReadAheadCount(int32_t Limit, int32_t Direction) override;
  int32_t ReadAheadRequests() const { return readAheadRequests_; }
  int64_t ReadAheadRecords() const { return readAheadRecords_; }
  // The blocks a BLOB read wants fetched at once (1 outside BLOB reads).
  int32_t GetBlobReadAheadCount() override { return blobReadAhead_; }
  // The next value of the answers kept from a remote read, exactly Capacity bytes (15002
  // otherwise, and for a local cursor, which receives none).
  int32_t ReadBlockParam(void* Buffer, int32_t Capacity) override;

  // ---- Keys and the B-tree of the active index (data_cursor_keys.cpp) -------------------------

  // The active index's key of a record of this cursor.
  void BuildKey(const uint8_t* Record, uint8_t* Key) const;
  int CompareKeys(const void* Key1, const void* Key2, int32_t Length) override;
  // The tree of the active index (EInvalidOperation in physical order).
  TIndexTree Tree();
  void AddKey(const uint8_t* Key, int32_t Reference);
  // 8965 when the key is absent.
  void RemoveKey(const uint8_t* Key);
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t Reference);
  bool KeyExists(const uint8_t* Key);
  bool IsIndexUnique(int32_t Slot) const;
  [[noreturn]] void RaiseKeyViolation();
  // The key of the current index entry (zeros without one), key size bytes.
  void GetCurrentKey(uint8_t* Key) const;
  bool VerifyKeyPath(const uint8_t* Key, int32_t Reference);
  bool VerifyIndexPage(int32_t PageNumber, const uint8_t* ExpectedFirstKey);

  // ---- Key search and locate (data_cursor_search.cpp) -----------------------------------------

  // Searches the active index for a key (KeyGiven) or the key of a record, over FieldCount key
  // fields (0: all) and PartialLength characters of the next one. A partial search moves to the
  // nearest entry whatever it finds; an exact one without Nearest stays put when the key is
  // absent. Copies the current record into RecordOut when one is given. True when found.
  bool FindKey(bool KeyGiven, std::span<const uint8_t> KeyOrRecord, std::span<uint8_t> RecordOut,
               int32_t PartialLength, bool Nearest, int32_t FieldCount);
  // Finds the first record whose fields (FieldNumbers, FieldCount of them) hold the values of
  // ValuesRecord, the last string compared over PartialLength characters when it is above 0.
  // Through a matching index; a cursor left where it was when nothing is found. 10051 without
  // fields; 9985 for more than 128 fields or a number that is not a field.
  bool Locate(int32_t FieldCount, std::span<const int16_t> FieldNumbers,
              std::span<uint8_t> RecordOut, int32_t PartialLength, bool CaseInsensitive,
              std::span<const uint8_t> ValuesRecord);
  // On an entry whose key is the record's (a non-unique index ignores the RecordID); copies the
  // record out. True when found.
  bool FindRecordKey(const uint8_t* Record, std::span<uint8_t> RecordOut);
  // Positions by the record's key over all or its first FieldCount key fields.
  bool SeekRecordKey(const uint8_t* Record, int32_t FieldCount);
  // The first slot (0, then the secondary ones) whose leading fields are the given ones.
  bool FindMatchingIndex(int32_t FieldCount, std::span<const int16_t> FieldNumbers, uint8_t& Slot,
                         bool CheckDescending, bool CaseInsensitive) const;
  // The index serves the wanted field list.
  bool IndexMatches(const IndexDescriptor& Wanted, const IndexDescriptor& Index,
                    bool CheckDescending, bool PrefixAllowed) const;
  // The search every key operation uses; true when an entry equal to the key (and visible) was
  // found. Without Nearest a key that is not there leaves the position as it was; with it the
  // cursor goes to the first entry after it, or to the last entry with EOF set.
  bool SearchKey(const uint8_t* Key, bool Nearest);
  // Exact descent over the key size (without the RecordID of a non-unique index).
  bool GotoExactKey(const uint8_t* Key);

  // ---- Ranges and record numbers (data_cursor_ranges.cpp) -------------------------------------

  // Keeps the cursor to the keys from the start to the end key (nil: no bound), each given as a
  // key (KeysGiven) or as a record, a partial one over its first field count key fields.
  void SetRange(bool KeysGiven, std::span<const uint8_t> Start, int32_t StartFieldCount,
                std::span<const uint8_t> End, int32_t EndFieldCount);
  void ResetRange();
  bool RangeActive() const { return rangeActive_; }
  // The logical numbers of the range's first and last entries (0 when there is none).
  int32_t RangeFirst() const { return rangeFirst_; }
  int32_t RangeLast() const { return rangeLast_; }
  void SetRangeStartKey(const uint8_t* Key);
  void SetRangeEndKey(const uint8_t* Key);
  void ActivateRange() { rangeActive_ = true; }
  void ClearRange();
  void CalcRangeBounds();
  // Positions on logical record number N of the cursor's order.
  void GotoRecordNo(int32_t RecordNo);
  // Positions on slot N or the nearest visible slot (physical order; nothing for 0).
  void GotoPhysicalRecordNo(int32_t RecordNo);

  // ---- Indexes and structures built for maintenance (data_cursor_indexes.cpp) -----------------

  // The default primary index on RecordID over every live record, and the default full-text
  // slot; for a table whose index file had to be made anew.
  void CreateDefaultIndexes();
  // Recounts the records and inserts a key of every live slot into the primary index.
  void RebuildPrimaryIndex();
  // The structure checks of the data, index and BLOB files.
  void VerifyFileStructures();
  void SetActiveIndex(uint8_t Number);
  // No index description is active (the physical order's) and none is kept.
  void ClearIndexInfo();
  // Loads the active slot's description from its definition now (the physical order's: none).
  void LoadIndexInfo();
  // The kept descriptions of the slots are loaded again at their next use; the active one stays
  // as it is until then.
  void ForgetSlotIndexes();
  // The table's locale for every description, kept and to come.
  void SetIndexLocale(uint32_t LocaleId, const TCharOrder& Order);
  // A key field's definition for an index description: the cursor's own, RecordID's or
  // RecordHash's; nil when the cursor has no such field.
  const FieldDescriptor* KeyFieldDef(int16_t Number) const;
  // The range's bounds again and, when filtered, the visible records again.
  void RecalcRange();
  // After one record was inserted or modified (NewRecord, OldRecord) / deleted (OldRecord):
  // the range's bounds again, and the visible records updated for that record alone.
  void RecalcRangeAfterChange(int32_t RecordNo, const uint8_t* NewRecord, const uint8_t* OldRecord);
  void RecalcRangeAfterDelete(int32_t RecordNo, const uint8_t* OldRecord);
  // The records in the cursor's range and order (the visible ones when filtered).
  int32_t RecordCount() const;

  // ---- File headers (data_cursor_header.cpp) --------------------------------------------------

  // The table's 512-byte data header (version 6 layout) and the text of the session password
  // that opens an encrypted table, cut to MaxPasswordLength. A closed local cursor reads the
  // data file itself: 12036 for a version of 7 or more or an unknown signature, 8961 for a
  // header cut short; an older format (0 to 5) shows in the current layout with its own version
  // byte (old_table_format.h), its password the stored one. The session's password hook is
  // asked while no session password opens the table; 10498 when it gives up. 11010 without a
  // data file.
  void GetDataHeader(std::span<uint8_t, kTableHeaderSize> Header, std::string& Password,
                     int32_t MaxPasswordLength = 255) const;
  // The open table's index and BLOB headers; nothing while closed (the BLOB header only with
  // BLOB fields).
  void GetIndexHeader(std::span<uint8_t, kTableHeaderSize> Header) const;
  void GetBlobHeader(std::span<uint8_t, kTableHeaderSize> Header) const;

  // ---- Full-text search of a column's text (data_cursor_text_search.cpp) ----------------------

  bool TextSearch(int16_t FieldNo, const std::string& FieldName, int32_t TextLength,
                  const char* Text, int32_t SearchLength, const char* SearchText) override;
  int32_t TextOccurs(int16_t FieldNo, const std::string& FieldName, int32_t TextLength,
                     const char* Text, int32_t SearchLength, const char* SearchText) override;

  // ---- Filters (data_cursor_filters.cpp) -------------------------------------------------------
  // At most 64 filters; each is created inactive and evaluated when activated. Unknown filters
  // given to drop, activate or deactivate raise 10050 (the filtered flag recomputed first).

  // An expression filter from Text (parsed whole, verified, normalised and prepared; 10051 with
  // the position for a fault), or from Tree as given (with Options.Owns the filter's from the
  // call on, also when the call fails), or a callback filter; neither: 10051 "invalid filter
  // specified". 9482 for a 65th filter. The filter belongs to the cursor.
  TFilter* AddFilter(TObject* CallbackData, const std::string& Text, const TFilterOptions& Options,
                     TFilterCallback Callback = {}, TExpToken* Tree = nullptr);
  // Nil: every filter. A remote cursor tells the server unless SkipRequest.
  void DropFilter(TFilter* Filter, bool SkipRequest = false);
  void ActivateFilter(TFilter* Filter);
  void DeactivateFilter(TFilter* Filter);
  // Gives the filter a new expression (taken as the old one was) and evaluates it again.
  void SetFilterExpression(TExpToken* Tree, TFilter& Filter);
  int32_t GetFilterCount() const { return static_cast<int32_t>(filters_.size()); }
  // Seconds the last local activation took.
  double LastFilterTime() const { return lastFilterTime_; }
  // The tree of the whole text as one expression; 10051 at the first token left over.
  TExpToken* ParseFilterExpression(const std::string& Text);
  // 10051 for a fault, or "filter expression must be a boolean expression".
  void VerifyFilterExpression(TExpToken* Tree);
  // The verifier's column resolver: a field of the table (RecordID and RecordHash included).
  static bool ResolveFilterColumn(void* Cursor, TExpToken* Token);
  // A comparison of a constant with a column is turned round to compare the column.
  static void NormalizeComparisons(TExpToken* Node);
  // The evaluator's column callback for filters.
  static void ResolveFilterValue(void* Data, const void* Record, TExpToken* Result);
  // A record written (RecordNo, its new image) / removed: the range and the active filters'
  // bitmaps follow it, without evaluating any other record.
  void FilterRecordChanged(int32_t RecordNo, const uint8_t* Record);
  void FilterRecordRemoved(int32_t RecordNo);
  // The range and the active filters' bitmaps intersected into the result, and its count.
  void CombineFilterBitmaps();

  // ---- The sorted key list of a sparse filter (data_cursor_key_list.cpp) ----------------------

  // The keys of the passing records under the active index, sorted, when at most
  // TableFilterIndexThreshhold percent of the slots pass (no range, an index active).
  void BuildKeyList();
  void ClearKeyList();
  // Moves step through the list.
  bool KeyListActive() const;
  int32_t KeyListCount() const { return static_cast<int32_t>(keyList_.size()); }
  // A record written (its new and old image) / removed: its entry follows it.
  void UpdateKeyListEntry(int32_t RecordNo, const uint8_t* NewRecord, const uint8_t* OldRecord);
  void RemoveKeyListEntry(const uint8_t* Record);

  // ---- Lookups (data_cursor_lookup.cpp) -------------------------------------------------------
  // The inner table of a join is looked up once for each row of the table that drives it: a
  // cursor in physical order (an SQL source's) finds the records that a filter expression would
  // let through without becoming a filter, so that no bitmap of the whole table is analysed,
  // combined and followed for each lookup. A remote cursor raises 11280 (no server request
  // answers a lookup); one with an active index EInvalidOperation.

  // Records gets the slots, ascending, of the visible records (those the active filters pass)
  // that Tree selects; the cursor does not move. An AND chain holding an equality of an indexed
  // column with a constant is answered from that index's entries for the constant, the whole
  // tree tested on each of them when the chain has more. Without such an index, an equality of a
  // stored column with a constant is answered, from the second lookup of that column on, from
  // the column's values of every record read once and kept sorted (TLookupKeys) until the table
  // changes; any other tree, and a constant those values cannot answer, as a filter answers it.
  void LookupRecords(TExpToken* Tree, std::vector<int32_t>& Records);
  // How many lookups the kept sorted values of a column answered since the cursor was made.
  int64_t SortedLookupCount() const { return sortedLookups_; }
  // The entries of each key a lookup reads from an index are kept until the table's data or
  // index changes (any write through any cursor, or another process's commit met) or this is
  // called: a join whose owner rows repeat a few keys walks each key's entries once. An SQL
  // statement forgets them at each execution, and with them the answers kept by KeepLookup and
  // the sorted values of a column without an index.
  void ForgetLookupRanges();
  // A caller that looks up with one tree whose constants it sets again and again may keep each
  // answer under a name of its own for the constants (Key): KeptLookup gives Records the answer
  // kept under Key and true, as long as the table's data and index are unchanged since that
  // lookup (the check a lookup makes, run here) and ForgetLookupRanges was not called; otherwise
  // false. KeepLookup keeps Records, the answer of the last LookupRecords, under Key; the caller
  // keeps the tree and the cursor's filters as they were for every answer it keeps.
  bool KeptLookup(const std::string& Key, std::vector<int32_t>& Records);
  void KeepLookup(const std::string& Key, const std::vector<int32_t>& Records);
  // Stands on slot RecordNo and copies its record into Record when the slot holds a visible
  // record; otherwise false, Record cleared and the position as it was.
  bool GetVisibleRecord(int32_t RecordNo, std::span<uint8_t> Record);

  // ---- Filter optimisation (data_cursor_filter_plan.cpp) --------------------------------------

  // Marks the tree's nodes with their level (0 record by record, 1 partly, 2 wholly through
  // indexes or column-free) and, with Estimates, their key counts and costs; ThresholdMode
  // refuses index use for a condition selecting more than TableFilterScanThreshhold percent.
  uint8_t AnalyzeFilterExpression(TExpToken* Node, bool Estimates, bool ThresholdMode);
  // Makes active the first index (slot 0, then the secondary ones) led by the field and, for a
  // text field unless AnyCase, whose NOCASE flag is CaseInsensitive. True when one was found.
  bool SelectIndexForColumn(int16_t FieldNo, bool CaseInsensitive, bool AnyCase);
  // The slot of the index SelectIndexForColumn would make active; -1 when there is none.
  int32_t IndexSlotForColumn(int16_t FieldNo, bool CaseInsensitive, bool AnyCase) const;
  // Entries of the active index satisfying the comparison of its first field with Constant
  // (IgnoreCase: a comparison without regard to case).
  int32_t EstimateMatches(uint8_t Code, const TExpToken* Column, int32_t PrefixLength,
                          const TExpToken* Constant, bool IgnoreCase = false);
  // Entries of the active index from Low to High / outside them; Restart when a page read met
  // another user's change.
  int32_t CountKeysInRange(const uint8_t* Low, const uint8_t* High, bool& Restart);
  int32_t CountKeysNotEqual(const uint8_t* Low, const uint8_t* High, bool& Restart);
  // The bitmap (size kept) becomes the records of the entries from Low to High / outside them.
  void ScanKeyRange(const uint8_t* Low, const uint8_t* High, bool& Restart, TRecordsBitmap& Bitmap);
  void ScanKeysNotEqual(const uint8_t* Low, const uint8_t* High, bool& Restart,
                        TRecordsBitmap& Bitmap);
  // The entries of the active index within the stretch / the records of those that count (the
  // bitmap's size kept) (data_cursor_stretch_scan.cpp).
  int32_t CountStretch(const IKeyStretch& Stretch, bool& Restart);
  void ScanStretch(const IKeyStretch& Stretch, bool& Restart, TRecordsBitmap& Bitmap);
  // The records of the entries within the stretch that count, appended in index order.
  void CollectStretch(const IKeyStretch& Stretch, bool& Restart, std::vector<int32_t>& Records);
  // The same over Tree's index, active or not.
  void CollectStretch(TIndexTree& Tree, const IKeyStretch& Stretch, bool& Restart,
                      std::vector<int32_t>& Records);
  // Moves the cheapest condition of each AND chain into its first-evaluated operand.
  void OrderConjunctions(TExpToken* Node);

  // ---- Adding and deleting indexes (data_cursor_index_builds.cpp) -----------------------------
  // Each needs an exclusive (10253), writable (11013) cursor and ends at the beginning of the
  // cursor's index, without a range. Flag travels to a server only.

  // Slot 0 / the next secondary slot from the descriptor (its field count and key size are set
  // here; 10026 naming the index, "Primary" for slot 0, when the key is too long or empty),
  // built from every record. A key that a unique index holds already goes to the data-lost hook
  // (kind 1), other failures too (kind 0); the records of duplicate keys are removed once the
  // build has ended, and a build the hook stops leaves the table and index file as they were.
  // Without a hook nothing is removed: the first duplicate raises 9729 naming the index
  // ("Primary" for slot 0), and it and any other failure restore the index file first.
  void AddPrimaryIndex(const IndexDescriptor& Index, uint8_t Flag = 0);
  void AddSecondaryIndex(const IndexDescriptor& Index, uint8_t Flag = 0);
  // The index of the name (trimmed, any case; "" the primary index); 10022 when none. A deleted
  // primary key gives way to the default index on RecordID.
  void DeleteIndex(const std::string& Name);
  // Every secondary index and a defined primary index.
  void DeleteAllIndexes();
  bool HasDefaultPrimaryIndex() const;
  // The number of secondary indexes.
  int32_t GetIndexCount() const;
  void SetIndexCount(int32_t Value);
  bool IndexNameExists(const std::string& Name) const;
  // Frees the slot's pages and removes its description (the primary slot gets the default one,
  // rebuilt when a key is removed).
  void RemoveIndexPages(int32_t Slot);
  // The page and every page below it join the free-page chain.
  void FreeIndexPages(int32_t Page);
  // The slot goes to the head of the deleted-record chain, its BLOB references cleared (their
  // chains belong to no record any more).
  void FreeRecordSlot(int32_t Slot);

  // ---- Verify and repair (data_cursor_repair.cpp) ---------------------------------------------

  // The soundness of each of a table's files after their structure check.
  struct TFileSoundness {
    bool Data = true;
    bool Index = true;
    bool Blob = true;
  };
  // Checks the closed cursor's whole table (VerifyOnly) or checks and mends it, logging each
  // fault as one line and each stage as stepped progress; true when no fault was found. Restamp
  // gives BLOB blocks of another stamp the record's stamp; ForceIndexRebuild skips the index
  // checks and rebuilds every index. 10031 while open, 10253 unless exclusive, 11013 for a
  // repair of a read-only table; a failure to open the table or of the header stage passes on.
  // The handler flags travel to a server only.
  bool RepairTable(bool VerifyOnly, bool Restamp, bool HasProgressHandler, bool HasLogHandler,
                   bool ForceIndexRebuild);
  // The check (and, unless VerifyOnly, the repair) of the data, index and BLOB files' headers
  // and definitions; a file not checked counts as sound.
  TFileSoundness VerifyAndRepairFiles(bool VerifyOnly);
  // Checks the BLOB chain of a record's field (Reference its first block, RecordStamp the
  // field's stamp): false on a fault, each fault logged; unless VerifyOnly mends the chain and
  // may set Reference to 0. Restamp: blocks of another stamp take the record's.
  bool VerifyBlobChain(bool VerifyOnly, int32_t& Reference, bool Restamp, int32_t RecordNo,
                       int32_t RecordStamp);
  // Empties the index file and drops its cached pages.
  void EmptyIndexFile();

  // ---- Optimize (data_cursor_optimize.cpp) ----------------------------------------------------

  // Rebuilds the closed cursor's table compactly, its records in the order of the named index,
  // in the work database, and puts the new files in place of the old ones (kept as backups
  // unless SuppressBackups) once the copy is complete; returns the number of records copied.
  // RecordIDs, RecordHashes, the last RecordID and the last AutoInc value stay. 10031 while open,
  // 10253 unless exclusive, 11013 for a read-only table or one in use; a failure leaves the old
  // table as it was. The handler flag travels to a server only.
  int32_t OptimizeTable(const std::string& IndexName, bool SuppressBackups,
                        bool HasProgressHandler = false);

  // ---- Alter (data_cursor_alter.cpp) ----------------------------------------------------------

  // Gives the closed cursor's table the new structure: fields matched with the old ones by
  // number, indexes referencing fields by number. Settings.LastAutoInc -1 keeps the counter; no
  // stop words (nil) and empty character sets keep the table's. A full restructure copies the
  // records into a new table (values that cannot be carried go to the data-lost hook, which may
  // stop the copy and keep the old table), an index-only one rebuilds the changed indexes, and
  // otherwise only the definitions and header values are written. Without a hook a refused
  // record raises its 9729 to 9732 and a value that does not convert 10000 naming the field,
  // the old table kept; a removed field's values go unasked. The entry checks of
  // OptimizeTable and the structure errors of CreateTable; 9985 for an index naming a field
  // number the structure lacks. The handler flags travel to a server only.
  void AlterTable(const TNewTableSettings& Settings, bool SuppressBackups,
                  std::span<FieldDescriptor> Fields, int32_t SecondaryIndexCount,
                  std::span<IndexDescriptor, 32> Indexes, bool HasProgressHandler = false,
                  bool HasDataLostHandler = false);
  // Whether the new definition changes the stored data (names and descriptions do not).
  static bool CompareFieldDefinitions(const FieldDescriptor& Old, const FieldDescriptor& New);
  // Whether the new index (fields by number, of NewFields) differs from the stored one (fields
  // by position); 9985 naming the number of a key field that is none of NewFields.
  bool CompareIndexDefinitions(const IndexDescriptor& Old, const IndexDescriptor& New,
                               std::span<const FieldDescriptor> NewFields);
  // On a table just built with fields of any numbers: every index definition references its
  // fields by position, and every field's number becomes its position.
  void RenumberFields();
  // The key field numbers of the index become the positions of those fields.
  void FieldNumbersToPositions(IndexDescriptor& Index) const;
  // Write one index slot's definition (all of it / the name and key fields only).
  void SetIndexDefinition(int32_t Slot, const IndexDescriptor& Definition);
  void UpdateIndexDefinition(int32_t Slot, const IndexDescriptor& Definition);
  // The header's table values from the settings (the password value built from the password).
  void SetTableInfo(const TNewTableSettings& Settings);

  // ---- Upgrade (data_cursor_upgrade.cpp) ------------------------------------------------------

  // Converts the closed cursor's table from an older format (versions 0 to 5) to the current
  // one: the new files are built in the work database and swapped in together, the old ones
  // kept under the upgrade-copy names (".dup", ".iup", ".bup"); a forced, restamping repair
  // finishes. A current or newer table only gets a log line. Log lines and stepped progress go
  // to the hooks, which are cleared at the end. 10031, 10253, 11013 as OptimizeTable; 10498 when
  // no password opens an encrypted table; 8961, before anything is written, for old files that
  // cannot be (counts, offsets, sizes, links outside their areas). The handler flags travel to
  // a server only.
  void UpgradeTable(bool HasProgressHandler = false, bool HasLogHandler = false);
  // A minimum, maximum or default text of an older format in its canonical form, read by the
  // formats of the cursor's locale: "DATE", "TIME" and "NOW" become the CURRENT_ words, dates,
  // times, timestamps and numbers their canonical texts; other texts stay.
  void NormalizeValueText(const std::string& Text, uint8_t FieldType, std::string& Result) const;

  // ---- Field values of record buffers (data_cursor_record_values.cpp) -------------------------
  // A record buffer holds at least the record size; a shorter one raises ERangeError. A field's
  // slot is its presence byte (1: a value, 0: NULL) and the value at its stored size; a BLOB
  // field's value is its 4-byte reference (negative: the handle of a BLOB open in this cursor)
  // and the 4-byte change stamp of the stored BLOB.

  // The field at the position (by number with numbered fields): true when it has a value. Copies
  // the value's bytes into Value when it is not empty, at most its size: a BLOB field's 4-byte
  // reference, another field's stored size (also for a NULL field). RecordID and RecordHash
  // always have a value.
  bool GetFieldValue(int32_t Position, std::span<const uint8_t> Record,
                     std::span<uint8_t> Value) const;
  // The same by the table's field number (-1 RecordID, -2 RecordHash).
  bool GetTableFieldValue(int32_t Number, std::span<const uint8_t> Record,
                          std::span<uint8_t> Value) const;
  // Writes Value into the field; a Value without data (nil) makes it NULL. A string is read up
  // to its zero or the span's end, cut to the field, trailing blanks removed (but for fixed
  // characters), cased as the field asks; an empty result is NULL. A BLOB takes a 4-byte
  // reference (0: NULL). Any other type takes its stored size (a shorter Value raises
  // ERangeError); a BOOLEAN becomes 0 or 1. Nothing for RecordID and RecordHash, nor for a
  // computed field unless AllowComputed. The computed fields are evaluated afterwards.
  void SetFieldValue(int32_t Position, std::span<uint8_t> Record, std::span<const uint8_t> Value,
                     bool AllowComputed = false);
  void SetTableFieldValue(int32_t Number, std::span<uint8_t> Record, std::span<const uint8_t> Value,
                          bool AllowComputed = false);
  // The same for a field GetTableFieldDef answered, for a caller that writes the same fields of
  // many records and looks each one up once.
  void SetTableFieldValue(const FieldDescriptor& Field, std::span<uint8_t> Record,
                          std::span<const uint8_t> Value, bool AllowComputed = false);
  // Zeros, then each field's default (CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP read the
  // clock; CURRENT_GUID gives a new GUID). AutoInc fields stay NULL. A default that does not
  // convert raises the conversion's error.
  void InitRecord(std::span<uint8_t> Record);
  // 9732 for a required field without a value, else 9730 for a value below the minimum, else
  // 9731 above the maximum; minimum and maximum are compared for a NULL too (its zero bytes).
  void CheckConstraints(const uint8_t* Record);
  // True when the field's value in the record lies below (Minimum) or above the constraint
  // text, converted by the field's type; types without an order never fail.
  bool CompareWithConstraint(const FieldDescriptor& Field, const uint8_t* Record,
                             const std::string& Text, bool Minimum) const;
  // RaiseOnly: the table's last AutoInc value rises to each AutoInc field's value. Otherwise a
  // NULL AutoInc field gets the last value + 1 (2147483647 is followed by 1), the stored last
  // value unchanged.
  void AssignAutoIncValues(uint8_t* Record, bool RaiseOnly);
  // RaiseOnly: the table's last RecordID rises to the record's. Otherwise, unless the cursor
  // keeps RecordIDs, the record gets the next RecordID, one that no live record holds.
  void AssignRecordID(uint8_t* Record, bool RaiseOnly);
  // The MD5 of the record body with every BLOB field's slot zeroed.
  TMD5Digest ComputeRecordHash(const uint8_t* Record) const;
  // A statement's private result (TDataTable::PrivateResult) stores the rows it is given to hash
  // without their RecordHash: most results are read and dropped without anyone asking for it.
  // Such a row carries a zero RecordHash, and its RecordHash is the digest of its body, computed
  // where it is read: index keys over RecordHash, the field's value, a copy of the row, a
  // modification that keeps the hash. Not on a server's client session, whose records go out
  // with their header as stored.
  bool DefersRecordHashes() const { return deferHashes_; }
  // The record's RecordHash: the one it carries, or the digest of its body for a row stored
  // without it.
  TMD5Digest RecordHashOf(const uint8_t* Record) const;

  // ---- Reading and editing records (data_cursor_records.cpp, data_cursor_record_edits.cpp) ----

  // The current record into Record (none: only the checks). With Lock, the edit begins: the old
  // record becomes the current one; optimistic locking checks the caller's RecordHash against
  // it, pessimistic locking takes the record lock and checks against the record as reread
  // (8708, the lock released again). Returns 0, or 8709, 8705 or 8706 (Record cleared).
  uint16_t GetCurrentRecord(std::span<uint8_t> Record, bool Lock);
  // The current record with its BLOBs copied into new BLOBs (open in this cursor) and its AutoInc
  // fields NULL. Returns 0 or 8709.
  uint16_t CloneCurrentRecord(std::span<uint8_t> Record);
  // Inserts the record: defaults are the caller's (InitRecord), AutoInc values, constraints and
  // unique keys are checked before the slot is taken; every index, the full-text index and the
  // record's modified BLOBs are written; the trigger hooks run before and after. Locks are
  // released in reverse order also on failure; a failure runs the trigger-error hook, which may
  // retry the whole insert.
  void AppendRecord(std::span<uint8_t> Record, const TAppendOptions& Options);
  // Puts the primary keys that appends deferred (TAppendOptions::DeferPrimaryKey) into the index,
  // in key order, and flushes once for those appends as each of them would have; nothing when
  // none wait. The waiting keys are forgotten whatever happens: after a failure the index lacks
  // those not yet put in, and the caller empties the table. Emptying or closing the table forgets
  // them as well.
  void BuildDeferredKeys();
  // A row of a private result that fills from empty, stored as AppendRecord with SkipKeyCheck,
  // ComputeHash and DeferPrimaryKey stores it (the cursor staying where it is): straight into the
  // data file's next slot where the table has nothing else to answer to for it (see
  // TakesResultRowsStraight), through AppendRecord otherwise.
  void AppendResultRow(std::span<uint8_t> Row);
  // Replaces the current record (the one the edit began on) by Record, changing only the keys
  // and words that changed; 8708 when the record changed meanwhile (optimistic locking, or a
  // modified BLOB whose stored chain another user rewrote).
  void ModifyRecord(std::span<uint8_t> Record, const TModifyOptions& Options);
  // Deletes the current record; 8708 (the record kept) when Record is not its stored version.
  void DeleteRecord(std::span<const uint8_t> Record, bool Reposition);
  // Ends an edit without posting: the record lock (pessimistic) is released and the old record
  // cleared.
  void CancelRecord();
  // The table's flag that trigger handlers opened the edited record's BLOBs (set by the engine
  // component's trigger dispatch).
  void SetRecordBlobsOpened(bool Value) { recordBlobsOpened_ = Value; }
  bool RecordBlobsOpened() const { return recordBlobsOpened_; }
  // The three objects the trigger hook keeps for this cursor; freed when the cursor closes.
  TTriggerContext& TriggerContext() { return triggerContext_; }

  // A deleted slot off the chain's head, or a new slot at the end; the slot, status active.
  // With an Image (made for the slot the table gives next), the slot takes it at once (header
  // fields and body) as WriteSlot writes one; an image for another slot raises 8962 (buffers
  // corrupt).
  int32_t AllocRecordSlot(const uint8_t* Image = nullptr);

  // ---- Record and table locks (data_cursor_records.cpp) ---------------------------------------
  // Nothing for an exclusive or not-lockable cursor. A lock that another user changed the table
  // under puts the cursor back on its record (or the nearest one).

  // Record 0: the current record. 10258 when the lock is not obtained.
  void LockRecord(int32_t RecordNo);
  // 10242 when the record is not locked.
  void UnlockRecord(int32_t RecordNo, bool LocalOnly = false);
  // 10241 when not obtained.
  void LockTable();
  void UnlockTable();
  // Semaphores 1 to 1024: false outside, or when not obtained after the retries.
  bool LockSemaphore(int32_t Number);
  bool UnlockSemaphore(int32_t Number);
  void FlushOSBuffers();
  // The data, index and BLOB files' bytes; 0 while closed.
  int64_t GetTableSize() const;

  // ---- BLOBs (data_cursor_blobs.cpp, data_cursor_blob_chains.cpp) -----------------------------
  // A field is named by its position in the cursor's field list, or with ByTableField by the
  // table's field number. An open BLOB is held in memory; its field holds the negated handle.
  // 10030 for an operation through a field that holds no handle of an open BLOB.

  // Opens (or shares) the field's BLOB in the record buffer and returns its size: 9998 when the
  // field holds a handle that is not open here, 9494 for a 129th BLOB, 8708 when the stored
  // chain belongs to another version of the record, 8963 or 8711 for a damaged chain. A failed
  // open leaves the field as it was.
  int32_t OpenBlob(int32_t FieldNo, std::span<uint8_t> Record, uint8_t OpenMode,
                   const TBlobOpenOptions& Options = {});
  // Copies up to Count bytes from Offset (none at or after the end); the count copied. 9998 for a
  // negative offset or count, or a range beyond 2147483647.
  int32_t GetBlob(int32_t FieldNo, std::span<const uint8_t> Record, int32_t Offset, int32_t Count,
                  void* Destination, bool ByTableField = false);
  // Writes Count bytes at Offset, growing the BLOB (gaps zero); nothing on a read-only BLOB.
  // 9998 as GetBlob.
  void PutBlob(int32_t FieldNo, std::span<uint8_t> Record, int32_t Offset, int32_t Count,
               const void* Source, bool ByTableField = false);
  // Grows (zeros) or cuts; nothing on a read-only BLOB. 9998 for a negative size.
  void TruncateBlob(int32_t FieldNo, std::span<uint8_t> Record, int32_t NewSize,
                    bool ByTableField = false);
  int32_t GetBlobSize(int32_t FieldNo, std::span<const uint8_t> Record, bool ByTableField = false);
  // Closes one open; the last one frees the BLOB and puts the stored reference back in the
  // field. Release travels to a server only.
  void FreeBlob(int32_t FieldNo, std::span<uint8_t> Record, bool ByTableField = false,
                bool Release = false);
  // Every open BLOB (All) or the auto-free ones, last first.
  void FreeAllBlobs(bool All, bool NoRequest = false);
  // The BLOBs open in the record's BLOB fields that are unmodified or auto-free.
  void FreeRecordBlobs(std::span<uint8_t> Record);
  // Each open BLOB's stored reference goes back into the record's field that holds its handle.
  void RestoreBlobReferences(uint8_t* Record);
  // Each modified BLOB gets the table's next BLOB version, also written into its field.
  void StampModifiedBlobs(uint8_t* Record);
  // Writes the chains of the modified BLOBs (8963 when they belong to different records); true
  // when there was one.
  bool WriteModifiedBlobs();
  // Every BLOB of the record's stored references opened auto-free and cut to 0 bytes, so that
  // the next WriteModifiedBlobs frees their chains.
  void ClearRecordBlobs(const uint8_t* Record);
  // Only after trigger handlers opened the edited record's BLOBs: opens every BLOB field of the
  // record for reading / frees them again.
  void OpenRecordBlobs(uint8_t* Record);
  void CloseRecordBlobs(uint8_t* Record);
  bool IsOpenBlob(int32_t Handle) const;
  int32_t OpenBlobCount() const { return static_cast<int32_t>(openBlobs_.size()); }
  // The open BLOB of the handle (as its field holds it negated); nil when none of this cursor's.
  TBlobBuffer* FindOpenBlobBuffer(int32_t Handle);
  // The open BLOBs in the order they were opened (0 to OpenBlobCount - 1).
  TBlobBuffer& OpenBlobAt(int32_t Index) { return *openBlobs_.at(static_cast<size_t>(Index)).Blob; }
  // What the BLOBs this cursor opens from now on count their memory in: a charge made for each
  // new BLOB before its data is read (a server counts its client cursors' BLOBs in the user's
  // share of its memory). None by default.
  using TBlobChargeMaker = std::function<std::unique_ptr<TBlobCharge>()>;
  void SetBlobCharges(TBlobChargeMaker Maker) { blobCharges_ = std::move(Maker); }
  bool CountsBlobs() const { return static_cast<bool>(blobCharges_); }

  // ---- Full-text index (data_cursor_fulltext.cpp) ---------------------------------------------
  // The words of the table's indexed string and memo fields are keys of slot 31: 1, the field
  // number, the word upper-cased (61 characters) and the RecordID. Each record operation makes
  // the full-text index active; the caller puts its own index back.

  // Splits the text into words with the table's parameters (count mode): each word once with its
  // number of occurrences.
  void SplitTextWords(const std::string& FieldName, bool SearchMode, TLocaleStringList& List,
                      std::string_view Text);
  bool TextIndexHasField(int32_t FieldNumber) const;
  void AddWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordNo, int32_t RecordId,
                std::string_view Text);
  void RemoveWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordId,
                   std::string_view Text);
  // Removes the old text's words and adds the new text's, leaving the words both hold when the
  // RecordID stays; 8965 when an old word's key is missing. True when any key changed.
  bool UpdateWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordNo,
                   int32_t OldRecordId, int32_t NewRecordId, std::string_view OldText,
                   std::string_view NewText);
  // Every word's key leads to the record.
  bool VerifyWords(int16_t FieldNo, const std::string& FieldName, int32_t RecordNo,
                   int32_t RecordId, std::string_view Text);
  void AddRecordWords(const uint8_t* Record);
  bool UpdateRecordWords(const uint8_t* NewRecord, const uint8_t* OldRecord);
  void RemoveRecordWords(const uint8_t* Record);
  // As AddRecordWords and a check of every word, the memos read from storage.
  void RebuildRecordWords(const uint8_t* Record);
  bool VerifyRecordWords(const uint8_t* Record);

  // ---- Record blocks (data_cursor_record_blocks.cpp) ------------------------------------------
  // Entry i of Records (record size each) belongs to entry i of Bookmarks (bookmark size each).
  // Reading blocks fill up to Count entries, set Count to the number filled and answer 0, or
  // 8706 / 8705 when the end met stopped them (that entry cleared); arrays too small for Count
  // raise ERangeError before anything moves, other failures pass on. Refresh, add, update and
  // delete never raise for a record: each record's header gets its status (0 done, 1 gone or
  // deleted, 2 failed) and, at bytes 1 to 4, the failure's code (8708 for a gone record).

  // From the first record on.
  uint16_t ReadFirstRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                                std::span<uint8_t> Bookmarks);
  // From the record after the current one on.
  uint16_t ReadNextRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                               std::span<uint8_t> Bookmarks);
  // The records before the current one, filling the arrays from their end.
  uint16_t ReadPriorRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                                std::span<uint8_t> Bookmarks);
  // The last records, in ascending order from the arrays' start.
  uint16_t ReadLastRecordBlock(int32_t& Count, std::span<uint8_t> Records,
                               std::span<uint8_t> Bookmarks);
  // From record number RecordNo + 1 on (0: the first record).
  uint16_t ReadAbsoluteRecordBlock(int32_t RecordNo, int32_t& Count, std::span<uint8_t> Records,
                                   std::span<uint8_t> Bookmarks);
  // From Offset records after the bookmark's record on (count 0 and 8706 when it is gone); with
  // ReturnToBookmark the cursor goes back to it (or the nearest record) afterwards.
  uint16_t ReadBookmarkRecordBlock(int32_t Offset, std::span<const uint8_t> Bookmark,
                                   int32_t& Count, std::span<uint8_t> Records,
                                   std::span<uint8_t> Bookmarks, bool ReturnToBookmark);
  // Rereads the N records of their bookmarks (a gone one cleared, status 1, 8708).
  void RefreshRecordBlock(int32_t N, std::span<uint8_t> Records, std::span<uint8_t> Bookmarks);
  // Appends Record with the block's field values; Count 1 and the new record and its bookmark,
  // or Count 0 and status 2. A slot or BLOB running past the values gives status 2 (9985 or
  // 10029). Record must hold the record size (ERangeError otherwise).
  void AddRecordBlock(int32_t& Count, const TRecordBlockValues& Values, std::span<uint8_t> Bookmark,
                      std::span<uint8_t> Record);
  // Changes the record of the bookmark, which Record holds as the caller last read it (8708 when
  // it changed meanwhile); gone: status 1, 8708.
  void UpdateRecordBlock(int32_t& Count, const TRecordBlockValues& Values,
                         std::span<uint8_t> Bookmark, std::span<uint8_t> Record);
  // Deletes the N records of the bookmarks, as the records hold them; Count the number deleted.
  void DeleteRecordBlock(int32_t N, int32_t& Count, std::span<uint8_t> Bookmarks,
                         std::span<uint8_t> Records);

 private:
  // Raises as GetDataHeader does when the session cannot open the table (10498), asking its
  // password hook as GetDataHeader does.
  void CheckTablePassword() const;
  friend class TRepairRun;
  friend class TAlterRun;
  friend class TUpgradeRun;
  // The work of RepairTable (its checks made); Unexpected receives the first unexpected error
  // that the repair logged and went past, which leaves the table to another repair.
  bool RunRepair(bool VerifyOnly, bool Restamp, bool ForceIndexRebuild,
                 std::exception_ptr& Unexpected);
  // The entry checks of a verification (VerifyOnly) or a repair.
  void CheckRepairable(bool VerifyOnly);
  // Where the cursor stands: in index order the leaf page and entry with the entry's key and
  // record; in physical order the slot.
  struct TPosition {
    int32_t Page = 0;
    int32_t Entry = 0;
    int32_t LogicalNo = 0;
    int32_t PhysicalNo = 0;
    bool Bof = true;
    bool Eof = true;
    // The record the cursor stood on went with another user's change: it stands in the gap that
    // record left, on the record after it, so that a step forward reaches this record and a
    // step back the one before the gap. Set by RestorePosition; any new position clears it.
    bool InGap = false;
  };
  // A place on a leaf page during a walk; the page stays pinned.
  struct TWalk {
    TPageRef Page;
    int32_t Entry = 0;
    int32_t LogicalNo = 0;
  };
  // What a step along the leaf level found.
  enum class TStep : uint8_t { Moved, End, Outside, Restart };
  // One operation of the cursor counted on its table (TDataTable::BeginOperation) from its
  // construction to End or its destruction.
  class TTableOperation {
   public:
    explicit TTableOperation(TDataCursor& Cursor);
    ~TTableOperation() { End(); }
    TTableOperation(const TTableOperation&) = delete;
    TTableOperation& operator=(const TTableOperation&) = delete;
    void End();

   private:
    TDataCursor& cursor_;
    TDataTable* table_;
  };
  // Runs Operation between SyncWithTable and ReadUnlockTable (also when it fails), counted as an
  // operation on the table: the read lock stays held until the outermost operation ends.
  template <typename TOperation>
  auto Synchronized(TOperation&& Operation) {
    TTableOperation counted(*this);
    SyncWithTable();
    try {
      if constexpr (std::is_void_v<decltype(Operation())>) {
        Operation();
        EndOperation(counted);
      } else {
        auto result = Operation();
        EndOperation(counted);
        return result;
      }
    } catch (...) {
      // The gap a change left is the failed operation's to step over, not a later one's.
      pos_.InGap = false;
      counted.End();
      ReadUnlockQuietly();
      throw;
    }
  }
  void ReadUnlockQuietly();
  // The end of an operation that Synchronized runs: an operation that found the cursor's record
  // gone and did not step over the gap has shown the record after it as the current one, from
  // which the next step goes on.
  void EndOperation(TTableOperation& Counted) {
    pos_.InGap = false;
    Counted.End();
    ReadUnlockTable();
  }
  // Saves the change counters and, for a positioned cursor, recomputes the range and goes back
  // to its record or the nearest one.
  void Resynchronise();

  // Remote requests (data_cursor_remote.cpp, data_cursor_remote_records.cpp).
  friend class TRemoteCursorCall;
  // The cursor's state as a reply carries it.
  struct TRemoteState {
    int32_t RecordNo = 0;
    int32_t PhysicalNo = 0;
    int32_t RecordCount = 0;
    std::vector<uint8_t> Bookmark;
    bool Bof = true;
    bool Eof = true;
  };
  // Reads a state from the reply (the table's counters through the table) or from the answers
  // kept (through ReadBlockParam); the bookmark is checked when it is applied.
  TRemoteState ReadStateFrom(TFrameReader& Reply, bool FromCache);
  void ApplyRemoteState(TRemoteState State);
  // The next reply value into Into, which it must fill exactly (15002 otherwise).
  void ReadExactParam(TFrameReader& Reply, std::span<uint8_t> Into) const;
  [[noreturn]] void RaiseBrokenReply() const;
  // The cursor's answers to the server's questions while a reply is awaited. The server waits
  // for the answer to a filter question: a filter procedure that raises is answered all the same
  // (the record does not pass), and so are the request's further filter questions, without
  // asking the procedure again; its failure is kept in FilterFailure, for the caller to raise
  // once the final reply came.
  std::function<void(uint16_t Kind)> RemoteCallbacks(std::exception_ptr& FilterFailure);
  void AnswerFilterCallback(std::exception_ptr& Failure);
  void CreateRemote();
  void OpenRemote(bool SkipRequest);
  void CloseRemote();
  void FreeRemote();
  void LoadRemoteTextIndexParams();
  // A move without position parameters whose reply is the state (190, 200, 210).
  void RemoteMove(uint16_t Code, int32_t RecordNo);
  uint16_t RemoteReadRecord(uint16_t Code, std::span<uint8_t> Record);
  bool RemoteSetToBookmark(std::span<const uint8_t> Bookmark, bool AcceptNearest);
  void RemoteSetToCursor(TDataCursor& Other);
  void RemoteRefresh();
  void RemoteSetIndexName(uint8_t Slot, const std::string& Name);
  uint16_t RemoteGetCurrentRecord(std::span<uint8_t> Record, bool Lock);
  // The server's copy of the current record, its BLOBs kept here as the server opened them.
  uint16_t RemoteCloneCurrentRecord(std::span<uint8_t> Record);
  void RemoteAppendRecord(std::span<uint8_t> Record, const TAppendOptions& Options);
  void RemoteModifyRecord(std::span<uint8_t> Record, const TModifyOptions& Options);
  void RemoteDeleteRecord(std::span<const uint8_t> Record, bool Reposition);
  void RemoteCancelRecord();
  // The modified BLOBs open in this cursor, written after an append's or modification's record
  // (8963 when they belong to different records). With FreedWithRecord the server frees each
  // with the record, as this cursor frees its own after an append.
  void WriteRemoteBlobBuffers(TFrameWriter& Params, bool FreedWithRecord);
  // A request with the handle alone and an empty reply (320, 400) / the state as its reply (390).
  void RemoteSimpleRequest(uint16_t Code);
  bool RemoteSemaphore(uint16_t Code, int32_t Number);
  bool RemoteFindKey(bool KeyGiven, std::span<const uint8_t> KeyOrRecord,
                     std::span<uint8_t> RecordOut, int32_t PartialLength, bool Nearest,
                     int32_t FieldCount);
  bool RemoteLocate(int32_t FieldCount, std::span<const int16_t> FieldNumbers,
                    std::span<uint8_t> RecordOut, int32_t PartialLength, bool CaseInsensitive,
                    std::span<const uint8_t> ValuesRecord);
  void RemoteSetRange(bool KeysGiven, std::span<const uint8_t> Start, int32_t StartFieldCount,
                      std::span<const uint8_t> End, int32_t EndFieldCount);
  void RemoteResetRange();
  // A reading block request (1270 to 1320): Params writes what follows the handle.
  uint16_t RemoteReadBlock(uint16_t Code, int32_t& Count, std::span<uint8_t> Records,
                           std::span<uint8_t> Bookmarks,
                           const std::function<void(TFrameWriter&)>& Params);
  void RemoteRecordsAndBookmarks(uint16_t Code, int32_t N, int32_t* Count,
                                 std::span<uint8_t> Records, std::span<uint8_t> Bookmarks);
  void RemoteChangeBlock(uint16_t Code, int32_t& Count, const TRecordBlockValues& Values,
                         std::span<uint8_t> Bookmark, std::span<uint8_t> Record);

  // Whole-table requests (data_cursor_remote_maintenance.cpp). Options writes what stands
  // between the full-text parameters and the fields.
  void WriteRemoteTableDefinition(TFrameWriter& Params, const TNewTableSettings& Settings,
                                  const std::function<void()>& Options,
                                  std::span<const FieldDescriptor> Fields,
                                  int32_t SecondaryIndexCount,
                                  std::span<const IndexDescriptor, 32> Indexes);
  void RemoteCreateTable(const TNewTableSettings& Settings, std::span<const FieldDescriptor> Fields,
                         int32_t SecondaryIndexCount, std::span<const IndexDescriptor, 32> Indexes);
  void RemoteAlterTable(const TNewTableSettings& Settings, bool SuppressBackups,
                        std::span<const FieldDescriptor> Fields, int32_t SecondaryIndexCount,
                        std::span<const IndexDescriptor, 32> Indexes, bool HasProgressHandler,
                        bool HasDataLostHandler);
  bool RemoteRepairTable(bool VerifyOnly, bool Restamp, bool HasProgressHandler, bool HasLogHandler,
                         bool ForceIndexRebuild);
  void RemoteUpgradeTable(bool HasProgressHandler, bool HasLogHandler);
  void RemoteEmptyTable();
  void RemoteDeleteTable();
  void RemoteRenameTable(const std::string& NewName);
  void RemoteOptimizeTable(const std::string& IndexName, bool SuppressBackups,
                           bool HasProgressHandler);
  void RemoteCopyTable(const std::string& DestinationDatabase, const std::string& DestinationName,
                       bool CopyIndexes, bool HasProgressHandler);
  // IMPORTTABLE or EXPORTTABLE (Code) of a file on the server's side.
  void RemoteTransfer(uint16_t Code, const std::string& FileName, char Delimiter,
                      std::span<const FieldDescriptor> Fields, const std::string& DateFormat,
                      const std::string& TimeFormat, char DecimalSeparator, bool NamesLine,
                      bool HasProgressHandler);
  void RemoteLoadFromStream(std::span<const uint8_t> Stream, bool HasProgressHandler);
  std::vector<uint8_t> RemoteSaveToStream(bool HasProgressHandler);
  // Adds the index (its key size and field count set) on the server and then to the table's
  // descriptors.
  void RemoteAddIndex(const IndexDescriptor& Index, bool Secondary, uint8_t Flag);
  // Deletes the index of Slot (named Name), or every index for a negative Slot.
  void RemoteDeleteIndexes(int32_t Slot, const std::string& Name);
  void RemoteGetDataHeader(std::span<uint8_t, kTableHeaderSize> Header,
                           std::string& Password) const;

  // Life cycle (data_cursor.cpp).
  void OpenLocal();
  void AllocateBuffers();
  void ResetPosition();
  void RequireOpen() const;
  const TDataTable& OpenTable() const;
  [[noreturn]] void RaiseRemote() const;
  // The open table's data header, or a fresh copy of the closed table's.
  DataFileHeader HeaderCopy() const;

  // Fields (data_cursor_fields.cpp).
  const TCursorField* FindField(int32_t Number) const;
  const std::vector<TCursorField>& ShownFields() const {
    return shownFields_.empty() ? fields_ : shownFields_;
  }
  std::vector<TCursorField>& ShownFields() { return shownFields_.empty() ? fields_ : shownFields_; }
  [[noreturn]] void RaiseNoField(const std::string& What) const;

  // Navigation (data_cursor_navigation.cpp).
  void ClearPosition();
  // Reads the record the cursor stands on into the current record (cleared without one). False
  // when its read met another user's change: the cursor has then gone back to its record (or
  // into the gap it left) in the changed table, and read that one.
  bool ReadCurrent(uint8_t Direction);
  // One visible record on (Forward) or back from where the cursor stands, read: false at the
  // end. A step whose record's read meets another user's change is taken again from where it
  // began, in the changed table, so that one step never mixes the table before and after a
  // change.
  bool StepAndRead(bool Forward);
  // The current record from Size bytes of a record's image (the rest zero).
  void TakeCurrent(const uint8_t* Data, int32_t Size);
  void MoveToFirst() { MoveToEdge(true); }
  void MoveToLast() { MoveToEdge(false); }
  void MoveToEdge(bool First);
  // From the first (last) visible record to before (after) it, as MoveBy(-1) (MoveBy(1)) does.
  void StandOutsideEdge(bool Last);
  void MoveBy(int32_t Count);
  void MovePhysical(int32_t Count);
  bool MoveInIndex(int32_t Count);
  void Reposition();
  // The nearest visible slot from the current one: itself or the next, else the previous.
  void SettlePhysical();
  // Back to the bookmark or, when its record is gone, into the gap it left (InGap) after a
  // change (BOF and EOF kept).
  void RestorePosition(const std::vector<uint8_t>& Bookmark);
  std::vector<uint8_t> CurrentBookmark() const;
  // Any active filter, or no index.
  void UpdateFilteredFlag();
  bool Visible(int32_t Reference) const;
  // A range of an index or an active filter decides which records are visible (otherwise every
  // live slot is).
  bool NarrowsRecords() const;

  // Walks (data_cursor_walk.cpp).
  TIndexTree WalkTree();
  void TakePosition(const TWalk& Walk, bool Eof);
  TStep StepNext(TIndexTree& Tree, TWalk& Walk, int32_t& Budget);
  TStep StepPrior(TIndexTree& Tree, TWalk& Walk, int32_t& Budget);
  // One entry on (forward) or back within the range, over the visible records: Outside when the
  // entry reached lies beyond the range, End at the end of the index.
  TStep Step(TIndexTree& Tree, TWalk& Walk, bool Forward, int32_t& Budget);
  // After a step met the end: stays on a visible entry, else steps back to one.
  TStep SettleAtEnd(TIndexTree& Tree, TWalk& Walk, bool Forward, int32_t& Budget);
  // The first (or last) entry within the range, visible when asked; None when there is none;
  // Restart when a page read met a change.
  enum class TFound : uint8_t { Found, None, Restart };
  TFound EdgeEntry(TIndexTree& Tree, TWalk& Walk, bool First, bool VisibleOnly);
  // Reads the position's leaf page into the walk.
  TFound ReadPositionPage(TIndexTree& Tree, TWalk& Walk);
  // The position's leaf page where the index file's cache holds it (neither read, pinned nor
  // moved in the cache's order) and it is a leaf of the active index's key format; nil
  // otherwise, and without a position.
  TPage* CachedPositionLeaf() const;
  // Descends to a leaf choosing the entry on each page with Choose(page, record number); the
  // walk's logical number collects the counts before each choice.
  template <typename TChoose>
  TFound Descend(TIndexTree& Tree, TWalk& Walk, TChoose&& Choose) {
    const int32_t root = GetRootPage(Tree.Index().Number());
    if (root == 0) return TFound::None;
    TPageRef page;
    if (!Tree.Pages().ReadPage(root, TPageKind::Root, page)) return TFound::Restart;
    Walk.LogicalNo = 1;
    for (int32_t level = 1;; ++level) {
      const int32_t position = Choose(*page, Walk.LogicalNo);
      if (IsLeafPageType(page->GetPageType())) {
        Walk.Page = std::move(page);
        Walk.Entry = position;
        return TFound::Found;
      }
      if (level >= kMaxTreeLevels) Tree.Pages().RaiseCorrupt();
      TPageRef child;
      if (!Tree.Pages().ReadPage(page->GetEntryRef(position), TPageKind::Child, child)) {
        return TFound::Restart;
      }
      page = std::move(child);
    }
  }
  // Hands Take(reference) the record of each entry of Tree's index within the stretch that
  // counts, in index order (data_cursor_stretch_scan.cpp).
  template <typename TTake>
  void TakeStretch(TIndexTree& Tree, const IKeyStretch& Stretch, bool& Restart, TTake&& Take);
  // -1 below the range start, 1 above its end, 0 within (or without a range).
  int CompareWithRange(const uint8_t* Key) const;
  bool InRange(const uint8_t* Key) const;
  bool EntryVisible(TWalk& Walk) const;

  // Search (data_cursor_search.cpp).
  // EInvalidOperation in physical order.
  void RequireIndex() const;
  // The key given (cut or zero-padded to the key size), or the key of the record given, in the
  // cursor's search key buffer.
  std::vector<uint8_t>& SearchKeyOf(bool KeyGiven, std::span<const uint8_t> KeyOrRecord);
  // Whether a key with FieldCount fields and PartialLength characters is partial, and its
  // significant length.
  bool IsPartialKey(int32_t FieldCount, int32_t PartialLength, bool ForSeek) const;
  int32_t PartialKeyLength(int32_t FieldCount, int32_t PartialLength) const;
  bool FindBuiltKey(std::vector<uint8_t>& Key, int32_t FieldCount, int32_t PartialLength,
                    bool Nearest);
  bool LocateByIndex(uint8_t Slot, std::span<const uint8_t> Values, std::span<uint8_t> RecordOut,
                     int32_t PartialLength, bool Nearest, int32_t FieldCount);
  void CopyCurrentTo(std::span<uint8_t> Record) const;
  std::vector<uint8_t> RecordCopy(std::span<const uint8_t> Record) const;

  // Filters (data_cursor_filters.cpp, data_cursor_filter_plan.cpp).
  friend class TFilter;
  enum class TSlotRead : uint8_t { Live, Free, Changed };
  // Puts the active index (and the filtered flag) back when the scope ends.
  class TIndexRestore {
   public:
    explicit TIndexRestore(TDataCursor& Cursor);
    ~TIndexRestore();
    TIndexRestore(const TIndexRestore&) = delete;
    TIndexRestore& operator=(const TIndexRestore&) = delete;

   private:
    TDataCursor& cursor_;
    uint8_t index_;
    bool filtered_;
  };
  // The source link through which TEXTSEARCH and TEXTOCCURS reach this cursor.
  class TSourceLink : public IExprSourceLink {
   public:
    explicit TSourceLink(TDataCursor& Cursor) : cursor_(Cursor) {}
    IExprCursor* LinkedCursor() override { return &cursor_; }

   private:
    TDataCursor& cursor_;
  };
  TFilter* InsertFilter(std::unique_ptr<TFilter> Filter);
  // A remote cursor's filter added on the server (720 or 730): its handle and level from there.
  void AddRemoteFilter(TFilter& Filter);
  // 740, 750 or 760 for the server's filter of the handle (0: every filter); the reply's state
  // (and the activation's time from servers that send it).
  void RemoteFilterChange(uint16_t Code, int32_t Handle);
  std::vector<std::unique_ptr<TFilter>>::iterator FindFilter(const TFilter* Filter);
  std::string NoSuchFilterText() const;
  // Applies Change to the filter (nil: to every filter); then the filtered flag is recomputed and
  // a filter the cursor does not know raises 10050.
  void ChangeFilters(TFilter* Filter, void (TFilter::*Change)());
  // The filters' result combined again, the key list rebuilt and the cursor repositioned.
  void ApplyFilterResult();
  void EvaluateFilter(TFilter& Filter);
  void EvaluateAllFilters();
  // The filter's bitmap from the range (or every slot), the filters before it when it comes
  // after others, and its expression or callback.
  void EvaluateFilterBitmap(TFilter& Filter, bool& Restart);
  void BuildRangeBitmap(bool& Restart);
  // Slot N into the filter record buffer.
  TSlotRead ReadFilterSlot(int32_t Slot);
  // Slot N tested against the expression where the cache holds it, without a copy (a cursor
  // without computed fields), through Comparisons when they stand for it; Passed tells the
  // test's result of a live record.
  TSlotRead TestCachedSlot(int32_t Slot, const TExpToken* Expression,
                           const TFieldComparisons* Comparisons, bool& Passed);
  // Record-by-record evaluation: in the AND context of the set bits only, else of every slot.
  void ScanRecords(TRecordsBitmap& Bitmap, const TExpToken* Expression, bool& Restart,
                   const TFilter* CallbackFilter, uint8_t Context);
  bool TestRecord(const uint8_t* Record, int32_t RecordNo, const TFilter* CallbackFilter,
                  const TExpToken* Expression);
  // Clears the bits of the slots on the deleted-record chain.
  void RemoveDeletedRecords(TRecordsBitmap& Bitmap);
  // Lookups (data_cursor_lookup.cpp): through the index of an equality of Tree's AND chain
  // (false when it has none an index answers), or as a filter evaluates Tree.
  bool LookupByKey(TExpToken* Tree, std::vector<int32_t>& Records, bool& Restart);
  // Through the kept sorted values of the column of an equality of Tree's AND chain (false when
  // none is kept or worth keeping, or the constant is not one they answer).
  bool LookupBySortedKeys(TExpToken* Tree, std::vector<int32_t>& Records, bool& Restart);
  // Reads the field's value of every record into Keys; false when a read met a change (Restart)
  // or the keys grew past their bound.
  bool ReadLookupKeys(int16_t FieldNo, TLookupKeys& Keys, bool& Restart);
  // Keeps of Records (the candidates of Key, a conjunct of Tree) the visible ones, each tested
  // with the whole tree when Key is not all of it; false when a read met a change (Restart).
  bool KeepPassingRecords(const TExpToken* Tree, const TExpToken* Key,
                          std::vector<int32_t>& Records, bool& Restart);
  void LookupByEvaluation(TExpToken* Tree, std::vector<int32_t>& Records, bool& Restart);
  // The description of index Slot for a lookup, which leaves the active index as it is; kept
  // from one lookup to the next (a join looks up its inner rows once for each outer row).
  const TActiveIndex& LookupIndex(uint8_t Slot);
  // The records (in physical order) of the index entries from Low to High, walked now or kept
  // from an earlier lookup; false, nothing kept, when a page read met a change.
  bool RangeRecords(const TActiveIndex& Index, const uint8_t* Low, const uint8_t* High,
                    std::vector<int32_t>& Records);
  // The lookup state, made at the first lookup, with what it keeps forgotten when the data or
  // index file changed since it was read; called with the table synchronized.
  struct TLookupState;
  TLookupState& CurrentLookupState();
  void RequirePhysicalLookup() const;
  bool LocateByFilter(int32_t FieldCount, std::span<const int16_t> FieldNumbers,
                      std::span<uint8_t> RecordOut, int32_t PartialLength, bool CaseInsensitive,
                      const uint8_t* Values);
  uint8_t AnalyzeNode(TExpToken* Node, bool Estimates, bool ThresholdMode);
  uint8_t AnalyzeJunction(TExpToken* Node, bool Estimates, bool ThresholdMode);
  uint8_t AnalyzeCondition(TExpToken* Node, bool Estimates, bool ThresholdMode);
  uint8_t AnalyzePredicate(TExpToken* Node, bool Estimates, bool ThresholdMode);
  uint8_t RateCondition(TExpToken* Node, bool Estimates, bool ThresholdMode, int32_t Count);
  const TExpToken* ConditionColumn(const TExpToken* Node, const TExpToken* Operand,
                                   bool& CaseForm) const;
  bool ConstantFits(const TExpToken* Column, const TExpToken* Constant, uint8_t Code,
                    int32_t PrefixLength) const;
  // Makes active the index that answers the condition (or predicate) and gives its column and
  // constant; false when none does.
  bool IndexForCondition(const TExpToken* Node, const TExpToken*& Column,
                         const TExpToken*& Constant);
  // The slot of the index IndexForCondition would make active; -1 when none answers.
  int32_t IndexSlotForCondition(const TExpToken* Node, const TExpToken*& Column,
                                const TExpToken*& Constant) const;
  bool IndexForPredicate(const TExpToken* Node, const TExpToken*& Column);
  void ComparisonKeys(uint8_t Code, const TExpToken* Constant, int32_t PrefixLength, uint8_t* Low,
                      uint8_t* High, bool& Outside) const;
  static void ComparisonKeysOf(const TActiveIndex& Index, uint8_t Code, const TExpToken* Constant,
                               int32_t PrefixLength, uint8_t* Low, uint8_t* High, bool& Outside);
  void BetweenKeys(uint8_t Code, const TExpToken* Upper, const TExpToken* Lower, uint8_t* Low,
                   uint8_t* High) const;
  static TExpToken* CheaperNode(TExpToken* A, TExpToken* B);
  TExpToken* CheapestConjunct(TExpToken* Parent, TExpToken* X);
  void OrderAndChain(TExpToken* Node);
  bool UseIndexFor(const TExpToken* Node, int32_t Candidates) const;
  // Leaves in the bitmap of candidates the records that satisfy the node (Context: the parent's
  // operator, AND at the top).
  void EvaluateNode(TRecordsBitmap& Bitmap, TExpToken* Node, bool& Restart, uint8_t Context);
  void EvaluateComparison(TRecordsBitmap& Bitmap, uint8_t Code, bool& Restart, int32_t PrefixLength,
                          const TExpToken* Constant, bool IgnoreCase = false);
  // An AND of two comparisons that bound the first field of one index, each a key range: the
  // candidates that lie in the overlap of the two ranges, found by one scan of it rather than a
  // scan of each range. False (nothing done) when the AND is not of that form.
  bool EvaluateRangeOverlap(TRecordsBitmap& Bitmap, const TExpToken* Node, bool& Restart);
  // A comparison with a value (BETWEEN: both bounds) on an index whose texts compare under the
  // locale, which no key range bounds: answered key by key (data_cursor_stretch_scan.cpp).
  bool CollatedComparison(const TExpToken* Constant, const TExpToken* Upper = nullptr) const;
  static bool CollatedComparisonOf(const TActiveIndex& Index, const TExpToken* Constant,
                                   const TExpToken* Upper = nullptr);
  int32_t EstimateCollated(uint8_t Code, int32_t PrefixLength, bool IgnoreCase,
                           const TExpToken* Low, const TExpToken* High);
  void EvaluateCollated(TRecordsBitmap& Bitmap, uint8_t Code, bool& Restart, int32_t PrefixLength,
                        bool IgnoreCase, const TExpToken* Low, const TExpToken* High);
  // Clears the bits of free record slots and of slots past the data file's last one.
  void KeepLiveRecords(TRecordsBitmap& Bitmap);
  void EvaluateBetween(TRecordsBitmap& Bitmap, uint8_t Code, bool& Restart, const TExpToken* Upper,
                       const TExpToken* Lower);
  // TEXTSEARCH(Search IN column) = TRUE over a field of the full-text index: its column and
  // search text.
  bool TextSearchCondition(const TExpToken* Node, const TExpToken*& Column,
                           const TExpToken*& Search) const;
  // The candidates whose field holds every search word that is no stop word ("*" words by
  // prefix) in the full-text index, which is active; none when no word was usable.
  void EvaluateTextSearch(TRecordsBitmap& Bitmap, int16_t FieldNo, const std::string& Search,
                          const std::string& ColumnName, bool& Restart);

  // The key list (data_cursor_key_list.cpp).
  struct TKeyListEntry {
    // The record's key under the list's index, key size bytes.
    std::vector<uint8_t> Key;
  };
  // The first entry not below the key; Exact when it is the key.
  size_t FindInKeyList(const uint8_t* Key, bool& Exact) const;
  // On the index entry of list entry N; false when the index no longer holds it.
  bool PositionOnKey(size_t Entry);
  // Count entries on from the current key (ToEdge: to the first or, Count > 0, the last entry),
  // BOF or EOF set past an end; false, the list dropped, when it was stale.
  bool MoveInKeyList(int32_t Count, bool ToEdge);
  // SearchKey (its result in Found) and GotoRecordNo over the list; false, the list dropped,
  // when it was stale.
  bool SearchKeyList(const uint8_t* Key, bool Nearest, bool& Found);
  bool GotoRecordNoInKeyList(int32_t RecordNo);

  // Index builds (data_cursor_index_builds.cpp).
  void AddIndex(const IndexDescriptor& Index, bool Secondary, uint8_t Flag);
  // Walks the records into the slot's index; true when the new index file is kept.
  bool BuildIndex(uint8_t Slot, const std::string& Name);
  void RemoveDuplicateRecord(int32_t RecordNo, uint8_t BuiltSlot);
  void FreeSlotPages(uint8_t Slot);
  // Makes the slot active with its description read again.
  void UseIndex(uint8_t Slot);

  // Ranges (data_cursor_ranges.cpp).
  void GotoIndexRecordNo(int32_t RecordNo);
  std::vector<uint8_t> RangeKey(bool KeysGiven, std::span<const uint8_t> Given, int32_t FieldCount,
                                bool High);

  // Full-text parameters (data_cursor_text_params.cpp).
  void ReadTextParamChain(int32_t FirstPage);
  void WriteTextParamChain();

  // A private result's rows (data_cursor_result_rows.cpp).
  // Whether AppendResultRow's next row may skip the general append: a local private result,
  // exclusive, without triggers, constraints, BLOB fields, a text index or secondary indexes, on
  // its default RecordID index, whose records all wait for their keys and whose data file has no
  // deleted slot to reuse. The table's side is looked at when no key waits (straightResultRows_).
  bool TakesResultRowsStraight();

  // Field values (data_cursor_record_values.cpp).
  // The record buffer of a caller: at least the record size (ERangeError otherwise).
  uint8_t* RecordOf(std::span<uint8_t> Record) const;
  const uint8_t* RecordOf(std::span<const uint8_t> Record) const;
  // The field's slot within the record size (9985 naming the field otherwise).
  void RequireSlot(const FieldDescriptor& Field) const;
  bool SlotFits(const FieldDescriptor& Field) const;
  // Places autoIncSlots_ for the record size, unless a field's slot lies outside the record:
  // false then, and the fields are looked at one by one.
  bool PlaceAutoIncSlots();
  bool ReadFieldValue(const FieldDescriptor& Field, const uint8_t* Record,
                      std::span<uint8_t> Value) const;
  void WriteFieldValue(const FieldDescriptor& Field, uint8_t* Record,
                       std::span<const uint8_t> Value, bool AllowComputed);
  void WriteDefault(const FieldDescriptor& Field, uint8_t* Record);
  // The RecordID after the last one that no live record holds (the default index on RecordID
  // tells, else the records are looked at). The search of the default index that finds the ID
  // free also finds where its key goes: that place is kept (idPlace_) for the append that asked.
  int32_t NextFreeRecordID();
  // The kept place of the default RecordID index holds the record's RecordID.
  bool IdPlaceHolds(const uint8_t* Record) const;
  // Keeps the live records' RecordIDs above Bound (for tables without the RecordID index).
  void ScanRecordIDs(int32_t Bound);

  // Record edits (data_cursor_record_edits.cpp).
  // The deferred keys (one key size each, with their records' slots) in the active index's
  // order.
  void SortDeferredKeys(const std::vector<uint8_t>& Keys, const std::vector<int32_t>& Slots,
                        std::vector<const uint8_t*>& Sorted,
                        std::vector<int32_t>& References) const;
  // Runs Edit until it succeeds, the trigger-error hook answers fail (the failure passes on)
  // or abort (a silent EAbort), or, without triggers, once.
  template <typename TEdit>
  void RunRecordEdit(uint8_t ErrorKind, const uint8_t* Record, TEdit&& Edit);
  void DoTrigger(uint8_t Kind, const uint8_t* NewRecord, const uint8_t* OldRecord);
  // An edit of a table of an in-memory database whose files are counted (TMemoryFileCharge) is
  // refused before anything changes, with the count's refusal, when what it may make the files
  // grow by has no room: a refused record is never half stored.
  void RequireMemoryRoom() const;
  void AppendOnce(uint8_t* Record, const TAppendOptions& Options);
  void ModifyOnce(uint8_t* Record, const TModifyOptions& Options);
  void DeleteOnce(const uint8_t* Record, bool Reposition);
  // The unique indexes hold no other record with the work record's keys (9729); for a modify
  // only the keys that differ from OldRecord's are checked.
  void CheckUniqueKeys(const uint8_t* Record, const uint8_t* OldRecord);
  // The slot's stored image, copied out (8962 for a slot outside the file or not active).
  void ReadSlot(int32_t Slot, uint8_t* Image);
  // Writes the image (header fields and body) into the slot.
  void WriteSlot(int32_t Slot, const uint8_t* Image);
  // Puts the image into the slot's cached unit; false for a unit too small to take it.
  bool PutSlotImage(TRecord& Record, int32_t Slot, const uint8_t* Image) const;
  // A BLOB field of the work record that no modified open BLOB of this post writes keeps the
  // value the slot stores; a modified BLOB whose stored chain changed since it was opened
  // raises 8708.
  void KeepStoredBlobValues(uint8_t* Image, const uint8_t* Stored, bool Append);
  // After the record was written: the range and visible records take it in, the cursor goes
  // to it.
  // After a change that failed: the range and filters worked out again, the cursor back on its
  // record (or the nearest one).
  void RecoverPosition();
  void RepositionAfterChange(int32_t Slot, const uint8_t* NewRecord, const uint8_t* OldRecord,
                             bool Deleted);

  // BLOBs (data_cursor_blobs.cpp, data_cursor_blob_chains.cpp).
  struct TOpenBlob {
    int32_t Handle = 0;
    // The stored reference and change stamp the BLOB was loaded from.
    int32_t LoadedFirstBlock = 0;
    int32_t LoadedVersion = 0;
    std::unique_ptr<TBlobBuffer> Blob;
  };
  // The BLOB field of the number; 9985 when there is none, 10000 for a field of another type.
  const FieldDescriptor& BlobField(int32_t FieldNo, bool ByTableField) const;
  // The operations of the public BLOB calls on a field definition. OpenFieldBlob synchronises
  // with the table; the in-place open runs inside an operation that has done so.
  int32_t OpenFieldBlob(const FieldDescriptor& Field, uint8_t* Record, uint8_t OpenMode,
                        bool AutoFree);
  int32_t OpenFieldBlobInPlace(const FieldDescriptor& Field, uint8_t* Record, uint8_t OpenMode,
                               bool AutoFree);
  // A shared open of a BLOB open here already; its size.
  int32_t ShareOpenBlob(TBlobBuffer& Blob, uint8_t OpenMode, bool AutoFree);
  // A new entry for the field's BLOB of the record, stored at FirstBlock (9494 past the limit of
  // open BLOBs); the caller fills its data. AddOpenBlob counts its first open, lists it under
  // Handle, puts the handle into the field and returns the BLOB's size.
  TOpenBlob NewOpenBlob(const FieldDescriptor& Field, const uint8_t* Record, int32_t FirstBlock,
                        uint8_t OpenMode, bool AutoFree);
  int32_t AddOpenBlob(TOpenBlob Open, int32_t Handle, const FieldDescriptor& Field,
                      uint8_t* Record);
  // A remote session's open: the server opens its BLOB and sends its data (request 640), unless
  // told to send nothing for a BLOB it opened already. This cursor takes the server's handle.
  int32_t OpenRemoteBlob(int32_t FieldNo, const FieldDescriptor& Field, uint8_t* Record,
                         uint8_t OpenMode, const TBlobOpenOptions& Options);
  // A BLOB the server opened under Handle with Data, kept here under the same handle (its
  // stored reference the field's value, when not a handle); the field receives the handle.
  int32_t KeepRemoteBlob(const FieldDescriptor& Field, uint8_t* Record, int32_t Handle,
                         uint8_t OpenMode, bool AutoFree, std::span<const uint8_t> Data);
  // How a BLOB's field is named to a server when its BLOB is freed there.
  // (An aggregate without member initialisers: {} as a default argument is all zero.)
  struct TBlobFieldName {
    int32_t FieldNo;
    bool ByTableField;
    bool Release;
  };
  // One open fewer; the last frees the BLOB (on a remote session the server's first).
  void FreeFieldBlob(const FieldDescriptor& Field, uint8_t* Record,
                     const TBlobFieldName& Name = {});
  // Request 650: the server frees its BLOB whose handle the record's field holds.
  void SendFreeBlob(const uint8_t* Record, const TBlobFieldName& Name);
  // Request 660: the server frees all its BLOBs of the cursor, or only the auto-free ones.
  void SendFreeAllBlobs(bool All);
  // After a reply that was refused or an open that failed here, called when nothing of the reply
  // is kept here: the BLOBs the server opened for it are freed there again. With no BLOB open
  // here, all of the server's cursor go (a reply may open BLOBs that it names in no field); else
  // each handle the Fields of the record as the server sent it hold, once. Best effort: a failure
  // is forgotten, the caller reports its own.
  void FreeServerBlobs(const uint8_t* Record, std::span<const TBlobFieldName> Fields);
  int32_t ReadFieldBlob(const FieldDescriptor& Field, const uint8_t* Record, int32_t Offset,
                        int32_t Count, void* Destination);
  void WriteFieldBlob(const FieldDescriptor& Field, uint8_t* Record, int32_t Offset, int32_t Count,
                      const void* Source);
  void TruncateFieldBlob(const FieldDescriptor& Field, uint8_t* Record, int32_t NewSize);
  static int32_t BlobReference(const FieldDescriptor& Field, const uint8_t* Record);
  static int32_t BlobStamp(const FieldDescriptor& Field, const uint8_t* Record);
  TOpenBlob* FindOpenBlob(int32_t Handle);
  const TOpenBlob* FindOpenBlob(int32_t Handle) const;
  // The open BLOB whose handle the field holds; 10030 otherwise.
  TOpenBlob& RequireOpenBlob(const FieldDescriptor& Field, const uint8_t* Record);
  int32_t NewBlobHandle();
  // The open BLOB at the index leaves the list; the field that holds its handle in Record (when
  // given) gets the stored reference back.
  void ReleaseBlobAt(size_t Index, uint8_t* Record);
  // The presence byte follows the open BLOB's size.
  static void MarkBlobPresence(const FieldDescriptor& Field, uint8_t* Record, int32_t Size);
  void LoadBlob(TBlobBuffer& Blob);
  // A block of the BLOB's chain carries another stamp than the BLOB: 8708 when the record as
  // stored no longer names this chain and stamp (another user changed or deleted it since it was
  // read), else 8963 (the chain is damaged: no refresh will ever read it).
  [[noreturn]] void RaiseForeignBlock(const TBlobBuffer& Blob);
  void SaveBlob(TBlobBuffer& Blob);
  void DeleteBlob(TBlobBuffer& Blob);
  void FreeBlobBlocks(TBlobBuffer& Blob, int32_t First, int32_t ReadAhead);
  // Block N for a chain walk: 8963 outside the file; nil when the fetch met another user's
  // change (the caller starts again).
  TBlock* FetchBlobBlock(int32_t Number, int32_t ReadAhead, bool DetectChanges);

  // Record blocks (data_cursor_record_blocks.cpp).
  uint16_t ReadRecordBlock(int32_t First, int32_t& Count, std::span<uint8_t> Records,
                           std::span<uint8_t> Bookmarks);
  uint16_t ReadRecordBlockBackward(int32_t& Count, std::span<uint8_t> Records, bool MoveToFront,
                                   std::span<uint8_t> Bookmarks);
  // The entry's record and bookmark (1-based); ERangeError when the array ends before it.
  uint8_t* BlockRecord(std::span<uint8_t> Records, int32_t Entry) const;
  std::span<uint8_t> BlockBookmark(std::span<uint8_t> Bookmarks, int32_t Entry) const;
  // Count, at most the entries both arrays hold.
  int32_t BlockEntries(std::span<const uint8_t> Records, std::span<const uint8_t> Bookmarks,
                       int32_t Count) const;
  void ClearBlockEntry(std::span<uint8_t> Records, std::span<uint8_t> Bookmarks, int32_t Entry);
  void FillBlockEntry(std::span<uint8_t> Records, std::span<uint8_t> Bookmarks, int32_t Entry);
  void WriteBlockFields(std::span<uint8_t> Record, const TRecordBlockValues& Values);
  // Frees the BLOBs open in the record's fields.
  void FreeBlockBlobs(uint8_t* Record);
  // The end of an added or updated block record: its BLOBs freed, then status 2 and the
  // failure's code (the append cancelled when asked), or the stored record, status 0, with its
  // bookmark and Count 1.
  void FinishBlockRecord(uint8_t* Record, const std::exception_ptr& Failure, bool CancelOnFailure,
                         std::span<uint8_t> Bookmark, int32_t& Count);

  // Full-text index (data_cursor_fulltext.cpp).
  // The key of the word of a field in the full-text index.
  void BuildWordKey(int16_t FieldNo, const std::string& Word, int32_t RecordId, uint8_t* Key);
  int16_t WordKeyField(const FieldDescriptor& Field) const;
  bool IsStopWord(const std::string& Word);
  // Calls Text(field, number in the key) for each field of the full-text index that the cursor
  // holds; false when the table has no full-text fields.
  template <typename TVisit>
  bool ForEachTextField(TVisit&& Visit);
  // The text of a string field of the record (empty for NULL).
  std::string StringFieldText(const FieldDescriptor& Field, const uint8_t* Record) const;
  // The whole contents of a BLOB field of the record: its open BLOB's, or the stored chain's
  // read through a BLOB of its own.
  std::string BlobContents(const FieldDescriptor& Field, const uint8_t* Record);

  TDataDirectory& database_;
  TDataTable* table_ = nullptr;
  int32_t remoteHandle_ = 0;
  std::string tableName_;

  std::array<int32_t, 3> changeCounters_{};

  bool open_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool notLockable_ = false;
  bool liveResult_ = false;
  bool sqlSource_ = false;
  bool temporary_ = false;
  bool repairOpen_ = false;
  // A repair's open rebuilds index and BLOB file headers that cannot be read.
  bool rebuildHeaders_ = false;
  bool numberedFields_ = false;
  bool keepRecordID_ = false;
  bool noTriggers_ = false;

  std::vector<uint8_t> currentRecord_;
  std::vector<uint8_t> oldRecord_;
  std::vector<uint8_t> workRecord_;
  mutable std::vector<uint8_t> scratchRecord_;
  // BuildKey's copy of a record given its computed RecordHash.
  mutable std::vector<uint8_t> hashedRecord_;
  bool deferHashes_ = false;
  // The primary keys appends deferred, one key size each, and the slots of their records.
  std::vector<uint8_t> deferredKeys_;
  std::vector<int32_t> deferredSlots_;
  // Whether one of those appends wrote a BLOB: the flush they leave to BuildDeferredKeys says so.
  bool deferredBlobChanged_ = false;
  // Whether the table's rows may go in through AppendResultRow's own path, as found at the first
  // row of the current filling.
  bool straightResultRows_ = false;

  TEventHook<TCursorSteppedProgressProc> steppedProgress_;
  TEventHook<TCursorLogProc> log_;
  TEventHook<TCursorProgressProc> progress_;
  TEventHook<TCursorDataLostProc> dataLost_;

  TPosition pos_;
  std::vector<uint8_t> currentKey_;
  // The bookmark of the place a step (StepAndRead) began from, kept for its return there.
  std::vector<uint8_t> stepStart_;
  std::vector<uint8_t> searchKey_;
  int32_t rangeFirst_ = 1;
  int32_t rangeLast_ = 0;
  int32_t filteredCount_ = 0;
  std::vector<uint8_t> rangeStart_;
  std::vector<uint8_t> rangeEnd_;
  bool rangeActive_ = false;
  bool calculatingRange_ = false;

  uint8_t activeIndex_ = kNoActiveIndex;
  // The active index's description: its slot's in slotIndexes_, or noIndex_ without a slot
  // (physical order). A change of record switches to each index of the table and back, so a
  // slot's description is kept once loaded and serves while no definition of the table was
  // written since (the table's stamp of its index definitions is the one it was loaded under);
  // its field definitions point into fields_, so loading or freeing them makes every kept one
  // stale (Loaded false). Each carries the table's locale (noIndex_'s).
  TActiveIndex* index_ = &noIndex_;
  TActiveIndex noIndex_;
  struct TSlotIndex {
    TActiveIndex Index;
    uint64_t DefsStamp = 0;
    bool Loaded = false;
  };
  std::array<std::unique_ptr<TSlotIndex>, kTextIndexSlot + 1> slotIndexes_;
  // What lookups keep from one to the next, made at the first lookup, so that a cursor that
  // looks nothing up carries none of it. LookupIndex's description and the definition it was
  // made from: its field definitions point into fields_, so loading or freeing them makes it
  // stale (Loaded false); so does a changed definition.
  struct TLookupState {
    TActiveIndex Index;
    IndexDescriptor Definition;
    bool Loaded = false;
    // RangeRecords's records by index slot and key range, and the data and index files' change
    // counters they were read under.
    std::unordered_map<std::string, std::vector<int32_t>> Ranges;
    std::array<int32_t, 2> RangesStamp{};
    std::string RangeKey;
    // KeepLookup's answers by the caller's key, read under RangesStamp too.
    std::unordered_map<std::string, std::vector<int32_t>> Answers;
    // LookupBySortedKeys's sorted values of field SortedField, read under RangesStamp too; nil
    // until the field's second lookup (SortedAsks counts them), or when they passed their bound
    // (SortedRefused).
    std::unique_ptr<TLookupKeys> Sorted;
    int16_t SortedField = 0;
    int32_t SortedAsks = 0;
    bool SortedRefused = false;
    void ForgetSorted() {
      Sorted.reset();
      SortedAsks = 0;
      SortedRefused = false;
    }
  };
  int64_t sortedLookups_ = 0;
  std::unique_ptr<TLookupState> lookup_;

  bool filtered_ = false;
  std::unique_ptr<TRecordsBitmap> filterResult_;
  // The range bitmap: the records of the range's entries, built when filters need it.
  std::unique_ptr<TRecordsBitmap> workBitmap_;
  std::vector<std::unique_ptr<TFilter>> filters_;
  std::vector<TKeyListEntry> keyList_;
  uint8_t keyListIndex_ = kNoActiveIndex;
  bool evaluatingFilters_ = false;
  double lastFilterTime_ = 0;
  std::vector<uint8_t> filterRecord_;
  // Spare nodes for testing records against filters and computing calculated fields.
  TTokenCache evaluationTokens_;
  TSourceLink sourceLink_{*this};

  int32_t recordSize_ = 0;
  // The table's fields, and the fields an SQL result shows (empty: the table's).
  std::vector<TCursorField> fields_;
  std::vector<TCursorField> shownFields_;
  FieldDescriptor recordIdField_;
  FieldDescriptor recordHashField_;
  bool hasConstraints_ = false;
  bool hasDefaults_ = false;
  bool hasComputedFields_ = false;
  bool hasAutoIncFields_ = false;
  // The places in fields_ of the AutoInc fields, which every append looks at.
  std::vector<size_t> autoIncFields_;
  // The record offsets of those fields' slots, each found within autoIncSlotsFor_, the record
  // size they were placed for (-1: not placed since the fields were loaded).
  std::vector<uint16_t> autoIncSlots_;
  int32_t autoIncSlotsFor_ = -1;
  bool resynchronising_ = false;
  bool evaluatingComputed_ = false;
  bool resolvingColumn_ = false;

  uint32_t localeId_ = 0;

  TLocaleStringList stopWords_;
  TCharSet spaceChars_{};
  TCharSet includeChars_{};
  bool textParamsChanged_ = false;
  bool textParamsLoaded_ = false;

  int32_t readAheadRequests_ = 0;
  int64_t readAheadRecords_ = 0;

  std::vector<TOpenBlob> openBlobs_;
  TBlobChargeMaker blobCharges_;
  int32_t blobReadAhead_ = 1;
  int32_t lastBlobHandle_ = 0;
  bool recordBlobsOpened_ = false;
  // The live RecordIDs above idsScanBound_ as last looked up (NextFreeRecordID).
  std::vector<int32_t> idsAboveBound_;
  int32_t idsScanBound_ = 0;
  bool idsScanned_ = false;
  // Where the key of the RecordID idPlaceFor_ goes in the default RecordID index, found by
  // NextFreeRecordID for the append in progress, which inserts the key there and drops it: one
  // search of that index both chooses the ID and checks it and places its key.
  std::optional<TIndexTree> idPlace_;
  int32_t idPlaceFor_ = 0;
  TTriggerContext triggerContext_;
  std::vector<uint8_t> editKey_;
  std::vector<uint8_t> otherKey_;

  // A cursor of a remote session: the state its server last reported, the code of the last
  // request that could move the position, and the answers of the last GetNextRecord or
  // GetPriorRecord not yet handed out.
  int32_t remoteRecordNo_ = 0;
  int32_t remoteRecordCount_ = 0;
  std::vector<uint8_t> remoteBookmark_;
  int32_t recordsPerRemoteRead_ = 1;
  uint16_t lastRequestCode_ = 0;
  TFrameReader blockCache_;
  bool blockCached_ = false;
};

}  // namespace tablestore
