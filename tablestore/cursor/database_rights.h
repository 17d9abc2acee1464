// The rights of a database server's user on a database: bit n of a rights set stands for right
// n. The server grants them; the SQL statements of a server's client and the request handlers
// ask for them.
#pragma once

#include <cstdint>

namespace tablestore {

constexpr int32_t RightRead = 0;
constexpr int32_t RightInsert = 1;
constexpr int32_t RightUpdate = 2;
constexpr int32_t RightDelete = 3;
constexpr int32_t RightCreate = 4;
constexpr int32_t RightAlter = 5;
constexpr int32_t RightDrop = 6;
constexpr int32_t RightRename = 7;
constexpr int32_t RightMaintain = 8;
constexpr int32_t RightBackup = 9;
constexpr int32_t RightRestore = 10;

constexpr int32_t RightBit(int32_t Right) {
  return int32_t(1) << Right;
}

// Whether the rights let the user change records (insert, update or delete): what a user needs
// to hold what keeps every other user from writing (a transaction, a table or record lock, an
// exclusive open).
constexpr bool MayChangeRecords(int32_t Rights) {
  return (Rights & (RightBit(RightInsert) | RightBit(RightUpdate) | RightBit(RightDelete))) != 0;
}

}  // namespace tablestore
