// The BLOB file: blocks and their chains on disk, the bounds of block reads and writes, the open
// checks, encryption, the header's refresh and repair, and the in-memory BLOB.
#include "tablestore/storage/blob_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore {
namespace {

using testing_support::CaughtEngineError;
using testing_support::FakeCursor;
using testing_support::MakeField;
using testing_support::ScopedEngine;
using testing_support::TestTable;

// Blocks here take 512 bytes, 18 for the block's header and 494 for data. The file's header fills
// the first 512 bytes, so block N starts at 512 + (N - 1) * 512.
class BlobFileTest : public ::testing::Test {
 protected:
  BlobFileTest() { table_.BlobBlockSize = 512; }

  // Files made from different tables share the path but no state, which lets a test play a second
  // user of the same file.
  std::unique_ptr<TBlobFile> NewFile(TestTable& Table) {
    auto file = std::make_unique<TBlobFile>(Table);
    file->SetFileName(path_);
    return file;
  }

  // The header is written before the close because Open reads and checks it. The tests thus start
  // from a header that has been to disk and back.
  std::unique_ptr<TBlobFile> CreateBlobs() {
    auto file = NewFile(table_);
    file->CreateFile();
    file->WriteHeader(false);
    file->Close();
    file->Open();
    return file;
  }

  // The caller must hand the block back with ReleaseBuffer. The cast holds because the units of a
  // BLOB file are blocks.
  static TBlock* Block(TBlobFile& File, int32_t Number) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(File.GetBuffer(nullptr, 0, Number, false, kReadAheadNone, buffer));
    return static_cast<TBlock*>(buffer);
  }

  // Stores a BLOB as the cursor layer does: its first block carries the total length, each block
  // up to its capacity, all with the stamp. Returns the first block.
  static int32_t WriteBlob(TBlobFile& File, const std::vector<uint8_t>& Bytes, int32_t Stamp) {
    int32_t first = 0;
    int32_t prior = 0;
    TBlock* previous = nullptr;
    for (size_t at = 0; at < Bytes.size();) {
      // The loop never sets the free block itself: the file moves it on as blocks are filled,
      // giving 1, 2 and 3 for 1000 bytes.
      TBlock* block = Block(File, File.GetFreeBlock());
      const int32_t count =
          std::min<int32_t>(block->Capacity(), static_cast<int32_t>(Bytes.size() - at));
      block->WriteData(0, count, Bytes.data() + at);
      block->SetBlobVersion(Stamp);
      // Later blocks carry 0, so the total stands in the chain's first block alone.
      block->SetBlobSize(first == 0 ? static_cast<int32_t>(Bytes.size()) : 0);
      block->SetPriorBlock(prior);
      // A block's forward link can be set only when its successor's number is known, so each block
      // is kept one round after it was filled.
      if (previous != nullptr) {
        previous->SetNextBlock(block->UnitNumber());
        File.ReleaseBuffer(previous);
      }
      if (first == 0) first = block->UnitNumber();
      prior = block->UnitNumber();
      previous = block;
      at += static_cast<size_t>(count);
    }
    // The last block is still held here, its forward link left as it was. Bytes must not be empty,
    // as there would be no block to release.
    File.ReleaseBuffer(previous);
    return first;
  }

  // Shows what is on disk, so buffers have to be flushed and the header written before the call.
  std::string FileBytes() const { return ::testing_support::ReadFileBytes(path_); }

  ScopedEngine engine_;
  ::testing_support::TempDir dir_;
  // Initialised from dir_, which must therefore be declared above it.
  std::string path_ = dir_.file("Accounts.blb");
  TestTable table_;
};

