// The layout of the older table formats (versions 0 to 5) beyond the data file's header
// (old_table_format.h): the field definitions and the records that follow that header, the
// index file's definition area followed by its pages, and the BLOB file's 512-byte header
// followed by its blocks. All numbers are little-endian; an encrypted table scrambles all of
// them under the data seed of old_table_format.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tablestore/cursor/old_table_format.h"

namespace tablestore::old_format {

// ---- Field definitions (versions 0-2 / 3-5)
constexpr size_t DefinitionSize(uint8_t Version) {
  return Version <= 2 ? 265 : 768;
}
constexpr size_t kFieldNumber = 0;
constexpr size_t kFieldName = 2;
constexpr size_t kFieldNameArea = 31;
constexpr size_t kFieldDescription = 33;
constexpr size_t kFieldType = 84;
constexpr size_t kFieldSubType = 85;
constexpr size_t kFieldSize = 86;
constexpr size_t kFieldDecimals = 87;
constexpr size_t FieldBcdDecimals(uint8_t Version) {
  return Version <= 2 ? 87 : 89;
}
constexpr size_t FieldOffset(uint8_t Version) {
  return Version <= 2 ? 88 : 90;
}
constexpr size_t FieldRequired(uint8_t Version) {
  return Version <= 2 ? 90 : 92;
}
// Versions 4 and 5.
constexpr size_t kFieldCharCase = 93;
constexpr size_t FieldMinimum(uint8_t Version) {
  return Version <= 2 ? 92 : 94;
}
constexpr size_t FieldMaximum(uint8_t Version) {
  return Version <= 2 ? 143 : 145;
}
constexpr size_t FieldDefault(uint8_t Version) {
  return Version <= 2 ? 194 : 196;
}
constexpr size_t kValueTextArea = 51;

// ---- Records: a 9-byte header (status, record number or next free slot, RecordID), then each
// field at its offset as a presence byte and its value. A BCD value takes 8 bytes (a packed
// decimal) before version 5, a BLOB value 8 (its reference: a byte offset into the BLOB file
// before version 5, and from version 4 on its change stamp).
constexpr size_t kRecordHeaderSize = 9;
constexpr uint16_t kOldBcdSize = 8;

// ---- Index file
constexpr size_t IndexAreaSize(uint8_t Version) {
  return Version <= 2 ? 2560 : 4096;
}
constexpr size_t IndexDescriptorSize(uint8_t Version) {
  return Version <= 2 ? 76 : 120;
}
constexpr size_t kIndexChangeCounter = 0;
constexpr size_t kIndexCount = 13;
constexpr size_t kIndexDescriptors = 14;
constexpr size_t kIndexName = 0;
constexpr size_t kIndexNameArea = 31;
constexpr size_t kIndexKeySize = 31;
constexpr size_t IndexDescending(uint8_t Version) {
  return Version <= 2 ? 32 : 33;
}
constexpr size_t IndexNoCase(uint8_t Version) {
  return Version <= 2 ? 33 : 34;
}
constexpr size_t IndexUnique(uint8_t Version) {
  return Version <= 2 ? 34 : 35;
}
// Versions 3-5.
constexpr size_t kIndexCompression = 36;
constexpr size_t IndexFieldCount(uint8_t Version) {
  return Version <= 2 ? 35 : 37;
}
constexpr size_t IndexFieldNumbers(uint8_t Version) {
  return Version <= 2 ? 36 : 54;
}
constexpr int32_t kMaxIndexFields = 16;
// Versions 3-5: the full-text fields, the head of the full-text parameter pages (version 5) and
// the flag of a table without a defined primary index.
constexpr size_t kTextFieldCount = 3891;
constexpr size_t kTextFieldNumbers = 3908;
constexpr size_t kTextParamHead = 3950;
constexpr size_t kNoPrimaryIndex = 3978;
// The index pages after the definition area; a page's next page number.
constexpr int32_t kIndexPageSize = 4096;
constexpr size_t kPageNext = 7;
constexpr size_t kPageHeaderSize = 13;

// ---- BLOB file: a 512-byte header, then the blocks (an 18-byte block header and the data).
constexpr size_t kBlobHeaderSize = 512;
constexpr size_t kBlobChangeCounterOffset = 0;
constexpr size_t kBlobFreeHead = 4;
constexpr size_t kBlobNextBlock = 8;

// A reference of versions 0-4 (a byte offset) as a block number.
constexpr int32_t OffsetToBlock(int32_t Offset, int32_t BlockSize) {
  return Offset == 0 ? 0 : (Offset - static_cast<int32_t>(kBlobHeaderSize)) / BlockSize + 1;
}

}  // namespace tablestore::old_format
