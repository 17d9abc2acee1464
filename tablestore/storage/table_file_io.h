// Positioned reads and writes of a table file: the seek and the transfer run together inside the
// shared file object's lock, because all handles of a disk file share one file pointer.
#pragma once

#include <cstdint>

namespace tablestore {

class TEngineFile;

// The bytes read at Offset; fewer than Count raise 9217 unless AllowShort is set.
int32_t ReadFileAt(TEngineFile& File, int64_t Offset, void* Buffer, int32_t Count, bool AllowShort);
// Writes Count bytes at Offset; a short write raises 9218.
void WriteFileAt(TEngineFile& File, int64_t Offset, const void* Buffer, int32_t Count);
// Ends the file at Offset.
void CutFileAt(TEngineFile& File, int64_t Offset);

}  // namespace tablestore
