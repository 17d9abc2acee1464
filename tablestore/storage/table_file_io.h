// What the three table files share in reading and writing themselves: their 512-byte headers
// with the version and signature check, and the values of a remote table's reply.
#pragma once

#include <cstdint>
#include <functional>

namespace tablestore {

class IDataTable;
class TEngineFile;
class TableFileHeader;

// Reads Count bytes of a file's header or definitions at Offset; a file that ends before them
// was cut short there and raises 8961 for the table.
void ReadFileArea(TEngineFile& File, const IDataTable& Table, int64_t Offset, void* Buffer,
                  int32_t Count);
// Reads the header at offset 0, deciphered with the table's cipher when Enciphered; a file cut
// short inside its header raises 8961.
void ReadFileHeader(TEngineFile& File, IDataTable& Table, bool Enciphered, TableFileHeader& Header);
// The header as the file stores it: a copy, enciphered with the table's cipher when Enciphered.
TableFileHeader StoredFileHeader(IDataTable& Table, bool Enciphered, const TableFileHeader& Header);
// Raises 12035 for a header of an older known version, 12036 for any other version or a
// signature digest the engine does not accept.
void CheckFileHeader(const TableFileHeader& Header, const IDataTable& Table);

// Where the values of a remote table come from: the table's last reply, or a cursor's block of
// values. Each call takes the next parameter into Buffer (Capacity bytes) and gives its size.
using TParamReader = std::function<int32_t(void* Buffer, int32_t Capacity)>;
// Takes the next parameter into Buffer; one of any other size than Size raises 8961 for the
// table.
void TakeParam(const TParamReader& Next, const IDataTable& Table, void* Buffer, int32_t Size);
// The same from the table's last reply.
void TakeReplyParam(IDataTable& Table, void* Buffer, int32_t Size);

}  // namespace tablestore
