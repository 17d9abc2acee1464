// The engine's file copies: plain and compressed copy files, restores, and the copies inside a
// database backup stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace {

using namespace std::string_literals;

using testing_support::PatternBytes;
using ::testing_support::ReadFileBytes;
using testing_support::TScopedFaultPlan;
using ::testing_support::WriteFileBytes;

// Checks the engine's file copies from outside, by the bytes they leave behind and the codes they
// give. The tests open files through OpenWith, which records each handle so that TearDown can
// close it, then copy, restore or skip, and compare raw file contents. A compressed copy is the 16
// bytes of MarkerDigest, a level byte, and chunks that each follow their own four-byte length.
// ChunkLengths walks that layout, and the damage tests build broken copies from the same pieces.
// Tests that run several rounds close their files and clear opened_ after each round, so that no
// handle is closed twice.
std::string MarkerDigest() {
  TMD5Digest digest{};
  MD5OfString("PackedTable", digest);
  return std::string(digest.begin(), digest.end());
}

// Encodes a chunk length as the copy format stores it, low byte first: 11 becomes 0b 00 00 00.
// Negative values are accepted, which the damage tests use to forge an impossible length.
std::string Int32Bytes(int32_t Value) {
  std::string bytes(4, '\0');
  WriteLE<int32_t>(bytes.data(), Value);
  return bytes;
}

// The chunk lengths of a compressed copy file, checking its header.
std::vector<int32_t> ChunkLengths(const std::string& Copy) {
  // The 16 digest bytes and the one level byte make up the header, so the first chunk length sits
  // at offset 17. A copy with no chunks leaves the loop below unentered and the offset at 17.
  EXPECT_EQ(Copy.substr(0, 16), MarkerDigest());
  std::vector<int32_t> lengths;
  size_t at = 17;
  while (at + 4 <= Copy.size()) {
    const int32_t length = ReadLE<int32_t>(Copy.data() + at);
    lengths.push_back(length);
    // Steps over the length field and the packed bytes it announces, which lands on the next
    // length.
    at += 4 + static_cast<size_t>(length);
  }
  // The offset meets the end only if the last chunk is whole and nothing trails it. One to three
  // leftover bytes end the loop early, and a chunk announced longer than the rest overshoots, so
  // either case fails here.
  EXPECT_EQ(at, Copy.size());
  return lengths;
}

// A copy's result, or the code of the engine error it raised.
template <typename TCopy>
int32_t Outcome(TCopy&& Copy) {
  // Returned codes are negative and the expected raised ones positive, so one number tells a test
  // both which error came and by which way. Exceptions of other types pass through and fail the
  // test.
  try {
    return Copy();
  } catch (const EStoreEngineError& e) {
    return e.ErrorCode();
  }
}

// Gives each test a fresh engine and directory, and keeps track of the files opened through
// OpenWith.
class FileCopyTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& Name) const { return dir_.file(Name); }

  // An open disk file holding Bytes.
  std::pair<TBaseFile*, int32_t> OpenWith(const std::string& Name, const std::string& Bytes) {
    // Writes the content before the engine opens the file, replacing what an earlier round left
    // under the same name.
    WriteFileBytes(Path(Name), Bytes);
    const TFileOpenResult opened = engine_.OpenFile(Path(Name), {});
    EXPECT_GT(opened.Handle, 0) << Name;
    opened_.emplace_back(opened.File, opened.Handle);
    return {opened.File, opened.Handle};
  }
  // Closes the recorded handles but leaves the list filled. A test that calls this in mid-run must
  // therefore clear opened_ itself, or the framework's own call at the end would close the same
  // handles again.
  void TearDown() override {
    for (auto& [file, handle] : opened_) engine_.CloseFile(file, false, handle);
  }

  // Members are destroyed in reverse order, so dir_ goes before engine_. TearDown runs ahead of
  // both, which is why the handles are closed there and not left to the engine's destruction.
  TDataEngine engine_;
  ::testing_support::TempDir dir_;
  // Pairs of file and handle that still have to be closed; the file pointers belong to the engine.
  std::vector<std::pair<TBaseFile*, int32_t>> opened_;
};

