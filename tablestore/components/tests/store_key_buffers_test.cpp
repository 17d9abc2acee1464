// The dataset's record-buffer layout, index information and key buffers.
#include "tablestore/components/store_key_buffers.h"

#include <gtest/gtest.h>

namespace tablestore {
namespace {

TEST(StoreKeyBuffersTest, RecordBuffersLayTheirPartsEndToEnd) {
  // The parts follow one another with no padding: 40 + 9 puts the record info at 49, its 8 bytes
  // put the bookmark at 57, and the bookmark's 4 bytes end the buffer at 61.
  const TStoreRecordLayout layout{.RecordSize = 40, .CalcFieldsSize = 9, .BookmarkSize = 4};
  EXPECT_EQ(layout.RecordInfoOffset(), 49);
  EXPECT_EQ(layout.BookmarkOffset(), 57);
  EXPECT_EQ(layout.BufferSize(), 61);
}

TEST(StoreKeyBuffersTest, IndexInformationComesFromTheDescriptor) {
  IndexDescriptor d;
  d.SetCaseInsensitive(true);
  d.SetKeySize(27);
  d.SetFieldCount(2);
  d.SetFieldNumber(0, 3);
  d.SetFieldNumber(1, -1);
  const TStoreIndexInfo info = TStoreIndexInfo::FromDescriptor(d);
  EXPECT_EQ(info.KeyFieldCount, 2);
  EXPECT_TRUE(info.CaseInsensitive);
  EXPECT_EQ(info.KeySize, 27);
  EXPECT_TRUE(info.IsIndexField(3));
  EXPECT_TRUE(info.IsIndexField(-1));
  EXPECT_FALSE(info.IsIndexField(0));  // past the key fields the numbers are zero
  EXPECT_FALSE(info.IsIndexField(4));

  IndexDescriptor damaged;
  // A count of 200 in the descriptor is cut to 128 instead of being refused.
  damaged.SetFieldCount(200);
  EXPECT_EQ(TStoreIndexInfo::FromDescriptor(damaged).KeyFieldCount, 128);
}

TEST(StoreKeyBuffersTest, KeyBuffersKeepTheirFlagCountAndImageApart) {
  TStoreKeyBuffers keys;
  EXPECT_FALSE(keys.Allocated());
  keys.Allocate(12);
  EXPECT_EQ(keys.BufferSize(), 20);
  keys.SetModified(kiRangeStart, true);
  // Four different bytes show that the count is stored low byte first at offsets 4 to 7: 0x04
  // lands at 4 and 0x01 at 7. The flag is at offset 0 and the image starts at 8, so an image of 12
  // bytes makes a buffer of 20.
  keys.SetFieldCount(kiRangeStart, 0x01020304);
  keys.RecordImage(kiRangeStart)[0] = 0xAB;
  const uint8_t* bytes = keys.Buffer(kiRangeStart);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[4], 0x04);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[8], 0xAB);
  EXPECT_FALSE(keys.Equal(kiRangeStart, kiCurRangeStart));
  keys.Copy(kiRangeStart, kiCurRangeStart);
  EXPECT_TRUE(keys.Equal(kiRangeStart, kiCurRangeStart));
  EXPECT_EQ(keys.FieldCount(kiCurRangeStart), 0x01020304);
  // Copy duplicated the bytes, so clearing the source leaves the flag of the copy set.
  keys.Clear(kiRangeStart);
  EXPECT_FALSE(keys.Modified(kiRangeStart));
  EXPECT_EQ(keys.FieldCount(kiRangeStart), 0);
  EXPECT_TRUE(keys.Modified(kiCurRangeStart));
  keys.Free();
  EXPECT_FALSE(keys.Allocated());
}

}  // namespace
}  // namespace tablestore
