/*
 * Converts between a list of table names and its bytes in the lock file, and checks a length
 * before it is used.
 */
#include "tablestore/storage/lock_file_format.h"

#include <algorithm>

#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

std::vector<uint8_t> EncodeTableList(const std::vector<std::string>& Names) {
  std::vector<uint8_t> bytes(4);
  for (const std::string& name : Names) {
    const size_t length = std::min(name.size(), kMaxLockFileNameLength);
    bytes.push_back(static_cast<uint8_t>(length));
    bytes.insert(bytes.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // Filled in last, when the size is known; it counts its own four bytes, so the single name "ab"
  // gives 4 + 1 + 2 = 7.
  WriteLE<int32_t>(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

bool IsValidTableListLength(int32_t Length) {
  return Length >= 4 && Length <= kMaxLockFileListLength;
}

bool DecodeTableNames(std::span<const uint8_t> Bytes, std::vector<std::string>& Names) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < Bytes.size()) {
    const size_t length = Bytes[at];
    // The loop condition keeps at below the size, so this subtraction cannot wrap below zero.
    if (Bytes.size() - at - 1 < length) return false;
    if (names.size() == static_cast<size_t>(kMaxLockFileSlots)) return false;
    names.emplace_back(reinterpret_cast<const char*>(Bytes.data() + at + 1), length);
    at += 1 + length;
  }
  Names = std::move(names);
  return true;
}

}  // namespace tablestore