TEST_F(FileCopyTest, CompressedCopyFileLayouts) {
  struct Case {
    size_t Size;
    size_t Chunks;
  };
  // The sizes lie around the 65536 source bytes that one chunk covers: 65536 still fits one chunk
  // and 65537 needs a second. 200000 gives three full chunks (196608 bytes) and a fourth for the
  // remaining 3392.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {65536, 1}, {65537, 2}, {200000, 4}}) {
    auto [file, handle] = OpenWith("s.dat", PatternBytes(c.Size));
    ASSERT_EQ(engine_.CopyToFile(*file, handle, Path("s.dbk"), false, 6, nullptr, 0), 0);
    const std::string copy = ReadFileBytes(Path("s.dbk"));
    ASSERT_GE(copy.size(), 17u) << c.Size;
    EXPECT_EQ(static_cast<uint8_t>(copy[16]), 6);
    EXPECT_EQ(ChunkLengths(copy).size(), c.Chunks) << c.Size;
    if (c.Size == 0) {
      EXPECT_EQ(copy.size(), 17u) << "an empty file's copy is the header alone";
    }
    engine_.CloseFile(file, false, handle);
    // The file was just closed by hand, so its entry must go before TearDown sees it.
    opened_.clear();
  }
}

TEST_F(FileCopyTest, GoldenBytesOfACompressedCopy) {
  auto [file, handle] = OpenWith("abc.dat", "abc");
  ASSERT_EQ(engine_.CopyToFile(*file, handle, Path("abc.dbk"), false, 1, nullptr, 0), 0);
  // Pins the format byte for byte, so that copies already written stay readable. The length 0x0b
  // announces the 11 bytes after it. The s suffix makes the joined literal a std::string of full
  // length; as a plain C string it would end at the first zero byte, inside the chunk length.
  const std::string golden =
      "\xdc\xf2\xc7\x7f\x5d\x29\x86\xdd\x57\xa1\x4b\xe6\x09\xf4\xf7\x5f"  // marker digest
      "\x01"                                                              // level
      "\x0b\x00\x00\x00"                                                  // chunk length
      "\x78\x01\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27"s;                    // "abc" in zlib form
  EXPECT_EQ(ReadFileBytes(Path("abc.dbk")), golden);
}

TEST_F(FileCopyTest, CopiesRestoreTheFileExactly) {
  const std::string original = PatternBytes(150000);
  // Level 0 writes the raw bytes with no header, while 1 and 9 write compressed copies. Restoring
  // takes no level, so it has to tell the two forms apart from the copy itself.
  for (int32_t level : {0, 1, 9}) {
    auto [source, sourceHandle] = OpenWith("src.dat", original);
    std::vector<int32_t> reported;
    auto progress = [&](const std::string& Name, int32_t Percent) {
      EXPECT_EQ(Name, Path("src.dat"));
      reported.push_back(Percent);
    };
    ASSERT_EQ(
        engine_.CopyToFile(*source, sourceHandle, Path("src.dbk"), false, level, progress, 30), 0);
    // 150000 bytes go in blocks of 65536, so progress stands at 43 percent after the first (65536
    // / 150000) and at 87 after the second. Both steps are at least the 30 asked for. The last
    // step is only 13, yet 100 is still reported, because a copy ends with that report.
    EXPECT_EQ(reported, (std::vector<int32_t>{0, 43, 87, 100})) << level;
    if (level == 0) {
      EXPECT_EQ(ReadFileBytes(Path("src.dbk")), original) << "level 0 copies the raw bytes";
    }

    // Restoring over a longer file leaves no stale tail behind the copy.
    auto [dest, destHandle] = OpenWith("dst.dat", std::string(200000, 'z'));
    ASSERT_EQ(engine_.CopyFromFile(*dest, destHandle, Path("src.dbk"), false, nullptr, 0), 0);
    EXPECT_EQ(ReadFileBytes(Path("dst.dat")), original) << level;
    // An open file cannot be deleted, so a result of 0 shows that neither the copy nor the restore
    // kept a handle on it.
    EXPECT_EQ(engine_.DeleteFile(Path("src.dbk"), false), 0) << "the copy is left closed";
    TearDown();
    opened_.clear();
  }
}

// An empty copy is a header with no chunks, so the restore writes nothing at all. The 13 old bytes
// can only disappear because the destination is cut to the restored length.
TEST_F(FileCopyTest, RestoringAnEmptyCopyEmptiesTheFile) {
  auto [empty, emptyHandle] = OpenWith("e.dat", "");
  ASSERT_EQ(engine_.CopyToFile(*empty, emptyHandle, Path("e.dbk"), false, 5, nullptr, 0), 0);
  auto [dest, destHandle] = OpenWith("d.dat", "stale content");
  ASSERT_EQ(engine_.CopyFromFile(*dest, destHandle, Path("e.dbk"), false, nullptr, 0), 0);
  EXPECT_EQ(ReadFileBytes(Path("d.dat")), "");
}