// The values repeat after 256 bytes, which does not divide 494, so swapped blocks show up: byte 0
// is 1, while byte 494, the first of the second block, is 3459 mod 256 = 131.
std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST_F(BlobFileTest, ThousandBytesTakeThreeBlocksOfFourNinetyFour) {
  const std::vector<uint8_t> blob = Pattern(1000);
  {
    auto file = CreateBlobs();
    EXPECT_EQ(WriteBlob(*file, blob, 5), 1);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->Close();
  }
  const std::string bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 512u + 3 * 512);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // The number of the first free block in the file's header: blocks 1 to 3 are taken, so 4.
  EXPECT_EQ(ReadLE<int32_t>(b + 29), 4);
  const auto block = [&](int32_t N) { return b + 512 + (N - 1) * 512; };
  // The used lengths add up to the BLOB: 494 + 494 + 12 = 1000.
  const struct {
    int32_t Prior, Next, Used, Total;
  } expected[] = {{0, 2, 494, 1000}, {1, 3, 494, 0}, {2, 0, 12, 0}};
  for (int32_t n = 1; n <= 3; ++n) {
    const TBlockHeader header = TBlockHeader::Decode(block(n));
    EXPECT_EQ(header.PriorBlock, expected[n - 1].Prior) << n;
    EXPECT_EQ(header.NextBlock, expected[n - 1].Next) << n;
    EXPECT_EQ(header.DataLength, expected[n - 1].Used) << n;
    EXPECT_EQ(header.BlobSize, expected[n - 1].Total) << n;
    EXPECT_EQ(header.BlobVersion, 5) << n;
  }
  // The last byte of the BLOB: block 3 starts at byte 2 * 494 = 988 and uses 12, the last at index
  // 11 behind the 18 header bytes.
  EXPECT_EQ(block(3)[18 + 11], blob[988 + 11]);

  // A new object has no buffers from the writing, so what it reads comes from disk.
  auto file = NewFile(table_);
  file->Open();
  std::vector<uint8_t> read(1000);
  int32_t at = 0;
  // Follows the chain as the links give it, until a next link of 0. The link is taken before the
  // block is released.
  for (int32_t n = 1; n != 0;) {
    TBlock* current = Block(*file, n);
    at += current->ReadData(0, current->GetDataLength(), read.data() + at);
    n = current->GetNextBlock();
    file->ReleaseBuffer(current);
  }
  EXPECT_EQ(at, 1000);
  EXPECT_EQ(read, blob);

  TBlock* last = Block(*file, 3);
  ASSERT_FALSE(last->Modified());
  // Each setter is given the value block 3 already has; marking it modified would cause a needless
  // write.
  last->SetPriorBlock(2);
  last->SetNextBlock(0);
  last->SetBlobVersion(5);
  last->SetBlobSize(0);
  EXPECT_FALSE(last->Modified()) << "the values it has change nothing";
  last->SetNextBlock(4);
  EXPECT_TRUE(last->Modified());
  file->ReleaseBuffer(last);
}

TEST_F(BlobFileTest, BlockTransfersStayInsideTheBlock) {
  auto file = CreateBlobs();
  TBlock* block = Block(*file, 1);
  const std::vector<uint8_t> bytes = Pattern(600);
  std::vector<uint8_t> out(600, 0);
  EXPECT_EQ(block->WriteData(0, 40, bytes.data()), 40);
  EXPECT_EQ(block->ReadData(0, 100, out.data()), 40) << "cut to the used length";
  EXPECT_EQ(block->ReadData(30, 100, out.data()), 10);
  // Offset 50 is past the 40 used bytes but inside the data area, so it reads nothing; offset 495
  // below is outside the area and raises.
  EXPECT_EQ(block->ReadData(50, 100, out.data()), 0);
  // 94 + 400 = 494 fills the block to its last byte and raises the used length from 40.
  EXPECT_EQ(block->WriteData(94, 400, bytes.data()), 400);
  EXPECT_EQ(block->GetDataLength(), 494);
  // The code depends on what is out of bounds. A length above 494 by itself is an invalid length;
  // a length that would fit, but from an offset that takes it past the area (100 + 400 = 500), or
  // an offset outside the area, counts as corruption.
  const struct {
    const char* Name;
    std::function<void()> Action;
    uint16_t Code;
  } cases[] = {
      {"read of 600 bytes", [&] { block->ReadData(0, 600, out.data()); }, STORE_INVALIDBLOBLEN},
      {"write of 495 bytes", [&] { block->WriteData(0, 495, bytes.data()); }, STORE_INVALIDBLOBLEN},
      {"write past the data area", [&] { block->WriteData(100, 400, bytes.data()); },
       STORE_MEMOCORRUPT},
      {"negative offset", [&] { block->WriteData(-1, 10, bytes.data()); }, STORE_MEMOCORRUPT},
      {"read offset past the data area", [&] { block->ReadData(495, 1, out.data()); },
       STORE_MEMOCORRUPT},
      {"used length above the capacity", [&] { block->SetDataLength(495); }, STORE_INVALIDBLOBLEN},
  };
  for (const auto& c : cases) {
    const EStoreEngineError e = CaughtEngineError(c.Action);
    EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name;
    EXPECT_EQ(e.TableName(), "Accounts") << c.Name;
    // A refused transfer must not have touched the used length.
    EXPECT_EQ(block->GetDataLength(), 494) << c.Name;
  }
  file->ReleaseBuffer(block);
}

