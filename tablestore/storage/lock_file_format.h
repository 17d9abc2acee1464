// The contents of a database's lock file "store.lck": a change counter at offset 0, then at
// offset 4 the length L (4 + the bytes of the names) and the table names as length-prefixed
// texts; the n-th name owns lock slot n. Names are only ever appended.
//
// The list is untrusted input: another process may have written it, or the file may be damaged.
// Decoding checks every length and refuses a list that runs past its bytes or names more tables
// than there are slots. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tablestore {

inline const std::string kLockFileName = "store.lck";
// Table slots of a lock file.
constexpr int32_t kMaxLockFileSlots = 4096;
// A listed name keeps at most this many characters of its table's name.
constexpr size_t kMaxLockFileNameLength = 255;
// Offsets of the change counter, of L and of the first name.
constexpr int64_t kLockFileCounterOffset = 0;
constexpr int64_t kLockFileLengthOffset = 4;
constexpr int64_t kLockFileNamesOffset = 8;
// The largest L a list of 4096 names of 255 characters can have.
constexpr int32_t kMaxLockFileListLength = 4 + kMaxLockFileSlots * 256;

// L followed by the names (each cut to kMaxLockFileNameLength), as written from offset 4.
std::vector<uint8_t> EncodeTableList(const std::vector<std::string>& Names);
// True for an L that a list of at most 4096 names can have.
bool IsValidTableListLength(int32_t Length);
// Reads the names held in Bytes (the L - 4 bytes after L) into Names. False, with Names
// unchanged, when a name runs past the end or there are more than 4096 names.
bool DecodeTableNames(std::span<const uint8_t> Bytes, std::vector<std::string>& Names);

}  // namespace tablestore