TEST_F(FileCopyTest, ACopyWithoutTheMarkerRestoresPlainly) {
  // The text is longer than the 16-byte marker, so the marker check has real bytes to compare.
  // Those bytes belong to the content and must still arrive in the restored file.
  const std::string plain = "no marker here, just bytes of a table file";
  WriteFileBytes(Path("plain.dbk"), plain);
  auto [dest, destHandle] = OpenWith("d.dat", "");
  ASSERT_EQ(engine_.CopyFromFile(*dest, destHandle, Path("plain.dbk"), false, nullptr, 0), 0);
  EXPECT_EQ(ReadFileBytes(Path("d.dat")), plain);
}

TEST_F(FileCopyTest, BackupStreamCopiesFollowOneAnother) {
  const std::string first = PatternBytes(70000, 1);
  const std::string second = PatternBytes(1000, 2);
  const std::string third = PatternBytes(3, 3);
  auto [a, aHandle] = OpenWith("a.dat", first);
  auto [b, bHandle] = OpenWith("b.dat", second);
  auto [c, cHandle] = OpenWith("c.dat", third);
  auto [stream, streamHandle] = OpenWith("backup.str", "HEAD");
  // Stream copies are written at the stream's current position, so it has to stand behind HEAD
  // first. Each later copy then starts where the one before it ended.
  stream->Seek(streamHandle, kSeekFromEnd, 0);
  ASSERT_EQ(
      engine_.CopyToOpenFile(*a, aHandle, *stream, streamHandle, 0, nullptr, 0, kCopyWholeFile), 0);
  const int64_t afterPlain = stream->Seek(streamHandle, kSeekFromCurrent, 0);
  // A plain copy adds neither header nor length to the stream, only its 70000 bytes. Its size must
  // therefore be known to whoever reads it back.
  EXPECT_EQ(afterPlain, 4 + 70000);
  ASSERT_EQ(
      engine_.CopyToOpenFile(*b, bHandle, *stream, streamHandle, 7, nullptr, 0, kCopyWholeFile), 0);
  ASSERT_EQ(
      engine_.CopyToOpenFile(*c, cHandle, *stream, streamHandle, 0, nullptr, 0, kCopyWholeFile), 0);
  stream->Write(streamHandle, "TAIL", 4);

  // Skip the plain copy, restore the compressed one, skip the short plain one.
  stream->Seek(streamHandle, kSeekFromStart, 4);
  // The size given to a skip or a restore is that of the original file, whichever form the copy
  // has. For a plain copy it is also the distance to move.
  ASSERT_EQ(engine_.SkipInOpenFile(*stream, streamHandle, 70000), 0);
  EXPECT_EQ(stream->Seek(streamHandle, kSeekFromCurrent, 0), 4 + 70000);
  auto [dest, destHandle] = OpenWith("restored.dat", std::string(5000, 'q'));
  std::vector<int32_t> reported;
  ASSERT_EQ(engine_.CopyFromOpenFile(
                *dest, destHandle, *stream, streamHandle, 1000,
                [&](const std::string&, int32_t Percent) { reported.push_back(Percent); }, 10),
            0);
  EXPECT_EQ(ReadFileBytes(Path("restored.dat")), second);
  // The 1000 bytes fit one chunk, which takes progress from 0 straight to 100 and passes the step
  // of 10. The closing report then adds the second 100.
  EXPECT_EQ(reported, (std::vector<int32_t>{0, 100, 100}));
  // Only seven bytes are left in the stream here, fewer than the marker has. Looking for a marker
  // must cope with the short read and must not use up TAIL.
  ASSERT_EQ(engine_.SkipInOpenFile(*stream, streamHandle, 3), 0);
  char tail[4];
  ASSERT_EQ(stream->Read(streamHandle, tail, 4), 4);
  EXPECT_EQ(std::string(tail, 4), "TAIL");

  // Restoring the plain copies and skipping the compressed one.
  stream->Seek(streamHandle, kSeekFromStart, 4);
  ASSERT_EQ(engine_.CopyFromOpenFile(*dest, destHandle, *stream, streamHandle, 70000, nullptr, 0),
            0);
  EXPECT_EQ(ReadFileBytes(Path("restored.dat")), first);
  // The compressed copy takes a different number of stream bytes than the 1000 named here, so the
  // skip has to follow its chunks to find the end.
  ASSERT_EQ(engine_.SkipInOpenFile(*stream, streamHandle, 1000), 0);
  ASSERT_EQ(engine_.CopyFromOpenFile(*dest, destHandle, *stream, streamHandle, 3, nullptr, 0), 0);
  EXPECT_EQ(ReadFileBytes(Path("restored.dat")), third);
}

