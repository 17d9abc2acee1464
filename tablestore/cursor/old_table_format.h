// The data file header of the older table formats (versions 0 to 5) and the fixed scrambling of
// their encrypted tables, read into the layout of the current header. Table information shows an
// old table through it without converting the table; the upgrade reads old tables with it.
//
// Free functions and constants; the bytes given are untrusted (a file from disk): every length
// is checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

// Bytes of an old data file's header.
constexpr size_t kOldDataHeaderSize = 127;
// The longest stored password of an old table.
constexpr size_t kOldMaxPasswordLength = 15;

// The two seeds of an old encrypted table's scrambling: the stored password and the
// description use the first pair; field definitions, records, the index area, index pages and
// BLOB blocks use the second.
constexpr uint8_t kOldTextSeed1 = 0x5A;
constexpr uint8_t kOldTextSeed2 = 0xC3;
constexpr uint8_t kOldDataSeed1 = 0x3C;
constexpr uint8_t kOldDataSeed2 = 0x96;

// Offsets in an old data file's header.
constexpr size_t kOldBlobBlockSizeAt = 4;
constexpr size_t kOldFreeHeadAt = 9;
constexpr size_t kOldNextRecordAt = 13;
constexpr size_t kOldLastAutoIncAt = 17;
constexpr size_t kOldRecordSizeAt = 21;
constexpr size_t kOldFieldCountAt = 23;
constexpr size_t kOldBlobFieldCountAt = 25;
constexpr size_t kOldLastUpdatedAt = 27;
constexpr size_t kOldDescriptionAt = 35;
constexpr size_t kOldDescriptionCapacity = 50;
constexpr size_t kOldEncryptedAt = 86;
constexpr size_t kOldPasswordAt = 87;
constexpr size_t kOldLanguageAt = 103;
constexpr size_t kOldSortAt = 105;
constexpr size_t kOldUserMajorAt = 107;
constexpr size_t kOldUserMinorAt = 109;
constexpr size_t kOldBlobChangeCounterAt = 112;

// Old header bytes (at least kOldDataHeaderSize) in the current layout: the change counter, the
// old version byte, the engine's signature digest, the free-record head, the next record number,
// the last AutoInc value as last RecordID and last AutoInc value, record count 0, the old record
// size, field and BLOB field counts, the BLOB block size rounded up to a multiple of 8, the BLOB
// change counter (versions 0 to 3: BLOB field count x records), index page size 4096, the last
// update, the description, the encrypted flag, no password digest, the locale from the language
// and sort identifiers and the user versions. Password receives an encrypted table's stored
// password. The description and password of an encrypted table are unscrambled. False, with
// nothing filled in, for fewer bytes or a stored password longer than 15 characters.
bool ReadOldDataHeader(std::span<const uint8_t> Bytes, DataFileHeader& Header,
                       std::string& Password);

}  // namespace tablestore
