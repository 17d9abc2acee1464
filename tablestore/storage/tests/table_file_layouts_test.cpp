// Golden bytes of the table files' headers, the index descriptor, the page and block headers and
// the lock file's table list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/index_page_format.h"
#include "tablestore/storage/lock_file_format.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {
namespace {

using Bytes = std::vector<uint8_t>;
using Patch = std::pair<size_t, Bytes>;

// Gives the bare characters, with no length byte or terminator; tables that need a length give it
// as a patch of its own.
Bytes Text(const std::string& Characters) {
  return Bytes(Characters.begin(), Characters.end());
}

// Bytes without a patch are expected to be zero, so a comparison also catches a setter that writes
// outside its item. A patch is an offset and its bytes; it must end within Size, because the copy
// does not check.
Bytes Golden(size_t Size, std::initializer_list<Patch> Patches) {
  Bytes bytes(Size, 0);
  for (const Patch& patch : Patches) {
    std::copy(patch.second.begin(), patch.second.end(), bytes.begin() + patch.first);
  }
  return bytes;
}

// Consecutive values make a shifted or reversed digest visible: 0xA0 gives 0xA0, 0xA1 and so on up
// to 0xAF.
TMD5Digest DigestFrom(uint8_t First) {
  TMD5Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(First + i);
  return digest;
}

Bytes DigestBytes(uint8_t First) {
  const TMD5Digest digest = DigestFrom(First);
  return Bytes(digest.begin(), digest.end());
}

template <typename T>
Bytes BytesOf(const T& Layout) {
  return Bytes(Layout.Bytes().begin(), Layout.Bytes().end());
}

TEST(TableFileLayoutTest, DataHeaderGoldenBytes) {
  DataFileHeader header;
  header.SetChangeCounter(0x01020304);
  header.SetVersion(kTableFileVersion);
  header.SetSignature(DigestFrom(0xA0));
  header.SetFreeHead(7);
  header.SetNextUnit(11);
  header.SetLastRecordID(0x7FFFFFFF);
  header.SetLastAutoInc(42);
  header.SetRecordCount(9);
  header.SetRecordSize(64);
  header.SetFieldCount(3);
  header.SetBlobFieldCount(1);
  header.SetBlobBlockSize(512);
  header.SetBlobChangeCounter(5);
  header.SetIndexPageSize(4096);
  // As a double, -2.0 has only its top byte set, 0xC0. Stored low byte first at offset 63, that
  // byte lands at 70.
  header.SetLastUpdatedStored(-2.0);
  header.SetDescription("Accounts");
  header.SetEncrypted(true);
  header.SetPasswordDigest(DigestFrom(0xB0));
  header.SetLocaleId(0x409);
  header.SetUserMajorVersion(2);
  header.SetUserMinorVersion(7);
  header.SetHeaderChangedMark(true);

  // Numbers are stored low byte first, so 0x01020304 becomes 04 03 02 01. Bytes 4 to 7 have no
  // patch and must stay zero. These offsets are the format of files on disk: a changed value here
  // means existing files would be read differently.
  const Bytes expected = Golden(512, {{0, {0x04, 0x03, 0x02, 0x01}},
                                      {8, {6}},
                                      {9, DigestBytes(0xA0)},
                                      {25, {7, 0, 0, 0}},
                                      {29, {11, 0, 0, 0}},
                                      {33, {0xFF, 0xFF, 0xFF, 0x7F}},
                                      {37, {42, 0, 0, 0}},
                                      {41, {9, 0, 0, 0}},
                                      {45, {64, 0}},
                                      {47, {3, 0}},
                                      {49, {1, 0}},
                                      {51, {0x00, 0x02, 0, 0}},
                                      {55, {5, 0, 0, 0}},
                                      {59, {0x00, 0x10, 0, 0}},
                                      {63, {0, 0, 0, 0, 0, 0, 0, 0xC0}},
                                      {71, {8}},
                                      {72, Text("Accounts")},
                                      {172, {1}},
                                      {173, DigestBytes(0xB0)},
                                      {189, {0x09, 0x04, 0, 0}},
                                      {193, {2, 0}},
                                      {195, {7, 0}},
                                      {197, {1}}});
  EXPECT_EQ(BytesOf(header), expected);

  // The other direction: the header is filled from the expected bytes, so the getters are checked
  // without relying on the setters.
  DataFileHeader read;
  std::memcpy(read.Bytes().data(), expected.data(), expected.size());
  EXPECT_EQ(read, header);
  EXPECT_EQ(read.Description(), "Accounts");
  EXPECT_EQ(read.LastUpdatedStored(), -2.0);
  EXPECT_EQ(read.LocaleId(), 0x409u);
}

TEST(TableFileLayoutTest, DataHeaderDescriptionIsReadWithinItsItem) {
  DataFileHeader header;
  // The item holds a length byte at 71 and 100 characters from 72 to 171, so the text is cut to
  // 100 and byte 172 stays untouched.
  header.SetDescription(std::string(150, 'x'));
  EXPECT_EQ(header.Description(), std::string(100, 'x'));
  EXPECT_EQ(header.Bytes()[172], 0) << "the description must not reach the encrypted byte";
  // A stored length beyond the item, as a damaged file may have, is limited to 100 on reading.
  header.Bytes()[71] = 255;
  EXPECT_EQ(header.Description().size(), 100u);
}

TEST(TableFileLayoutTest, IndexAndBlobHeaderGoldenBytes) {
  IndexFileHeader index;
  index.SetChangeCounter(1);
  index.SetVersion(kTableFileVersion);
  index.SetSignature(DigestFrom(0x10));
  index.SetFreeHead(4);
  index.SetNextUnit(12);
  index.SetIndexCount(2);
  index.SetRootPage(0, 3);
  // The first and last slots pin both ends of the array: root pages start at 34 with four bytes
  // each, so slot 31 is at 34 + 4 * 31 = 158. Auxiliary pages follow at 162, and their slot 31 is
  // at 286.
  index.SetRootPage(31, 0x01020304);
  index.SetAuxPage(0, 8);
  index.SetAuxPage(31, 9);
  index.SetHeaderChangedMark(true);
  EXPECT_EQ(BytesOf(index), Golden(512, {{0, {1}},
                                         {8, {6}},
                                         {9, DigestBytes(0x10)},
                                         {25, {4}},
                                         {29, {12}},
                                         {33, {2}},
                                         {34, {3}},
                                         {158, {0x04, 0x03, 0x02, 0x01}},
                                         {162, {8}},
                                         {286, {9}},
                                         {290, {1}}}));
  // Slots run from 0 to 31. An unchecked root slot 32 would fall on offset 162, the first
  // auxiliary page.
  EXPECT_THROW(index.RootPage(32), ERangeError);
  EXPECT_THROW(index.SetAuxPage(-1, 0), ERangeError);

  BlobFileHeader blob;
  // A negative counter fills its four bytes with 0xFF and must not spill into bytes 4 to 7.
  blob.SetChangeCounter(-1);
  blob.SetVersion(kTableFileVersion);
  blob.SetSignature(DigestFrom(0x20));
  blob.SetFreeHead(2);
  blob.SetNextUnit(5);
  // Up to offset 32 the layout matches the index header; here the mark follows directly at 33.
  blob.SetHeaderChangedMark(true);
  EXPECT_EQ(BytesOf(blob), Golden(512, {{0, {0xFF, 0xFF, 0xFF, 0xFF}},
                                        {8, {6}},
                                        {9, DigestBytes(0x20)},
                                        {25, {2}},
                                        {29, {5}},
                                        {33, {1}}}));
}

TEST(TableFileLayoutTest, IndexDescriptorGoldenBytes) {
  IndexDescriptor descriptor;
  descriptor.SetName("ByDate");
  descriptor.SetKeySize(265);
  descriptor.SetDescending(true);
  descriptor.SetCaseInsensitive(true);
  descriptor.SetUnique(true);
  descriptor.SetCompression(kKeyCompressionBoth);
  descriptor.SetFieldCount(2);
  descriptor.SetFieldDescending(1, true);
  descriptor.SetFieldNumber(0, 3);
  descriptor.SetFieldNumber(1, -1);
  descriptor.SetFieldNumber(127, 0x0102);
  descriptor.SetNoCounts(true);
  // The key size 265 is 0x0109, stored as 09 01. Descending marks take one byte per field from
  // 131, so field 1 is at 132. Field numbers take two bytes from 259, so number 127 is at 259 + 2
  // * 127 = 513, and -1 is stored as FF FF.
  EXPECT_EQ(BytesOf(descriptor), Golden(768, {{0, {6}},
                                              {1, Text("ByDate")},
                                              {61, {0x09, 0x01}},
                                              {126, {1, 1, 1, 3, 2}},
                                              {132, {1}},
                                              {259, {3, 0, 0xFF, 0xFF}},
                                              {513, {0x02, 0x01}},
                                              {515, {1}}}));
  EXPECT_EQ(IndexDescriptor::FromBytes(BytesOf(descriptor)), descriptor);
  // One byte short of the 768 is refused instead of being padded.
  EXPECT_THROW(IndexDescriptor::FromBytes(Bytes(767)), ERangeError);
  EXPECT_THROW(descriptor.FieldNumber(128), ERangeError);

  // The default primary index has one field, whose number is -1, and a key size of 5; its name is
  // empty.
  EXPECT_EQ(BytesOf(IndexDescriptor::DefaultPrimary()),
            Golden(768, {{61, {5, 0}}, {128, {1}}, {130, {1}}, {259, {0xFF, 0xFF}}}));
}

TEST(TableFileLayoutTest, IndexDescriptorNamesAndWorkingFlags) {
  IndexDescriptor descriptor;
  // The name has a length byte at 0 and 60 characters up to offset 60, so a longer one is cut
  // before the key size at 61.
  descriptor.SetName(std::string(70, 'n'));
  EXPECT_EQ(descriptor.Name(), std::string(60, 'n'));
  EXPECT_EQ(descriptor.Bytes()[61], 0) << "the name must not reach the key size";
  descriptor.Bytes()[0] = 200;
  // StoredNameLength gives the raw byte, so a caller can notice a bad length that Name hides by
  // stopping at 60.
  EXPECT_EQ(descriptor.StoredNameLength(), 200);
  EXPECT_EQ(descriptor.Name().size(), 60u);

  // Filling the tail with a nonzero value shows which bytes the clearing reaches: 516 and 518 to
  // the end, but not 517.
  for (size_t i = 516; i < 768; ++i) descriptor.Bytes()[i] = 0xEE;
  descriptor.ClearWorkingFlags();
  EXPECT_EQ(descriptor.Bytes()[516], 0);
  EXPECT_EQ(descriptor.Bytes()[517], 0xEE) << "byte 517 is not a working flag";
  EXPECT_EQ(descriptor.Bytes()[518], 0);
  EXPECT_EQ(descriptor.Bytes()[767], 0);
}

TEST(TableFileLayoutTest, PageAndBlockHeaderGoldenBytes) {
  TPageHeader page;
  page.PageType = kPageLeaf;
  page.Count = 0x0102;
  page.PriorPage = 5;
  page.NextPage = 0x0A0B0C0D;
  page.PackedSize = 17;
  Bytes pageBytes(kPageHeaderSize);
  page.Encode(pageBytes.data());
  // The 13 bytes are the type in one, the count in two, the prior and next pages in four each and
  // the packed size in two, with no padding between them.
  EXPECT_EQ(pageBytes, (Bytes{2, 0x02, 0x01, 5, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 17, 0}));
  const TPageHeader decoded = TPageHeader::Decode(pageBytes.data());
  EXPECT_EQ(decoded.Count, page.Count);
  EXPECT_EQ(decoded.NextPage, page.NextPage);
  EXPECT_EQ(decoded.PackedSize, page.PackedSize);

  TBlockHeader block;
  block.PriorBlock = 1;
  block.NextBlock = 0x0100;
  block.DataLength = 494;
  block.BlobVersion = -2;
  block.BlobSize = 1000;
  Bytes blockBytes(kBlockHeaderSize);
  block.Encode(blockBytes.data());
  // The 18 bytes hold two block numbers of four bytes, the data length in two, then version and
  // size in four each. For example 494 is 0x01EE, stored as EE 01, and -2 is FE FF FF FF.
  EXPECT_EQ(blockBytes,
            (Bytes{1, 0, 0, 0, 0, 1, 0, 0, 0xEE, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xE8, 0x03, 0, 0}));
  EXPECT_EQ(TBlockHeader::Decode(blockBytes.data()), block);
}

TEST(TableFileLayoutTest, LockFileTableListGoldenBytes) {
  const Bytes list = EncodeTableList({"Orders", "ab"});
  // The leading length counts its own four bytes: 4 + (1 + 6) + (1 + 2) = 14.
  EXPECT_EQ(list, (Bytes{14, 0, 0, 0, 6, 'O', 'r', 'd', 'e', 'r', 's', 2, 'a', 'b'}));
  std::vector<std::string> names;
  // The decoder takes only the names, so the four length bytes are skipped first.
  ASSERT_TRUE(DecodeTableNames(std::span(list).subspan(4), names));
  EXPECT_EQ(names, (std::vector<std::string>{"Orders", "ab"}));
  EXPECT_EQ(EncodeTableList({}), (Bytes{4, 0, 0, 0}));
}

TEST(TableFileLayoutTest, LockFileTableListRefusesDamagedLists) {
  Bytes full;
  // One name of one letter for each slot, two bytes apiece: the largest count that must still be
  // accepted.
  for (int i = 0; i < kMaxLockFileSlots; ++i) full.insert(full.end(), {1, 'x'});
  Bytes tooMany = full;
  tooMany.insert(tooMany.end(), {1, 'y'});
  const std::pair<const char*, Bytes> cases[] = {
      {"name runs past the end", {6, 'O', 'r', 'd'}},
      {"second name runs past the end", {1, 'a', 3, 'b'}},
      {"more names than slots", tooMany},
  };
  for (const auto& [what, bytes] : cases) {
    // A refused list must leave the caller's names as they were, including when an earlier name in
    // it was readable, as in the second case.
    std::vector<std::string> names{"kept"};
    EXPECT_FALSE(DecodeTableNames(bytes, names)) << what;
    EXPECT_EQ(names, std::vector<std::string>{"kept"}) << what;
  }
  std::vector<std::string> names;
  EXPECT_TRUE(DecodeTableNames(full, names));
  EXPECT_EQ(names.size(), 4096u);

  // Since the length includes itself, 4 is the smallest valid value and stands for an empty list.
  EXPECT_FALSE(IsValidTableListLength(3));
  EXPECT_TRUE(IsValidTableListLength(4));
  EXPECT_TRUE(IsValidTableListLength(kMaxLockFileListLength));
  EXPECT_FALSE(IsValidTableListLength(kMaxLockFileListLength + 1));
}

}  // namespace
}  // namespace tablestore