TEST_F(FileCopyTest, AStreamCopyOfAGivenSizeHoldsExactlyThatManyBytes) {
  // A table file longer than its header says (a unit cut short by a crash, say): the copy takes
  // only the size it records, so a reader of that size stays in step with the stream.
  const std::string file = PatternBytes(70000, 4);
  struct Case {
    int64_t Size;
    int32_t Level;
  };
  // 65536 + 5 puts the cut five bytes into the second block, and 300 puts it inside the first.
  // Size 0 means no bytes at all, unlike kCopyWholeFile, and its restore must still empty the
  // destination that held "old".
  for (const Case& c : {Case{65536 + 5, 0}, Case{65536 + 5, 6}, Case{0, 0}, Case{300, 6}}) {
    auto [source, sourceHandle] = OpenWith("t.dat", file);
    auto [stream, streamHandle] = OpenWith("backup.str", "");
    ASSERT_EQ(engine_.CopyToOpenFile(*source, sourceHandle, *stream, streamHandle, c.Level, nullptr,
                                     0, c.Size),
              0)
        << c.Size;
    stream->Write(streamHandle, "TAIL", 4);
    if (c.Level == 0) {
      EXPECT_EQ(ReadFileBytes(Path("backup.str")), file.substr(0, size_t(c.Size)) + "TAIL");
    }
    stream->Seek(streamHandle, kSeekFromStart, 0);
    auto [dest, destHandle] = OpenWith("r.dat", "old");
    ASSERT_EQ(
        engine_.CopyFromOpenFile(*dest, destHandle, *stream, streamHandle, c.Size, nullptr, 0), 0);
    EXPECT_EQ(ReadFileBytes(Path("r.dat")), file.substr(0, size_t(c.Size))) << c.Size;
    char tail[4];
    // Reading TAIL directly after the restore proves that the stream stands exactly at the end of
    // the copy, neither short of it nor past it.
    ASSERT_EQ(stream->Read(streamHandle, tail, 4), 4);
    EXPECT_EQ(std::string(tail, 4), "TAIL") << c.Size;
    TearDown();
    opened_.clear();
  }
  // A file shorter than the size asked for cannot give it.
  auto [source, sourceHandle] = OpenWith("t.dat", file);
  auto [stream, streamHandle] = OpenWith("backup.str", "");
  // The source has 70000 bytes, one fewer than the 70001 asked for, and both forms must report the
  // failed read.
  for (int32_t level : {0, 6}) {
    EXPECT_EQ(engine_.CopyToOpenFile(*source, sourceHandle, *stream, streamHandle, level, nullptr,
                                     0, 70001),
              -9217);
  }
}

TEST_F(FileCopyTest, DamagedCopiesGiveEngineErrors) {
  const std::string header = MarkerDigest() + std::string(1, '\x06');
  std::vector<uint8_t> packed = engine_.Compress(PatternBytes(100).data(), 100, 6);
  const std::string chunk(packed.begin(), packed.end());
  std::string garbled = chunk;
  // Flips bits in the middle of the chunk and in the first byte after zlib's two-byte header. The
  // chunk keeps its length, so the damage shows only when it is unpacked.
  garbled[garbled.size() / 2] ^= 0x5A;
  garbled[2] ^= 0x33;
  struct Case {
    const char* What;
    std::string Copy;
    int32_t Expected;  // a negated code, or the positive code of a raised engine error
  };
  // Bad lengths give a returned -15002, input that ends too early a returned -9217, and bytes that
  // do not unpack a raised 15002. The cut length follows a good chunk, so that case fails in the
  // second round of reading; its explicit count of 2 keeps the zero byte in the string.
  const std::vector<Case> cases = {
      {"a chunk longer than any chunk can be", header + Int32Bytes(200000) + chunk, -15002},
      {"a negative chunk length", header + Int32Bytes(-5) + chunk, -15002},
      {"a chunk cut short", header + Int32Bytes(int32_t(chunk.size())) + chunk.substr(0, 5), -9217},
      {"a length cut short",
       header + Int32Bytes(int32_t(chunk.size())) + chunk + std::string("\x01\x00", 2), -9217},
      {"garbled compressed bytes", header + Int32Bytes(int32_t(garbled.size())) + garbled, 15002},
      {"a level byte missing", MarkerDigest(), -9217},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Path("bad.dbk"), c.Copy);
    // Named variables, not a structured binding: the lambda below captures them.
    TBaseFile* dest = nullptr;
    int32_t destHandle = 0;
    std::tie(dest, destHandle) = OpenWith("d.dat", "keep");
    EXPECT_EQ(Outcome([&] {
                return engine_.CopyFromFile(*dest, destHandle, Path("bad.dbk"), false, nullptr, 0);
              }),
              c.Expected)
        << c.What;
    // This holds for the raised error as well, so the copy is closed even when an exception leaves
    // CopyFromFile.
    EXPECT_EQ(engine_.DeleteFile(Path("bad.dbk"), false), 0) << "the copy is closed: " << c.What;
    TearDown();
    opened_.clear();
  }
}