TEST_F(BlobFileTest, FreeBlocksAndTheHeader) {
  auto file = CreateBlobs();
  EXPECT_EQ(file->GetFreeBlock(), 1);
  // Number 0 is accepted even in an empty file: it is what a link holds when there is no block.
  EXPECT_TRUE(file->IsValidBlockNumber(0));
  EXPECT_FALSE(file->IsValidBlockNumber(1));
  WriteBlob(*file, Pattern(1000), 1);
  file->WriteHeader(false);
  EXPECT_FALSE(file->IsHeaderChanged());
  file->SetFreeBlock(2);
  EXPECT_TRUE(file->IsHeaderChanged());
  EXPECT_EQ(file->GetFreeBlock(), 2);
  // The free block is 2 now, yet 3 stays valid: the bound is the blocks the file has, not the free
  // block.
  EXPECT_TRUE(file->IsValidBlockNumber(3));
  EXPECT_FALSE(file->IsValidBlockNumber(4));
  EXPECT_FALSE(file->RefreshHeader()) << "nobody else wrote";

  TestTable other;
  other.BlobBlockSize = 512;
  auto second = NewFile(other);
  second->Open();
  // The second object stands in for another user. Its header write is what the refresh below
  // notices, and its 3 replaces the 2 that the first object had set but not written.
  second->SetFreeBlock(3);
  second->WriteHeader(false);
  EXPECT_TRUE(file->RefreshHeader());
  EXPECT_EQ(file->GetFreeBlock(), 3);
  EXPECT_TRUE(file->IsHeaderChanged()) << "a refresh keeps the header-changed flag";

  file->FlushBuffers();
  const int32_t counter = file->ChangeCounter();
  file->EmptyFile();
  // What remains is the file's header. The change counter is kept, so emptying alone does not
  // count as a change.
  EXPECT_EQ(file->GetSize(), 512);
  EXPECT_EQ(file->GetFreeBlock(), 1);
  EXPECT_EQ(file->ChangeCounter(), counter);
}

TEST_F(BlobFileTest, DamagedUsedLengthIsRefusedEveryTime) {
  {
    auto file = CreateBlobs();
    WriteBlob(*file, Pattern(100), 1);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->Close();
  }
  std::string bytes = FileBytes();
  // Byte 8 of block 1's header starts its used length; 495 is one more than a block of 512 can
  // hold.
  WriteLE<uint16_t>(bytes.data() + 512 + 8, 495);
  ::testing_support::WriteFileBytes(path_, bytes);
  auto file = NewFile(table_);
  file->Open();
  TBuffer* buffer = nullptr;
  EXPECT_EQ(CaughtEngineError([&] {
              file->GetBuffer(nullptr, 0, 1, false, kReadAheadNone, buffer);
            }).ErrorCode(),
            STORE_MEMOCORRUPT);
  // Asked again, the block must not come out of the buffers as a good one. Whether the fetch or
  // the length raises, the code has to be the same.
  EXPECT_EQ(CaughtEngineError([&] {
              file->GetBuffer(nullptr, 0, 1, false, kReadAheadNone, buffer);
              static_cast<TBlock*>(buffer)->GetDataLength();
            }).ErrorCode(),
            STORE_MEMOCORRUPT);
}

