// What the three table files share in reading and writing themselves: positioned transfers (the
// seek and the transfer run together inside the shared file object's lock, because all handles
// of a disk file share one file pointer), their 512-byte headers with the version and signature
// check, the session's flush setting, and the values of a remote table's reply.
#pragma once

#include <cstdint>
#include <functional>

namespace tablestore {

class IDataTable;
class TBufferedFile;
class TEngineFile;
class TableFileHeader;

// The bytes read at Offset; fewer than Count raise 9217 unless AllowShort is set.
int32_t ReadFileAt(TEngineFile& File, int64_t Offset, void* Buffer, int32_t Count, bool AllowShort);
// Writes Count bytes at Offset; a short write raises 9218.
void WriteFileAt(TEngineFile& File, int64_t Offset, const void* Buffer, int32_t Count);
// A repair's cut of a trailing partial unit at Offset (nothing for -1): the cached units go
// first, so that none is written back behind the new end, and the cut is flushed when the
// session asks for it.
void CutRepairedFile(TBufferedFile& File, int64_t Offset);

// Reads the header at offset 0, deciphered with the table's cipher when Enciphered.
void ReadFileHeader(TEngineFile& File, IDataTable& Table, bool Enciphered, TableFileHeader& Header);
// Writes a copy of the header at offset 0, enciphered when Enciphered, and marks the table as
// written to.
void WriteFileHeader(TEngineFile& File, IDataTable& Table, bool Enciphered,
                     const TableFileHeader& Header);
// Raises 12035 for a header of an older known version, 12036 for any other version or a
// signature digest the engine does not accept.
void CheckFileHeader(const TableFileHeader& Header, const IDataTable& Table);
// The table's session asks for the operating system's buffers to be flushed after descriptor
// writes and cuts.
bool SessionForcesFlush(const IDataTable& Table);

// Where the values of a remote table come from: the table's last reply, or a cursor's block of
// values. Each call takes the next parameter into Buffer (Capacity bytes) and gives its size.
using TParamReader = std::function<int32_t(void* Buffer, int32_t Capacity)>;
// Takes the next parameter into Buffer; one of any other size than Size raises 8961 for the
// table.
void TakeParam(const TParamReader& Next, const IDataTable& Table, void* Buffer, int32_t Size);
// The same from the table's last reply.
void TakeReplyParam(IDataTable& Table, void* Buffer, int32_t Size);

}  // namespace tablestore
