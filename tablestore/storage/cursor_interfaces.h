// What the storage layer needs of the sessions, databases, shared open tables and cursors that
// stand above it.
//
// Those objects are built by the cursor layer; storage only calls them through these abstract
// classes, which the cursor layer's classes implement. The engine object creates sessions
// through a factory that the cursor layer registers at start-up (SetDataSessionFactory) and owns
// them until it frees them. Tests of the storage layer use fakes of these classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tablestore/storage/lib/md5.h"

class TStrings;

namespace tablestore {

class FieldDescriptor;
class IndexDescriptor;
class TDataEngine;
class TDataFile;
class TIndexFile;
class TBlobFile;
class TDataTableLocks;

// One engine session: the owner of a set of open databases and of the settings that govern
// them. Used by one thread at a time.
class IDataSession {
 public:
  virtual ~IDataSession() = default;

  // Marks the session as acting for local code while Value is true; repeating the current value
  // does nothing. The engine sets it around a server procedure.
  virtual void SetLocalAccess(bool Value) = 0;
  // Flush the operating system's buffers after descriptors are written and after a truncation.
  virtual bool GetForceBufferFlush() const = 0;
  // Reread the headers of a table's files before every access instead of on a cache miss.
  virtual bool GetStrictChangeDetection() const = 0;
};

// An open database: a directory on disk, or the in-memory database.
class IDataDirectory {
 public:
  virtual ~IDataDirectory() = default;

  // The directory path with a trailing path delimiter.
  virtual std::string GetDirectory() const = 0;
  virtual IDataSession* GetSession() const = 0;
  // The database's name for messages.
  virtual std::string GetDatabaseName() const = 0;
  // Fills the list with the names of the database's tables (data files without extension).
  virtual void GetTableNames(TStrings& List) const = 0;
  // True for the in-memory database, whose files live in the engine's in-memory file store.
  virtual bool IsMemoryDatabase() const = 0;
};

// The shared open table: one per table and database in the process, used by every cursor on it.
class TBufferedFile;

// What keeps a table's commits whole across a crash: told before each write to a table file, it
// keeps (in its journal) what the write will overwrite, and it sees the header of the file
// written first, so that other processes learn of the change from the header's counter before
// they could read any unit of it. A failure raises, and the write does not happen.
class IWriteJournal {
 public:
  virtual ~IWriteJournal() = default;
  // Before the Count bytes of Bytes are written at Offset; a Count of 0 before the file is cut
  // at Offset.
  virtual void BeforeWrite(TBufferedFile& File, int64_t Offset, const void* Bytes,
                           int32_t Count) = 0;
};

class IDataTable {
 public:
  virtual ~IDataTable() = default;

  // The table name in messages.
  virtual std::string GetTableName() const = 0;
  virtual IDataDirectory* GetDatabase() const = 0;
  // The database's name for messages: its directory without the trailing delimiter, or its name
  // on a server.
  virtual std::string GetDatabaseName() const = 0;
  virtual TDataFile* GetDataFile() const = 0;
  virtual TIndexFile* GetIndexFile() const = 0;
  virtual TBlobFile* GetBlobFile() const = 0;
  // The table's slot in the database's lock file; nil when the table has none.
  virtual TDataTableLocks* GetTableLocks() const = 0;
  // The number of that slot (1-based), 0 when the table has none.
  virtual int32_t GetLockSlotNumber() const = 0;
  virtual bool IsExclusive() const = 0;
  // True while a transaction on the table runs; the buffer cache then never writes early.
  virtual bool InTransaction() const = 0;
  // Set by every write of a header, a descriptor area or a run of units; cleared at close.
  virtual bool GetWritten() const = 0;
  virtual void SetWritten(bool Value) = 0;
  // True when the table's session is remote: its files then keep no buffer cache.
  virtual bool IsRemote() const = 0;
  // The journal that its file writes go through; nil for none (a remote or in-memory table).
  virtual IWriteJournal* GetWriteJournal() const { return nullptr; }

  // Finds the session password whose digest equals Digest and keeps it as the table's cipher;
  // raises 10498 STORE_NOTSUFFTABLERIGHTS when none fits.
  virtual void CheckPassword(const TMD5Digest& Digest) = 0;
  // Enciphers / deciphers Count bytes in place with the table password's cipher.
  virtual void EncryptBuffer(void* Buffer, int32_t Count) = 0;
  virtual void DecryptBuffer(void* Buffer, int32_t Count) = 0;

  // Values of the data header.
  virtual int32_t GetBlobBlockSize() const = 0;
  // The block size less the 18-byte block header.
  virtual int32_t GetBlobBlockDataSize() const = 0;
  virtual int32_t GetIndexPageSize() const = 0;
  // The page size less the 13-byte page header.
  virtual int32_t GetIndexPageDataSize() const = 0;
  virtual int32_t GetFieldCount() const = 0;
  virtual bool IsEncrypted() const = 0;
  // The field descriptor at a position (1-based), and by field number (-1 and -2 the system
  // fields; nil when there is none).
  virtual const FieldDescriptor& GetFieldDef(int32_t Position) const = 0;
  virtual const FieldDescriptor* FindFieldDef(int32_t Number) const = 0;
  // The index descriptor in slot N (0 to 31).
  virtual const IndexDescriptor& GetIndexDef(int32_t N) const = 0;

  // Copies the next parameter (an int32 length, then its bytes) of the session's last reply into
  // Buffer, which holds Capacity bytes; returns its length. Raises 15002 when the reply is too
  // short or the parameter does not fit.
  virtual int32_t ReadReplyParam(void* Buffer, int32_t Capacity) = 0;
};

// Directions of IDataCursor::GetReadAheadCount.
constexpr int32_t kReadAheadForward = 1;
constexpr int32_t kReadAheadBackward = 2;

// A cursor on an open table.
class IDataCursor {
 public:
  virtual ~IDataCursor() = default;

  // -1, 0 or 1 for two keys of the active index over Length bytes (fields in index order, texts
  // under the table's locale, descending fields reversed).
  virtual int CompareKeys(const void* Key1, const void* Key2, int32_t Length) = 0;
  // Rereads the table's headers and, when another user changed the table, resynchronises the
  // cursor and returns true.
  virtual bool CheckForChangesStrict() = 0;
  // Passes one log line of verification, repair or upgrade to the cursor's log hook.
  virtual void DoLogMessage(const std::string& Text) = 0;
  // How many records next to the current one lie consecutively in the data file in the cursor's
  // order, at most Limit, kReadAheadForward or kReadAheadBackward.
  virtual int32_t GetReadAheadCount(int32_t Limit, int32_t Direction) = 0;
  virtual int32_t GetBlobReadAheadCount() = 0;
  // Copies the next length-prefixed value of the record block received from the server into
  // Buffer (Capacity bytes); returns its length. Raises 15002 when the block is too short.
  virtual int32_t ReadBlockParam(void* Buffer, int32_t Capacity) = 0;
};

// Makes the engine session of TDataEngine::CreateSession.
using TDataSessionFactory = std::function<std::unique_ptr<IDataSession>(TDataEngine& Engine)>;

// Registers the factory (an empty one removes it) and returns the one registered before.
// Thread-safe.
TDataSessionFactory SetDataSessionFactory(TDataSessionFactory Factory);

}  // namespace tablestore