TEST_F(BlobFileTest, OpenRefusesBlockSizesVersionsAndSignatures) {
  CreateBlobs()->Close();
  const std::string sound = FileBytes();
  // Offset 0 means that the bytes stay sound and just the table's block size is wrong; 18 would
  // leave a block no room for data. Byte 8 is the version: an older one has a code of its own,
  // while an unknown higher one is reported as a bad signature, like damage from byte 9 on.
  const struct {
    const char* Name;
    int32_t BlockSize;
    size_t Offset;
    uint8_t Value;
    uint16_t Code;
  } cases[] = {
      {"block size 18", 18, 0, 0, STORE_HEADERCORRUPT},
      {"block size 65536", 65536, 0, 0, STORE_HEADERCORRUPT},
      {"version 5", 512, 8, 5, STORE_OLDVERSION},
      {"version 9", 512, 8, 9, STORE_BADSIGNATURE},
      {"foreign signature", 512, 9, 0x77, STORE_BADSIGNATURE},
  };
  for (const auto& c : cases) {
    // Starts from the sound bytes each time, so that a case carries one fault.
    std::string damaged = sound;
    if (c.Offset != 0) damaged[c.Offset] = static_cast<char>(c.Value);
    ::testing_support::WriteFileBytes(path_, damaged);
    TestTable table;
    table.BlobBlockSize = c.BlockSize;
    auto file = NewFile(table);
    EXPECT_EQ(CaughtEngineError([&] { file->Open(); }).ErrorCode(), c.Code) << c.Name;
    EXPECT_FALSE(file->Opened()) << c.Name;
  }
}

TEST_F(BlobFileTest, EncryptedBlobFileRoundTrips) {
  table_.Encrypted = true;
  table_.UsePassword("secret");
  // One repeated letter, so that a stretch left in plain text would show as a run of it.
  const std::vector<uint8_t> blob(700, 'Q');
  {
    auto file = CreateBlobs();
    WriteBlob(*file, blob, 3);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->Close();
  }
  const std::string bytes = FileBytes();
  EXPECT_EQ(bytes.find(std::string(16, 'Q')), std::string::npos);
  // Byte 8 holds the version, 6 in a plain header.
  EXPECT_NE(bytes[8], 6) << "the header is enciphered";

  // A table of its own with the same password: nothing is carried over from the writer but the
  // file.
  TestTable table;
  table.BlobBlockSize = 512;
  table.Encrypted = true;
  table.UsePassword("secret");
  auto file = NewFile(table);
  file->Open();
  // The second block holds the rest, 700 - 494 = 206 bytes, and must decipher without the first
  // having been read.
  TBlock* block = Block(*file, 2);
  EXPECT_EQ(block->GetDataLength(), 700 - 494);
  EXPECT_EQ(block->GetBlobVersion(), 3);
  std::vector<uint8_t> out(206);
  block->ReadData(0, 206, out.data());
  EXPECT_EQ(out, std::vector<uint8_t>(206, 'Q'));
  file->ReleaseBuffer(block);
}

TEST_F(BlobFileTest, RepairCutsAPartialBlock) {
  {
    auto file = CreateBlobs();
    WriteBlob(*file, Pattern(1000), 1);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->Close();
  }
  ::testing_support::WriteFileBytes(path_, FileBytes() + std::string(7, 'z'));
  auto file = NewFile(table_);
  file->Open();
  // Seven stray bytes after the last whole block do not fail the plain check; the repair is what
  // finds them.
  EXPECT_NO_THROW(file->VerifyStructure());
  FakeCursor cursor;
  // The answer is false although the error was fixed: it says that something was wrong.
  EXPECT_FALSE(file->VerifyAndRepair(&cursor, false));
  EXPECT_EQ(cursor.Log, std::vector<std::string>{
                            "BLOB blocks not aligned on even block size boundaries, error fixed"});
  EXPECT_EQ(file->GetSize(), 512 + 3 * 512);
  // Three blocks allow a free block of 4 at most, so 9 contradicts the file's size.
  file->SetFreeBlock(9);
  EXPECT_EQ(CaughtEngineError([&] { file->VerifyStructure(); }).ErrorCode(), STORE_HEADERCORRUPT);
}

TEST_F(BlobFileTest, RemoteHeaderIsTakenFromTheReply) {
  auto source = CreateBlobs();
  // A free block of 0 in the reply is taken as 1 below, the lowest number a block can have.
  source->SetFreeBlock(0);
  std::vector<uint8_t> header(512);
  source->GetHeader(header.data());
  TestTable remote;
  remote.Remote = true;
  remote.Reply = {header};
  // The file gets no name and is never opened, so the header can come from the reply alone.
  TBlobFile file(remote);
  file.ReadRemoteHeader();
  EXPECT_EQ(file.GetFreeBlock(), 1);
  EXPECT_EQ(file.Header().Signature(), DataEngine()->SignatureDigest());
  // One byte short of a header.
  remote.Reply = {std::vector<uint8_t>(511)};
  EXPECT_EQ(CaughtEngineError([&] { file.ReadRemoteHeader(); }).ErrorCode(), STORE_HEADERCORRUPT);
}