TEST_F(FileCopyTest, DamagedStreamCopiesGiveEngineErrors) {
  const std::string header = MarkerDigest() + std::string(1, '\x06');
  std::vector<uint8_t> packed = engine_.Compress(PatternBytes(100).data(), 100, 6);
  const std::string chunk =
      Int32Bytes(int32_t(packed.size())) + std::string(packed.begin(), packed.end());
  struct Case {
    const char* What;
    std::string Stream;
    int64_t Size;
    int32_t Expected;
  };
  // The one chunk unpacks to 100 bytes. Asking for 200 runs out of stream, while asking for 50
  // finds more data than the size allows and raises.
  const std::vector<Case> cases = {
      {"a compressed copy that ends before its size", header + chunk, 200, -9217},
      {"a compressed copy with more than its size", header + chunk, 50, 15002},
      {"a plain copy that ends before its size", "short", 10, -9217},
      {"a negative size", "bytes", -1, -9217},
  };
  for (const Case& c : cases) {
    // Named variables, not structured bindings: the lambdas below capture them.
    TBaseFile* stream = nullptr;
    int32_t streamHandle = 0;
    std::tie(stream, streamHandle) = OpenWith("s.str", c.Stream);
    TBaseFile* dest = nullptr;
    int32_t destHandle = 0;
    std::tie(dest, destHandle) = OpenWith("d.dat", "");
    EXPECT_EQ(Outcome([&] {
                return engine_.CopyFromOpenFile(*dest, destHandle, *stream, streamHandle, c.Size,
                                                nullptr, 0);
              }),
              c.Expected)
        << c.What;
    // The failed restore has moved the stream, so the skip needs a rewind to meet the same bytes.
    // It must give the same outcome, which means skipping checks a copy against its size just as
    // restoring does.
    stream->Seek(streamHandle, kSeekFromStart, 0);
    EXPECT_EQ(Outcome([&] { return engine_.SkipInOpenFile(*stream, streamHandle, c.Size); }),
              c.Expected)
        << c.What;
    TearDown();
    opened_.clear();
  }
}

TEST_F(FileCopyTest, AFailedWriteIsReportedAndTheCopyIsClosed) {
  auto [source, sourceHandle] = OpenWith("s.dat", PatternBytes(100000));
  {
    // The inner braces end the plan's lifetime before DeleteFile runs, so the fault meets the copy
    // alone.
    TScopedFaultPlan plan(TOsFaultPlan{1, true, ENOSPC, osfoWrite});
    EXPECT_EQ(engine_.CopyToFile(*source, sourceHandle, Path("s.dbk"), false, 0, nullptr, 0),
              -9218);
  }
  EXPECT_EQ(engine_.DeleteFile(Path("s.dbk"), false), 0);
  {
    // A failing read of the source gives -9217, distinct from the -9218 of a failing write, so a
    // caller can tell which side broke.
    TScopedFaultPlan plan(TOsFaultPlan{0, true, EIO, osfoRead});
    EXPECT_EQ(engine_.CopyToFile(*source, sourceHandle, Path("s.dbk"), false, 0, nullptr, 0),
              -9217);
  }
  // A copy that does not exist is reported by a returned code too, not by an exception.
  EXPECT_EQ(engine_.CopyFromFile(*source, sourceHandle, Path("missing.dbk"), false, nullptr, 0),
            -11010);
}

}  // namespace
}  // namespace tablestore
