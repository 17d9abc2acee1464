// The server's log record: its 416 bytes, and the texts cut to their fields.
#include "tablestore/server/server_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {
namespace {

// The caller keeps At + Count within the record's 416 bytes, as nothing here checks it.
std::vector<uint8_t> Slice(const TServerLogRecord& Record, size_t At, size_t Count) {
  return std::vector<uint8_t>(Record.begin() + At, Record.begin() + At + Count);
}

// A text field: its length byte, its characters, zeros to its capacity.
std::vector<uint8_t> TextField(const std::string& Text, size_t Capacity) {
  // One byte more than Capacity, for the length in front. Text may hold at most Capacity
  // characters, since the copy below does not cut it. The zero fill makes a comparison cover the
  // unused tail as well.
  std::vector<uint8_t> bytes(Capacity + 1, 0);
  bytes[0] = static_cast<uint8_t>(Text.size());
  std::copy(Text.begin(), Text.end(), bytes.begin() + 1);
  return bytes;
}

TEST(ServerLogRecordTest, EveryFieldHasItsPlace) {
  TLogEntry entry;
  entry.DateTime = 45418.5;
  entry.Category = kLogWarning;
  entry.Kind = kLogConnectionRefused;
  entry.Message = "Connection rejected, max connections reached";
  entry.ClientVersion = 40800;
  entry.ClientAddress = "192.168.1.5";
  entry.Encrypted = true;
  entry.UserName = "ann";
  entry.RequestCode = 20;
  entry.ThreadId = 0x01020304;
  entry.SessionHandle = 0x11223344;
  const TServerLogRecord record = EncodeLogRecord(entry);
  ASSERT_EQ(record.size(), 416u);
  std::vector<uint8_t> date(8);
  WriteLE<double>(date.data(), 45418.5);
  EXPECT_EQ(Slice(record, 0, 8), date);
  // Category and kind are compared as plain numbers, so renumbering kLogWarning or
  // kLogConnectionRefused fails here.
  EXPECT_EQ(record[8], 1);
  EXPECT_EQ(record[9], 11);
  EXPECT_EQ(Slice(record, 10, 256), TextField(entry.Message, 255));
  // The entry never sets the server version, so this is its default: 40900 is 0x9fc4, low byte
  // first in eight bytes. The client version after it, 40800, is 0x9f60.
  EXPECT_EQ(Slice(record, 266, 8), (std::vector<uint8_t>{0xc4, 0x9f, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(record, 274, 8), (std::vector<uint8_t>{0x60, 0x9f, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(record, 282, 61), TextField("192.168.1.5", 60));
  EXPECT_EQ(record[343], 1);
  EXPECT_EQ(Slice(record, 344, 31), TextField("ann", 30));
  EXPECT_EQ(Slice(record, 375, 2), (std::vector<uint8_t>{20, 0}));
  // The entry carries only the code 20; the encoder looks up the name.
  EXPECT_EQ(Slice(record, 377, 31), TextField("REQUEST_LOGIN", 30));
  // Four different byte values, so a wrong byte order cannot pass.
  EXPECT_EQ(Slice(record, 408, 4), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(Slice(record, 412, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

TEST(ServerLogRecordTest, TextsAreCutToTheirFields) {
  TLogEntry entry;
  // Each text exceeds its field: 300 against 255, 31 against 30, 61 against 60. A length byte that
  // merely wrapped would turn 300 into 44.
  entry.Message = std::string(300, 'm');
  entry.UserName = std::string(31, 'u');
  entry.ClientAddress = std::string(61, 'a');
  const TServerLogRecord record = EncodeLogRecord(entry);
  std::string requestName;
  const TLogEntry back = DecodeLogRecord(record, &requestName);
  EXPECT_EQ(back.Message, std::string(255, 'm'));
  EXPECT_EQ(back.UserName, std::string(30, 'u'));
  EXPECT_EQ(back.ClientAddress, std::string(60, 'a'));
  EXPECT_EQ(requestName, "REQUEST_CONNECTPARAMS") << "request code 0 names the first request";
  EXPECT_EQ(back.ServerVersion, 40900);
}

TEST(ServerLogRecordTest, CodesWithoutANameHaveAnEmptyName) {
  for (uint16_t code : {uint16_t(1), uint16_t(840), uint16_t(5000)}) {
    TLogEntry entry;
    entry.RequestCode = code;
    // Starts non-empty, so the check proves that decoding overwrites it.
    std::string requestName = "x";
    DecodeLogRecord(EncodeLogRecord(entry), &requestName);
    EXPECT_EQ(requestName, "") << code;
  }
}

}  // namespace
}  // namespace tablestore