TEST(BlobBufferTest, SizeReferencesAndCompression) {
  ScopedEngine engine;
  FakeCursor cursor;
  TBlobBuffer blob(&cursor);
  EXPECT_TRUE(TSafeObject::IsValid(&blob));
  EXPECT_EQ(blob.Size(), 0);
  EXPECT_FALSE(blob.Modified());
  blob.SetSize(0);
  EXPECT_FALSE(blob.Modified()) << "an unchanged size changes nothing";
  blob.SetSize(3000);
  EXPECT_TRUE(blob.Modified());
  for (int32_t i = 0; i < 3000; ++i) blob.Data()[i] = static_cast<uint8_t>('a' + i % 3);
  blob.SetSize(2000);
  EXPECT_EQ(blob.Size(), 2000);
  EXPECT_THROW(blob.SetSize(-1), ERangeError);
  // Keeps a copy of the 2000 bytes, against which the decompressed data is compared later.
  blob.SaveOriginal();
  EXPECT_EQ(blob.SavedSize(), 2000);

  blob.Compress();
  EXPECT_EQ(blob.Size(), 2000) << "a field without a compression level is stored plain";
  FieldDescriptor memo = MakeField("Notes", kFieldTypeBlob, 0, 22);
  memo.SetCompressionLevel(6);
  // The compression level comes with the field, so the same call that changed nothing above now
  // compresses.
  blob.SetField(memo);
  blob.Compress();
  EXPECT_LT(blob.Size(), 200);
  blob.Decompress();
  EXPECT_EQ(blob.Data(), blob.Saved());

  blob.Release();
  EXPECT_EQ(blob.OpenCount(), 0) << "never below 0";
  blob.AddRef();
  blob.AddRef();
  blob.Release();
  EXPECT_EQ(blob.OpenCount(), 1);

  TBlobBuffer empty(&cursor);
  empty.SetField(memo);
  empty.Compress();
  EXPECT_EQ(empty.Size(), 0) << "an empty BLOB stays empty";
}

TEST(BlobBufferTest, DecompressionTakesWhatTheStoredBytesHold) {
  ScopedEngine engine;
  FakeCursor cursor;
  FieldDescriptor memo = MakeField("Notes", kFieldTypeBlob, 0, 22);
  memo.SetCompressionLevel(9);
  // Puts the value straight into the data and compresses it, so the result holds bytes as they
  // would be stored.
  const auto stored = [&](const std::vector<uint8_t>& Value) {
    auto blob = std::make_unique<TBlobBuffer>(&cursor);
    blob->SetField(memo);
    blob->Data() = Value;
    blob->Compress();
    return blob;
  };

  // Zero bytes compress about as far as deflate goes.
  const std::vector<uint8_t> zeros(4 << 20, 0);
  auto blob = stored(zeros);
  // Deflate reaches roughly 1032 to 1, which makes about 4064 bytes of the 4194304. Decompression
  // must therefore not limit its output by a modest multiple of the stored size.
  EXPECT_LT(blob->Size(), 5000);
  blob->Decompress();
  EXPECT_TRUE(blob->Data() == zeros);

  blob = stored(std::vector<uint8_t>(3000, 'q'));
  // Damages the middle and a byte near the start. The copy is taken after that, as the refused
  // call has to leave the damaged bytes as they were.
  blob->Data()[blob->Size() / 2] ^= 0x5A;
  blob->Data()[2] ^= 0x33;
  const std::vector<uint8_t> damaged = blob->Data();
  EXPECT_EQ(CaughtEngineError([&] { blob->Decompress(); }).ErrorCode(), STORE_UNCOMPRESS);
  EXPECT_EQ(blob->Data(), damaged) << "a refused BLOB keeps its stored bytes";

  // A hook's format is its own: ten bytes may stand for a megabyte.
  DataEngine()->SetDecompressHandler(
      [](const uint8_t*, int32_t, std::vector<uint8_t>& Out) { Out.assign(1 << 20, 'h'); });
  blob->Data().assign(10, 1);
  blob->Decompress();
  // The handler belongs to the engine, not to this BLOB, so it is taken out again once it has
  // served.
  DataEngine()->SetDecompressHandler(nullptr);
  EXPECT_EQ(blob->Size(), 1 << 20);
}

}  // namespace
}  // namespace tablestore
