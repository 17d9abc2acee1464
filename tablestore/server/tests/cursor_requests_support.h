// Test support of the server's cursor requests: a server whose database "Books" holds the table
// "Accounts" (four records) and the table "Notes" (with a BLOB field, empty), users of different
// rights on it, and the requests a test sends to open and move cursors over raw frames.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {

// A cursor's state as a reply carries it.
struct TState {
  int32_t RecordNo = 0;
  int32_t RecordCount = 0;
  std::vector<uint8_t> Bookmark;
  bool Bof = false;
  bool Eof = false;
};

inline TState ReadState(TFrameReader& Reply) {
  TState state;
  state.RecordNo = Reply.ReadValue<int32_t>();
  Reply.ReadValue<int32_t>();
  state.RecordCount = Reply.ReadValue<int32_t>();
  Reply.ReadValue<int32_t>();
  Reply.ReadValue<int32_t>();
  Reply.ReadValue<double>();
  Reply.ReadValue<int32_t>();
  state.Bookmark = Reply.ReadBytes(4106);
  state.Bof = Reply.ReadValue<uint8_t>() != 0;
  state.Eof = Reply.ReadValue<uint8_t>() != 0;
  return state;
}

// The parameters of a request as separate byte strings, for tests that alter them.
using TParams = std::vector<std::vector<uint8_t>>;

inline std::vector<uint8_t> IntParam(int32_t Value) {
  std::vector<uint8_t> bytes(4);
  WriteLE<int32_t>(bytes.data(), Value);
  return bytes;
}

// One parameter, chosen at random, cut, lengthened, overwritten with a boundary number or with a
// byte flipped.
inline void MutateOneParam(std::mt19937& Random, TParams& Params) {
  static const int32_t kBoundaries[] = {-1,   0,     1,       2,         129,
                                        1025, 65536, 1 << 30, INT32_MAX, INT32_MIN};
  if (Params.empty()) return;
  std::vector<uint8_t>& param = Params[Random() % Params.size()];
  switch (Random() % 4) {
    case 0:
      param.resize(param.empty() ? 0 : Random() % param.size());
      break;
    case 1:
      param.resize(param.size() + 1 + Random() % 16, uint8_t(Random()));
      break;
    case 2:
      param = IntParam(kBoundaries[Random() % std::size(kBoundaries)]);
      break;
    default:
      if (!param.empty()) param[Random() % param.size()] ^= uint8_t(1 + Random() % 255);
      break;
  }
}

inline TReply CallWithParams(TRawClient& Client, uint16_t Code, const TParams& Params) {
  return Client.Call(Code, [&](TFrameWriter& W) {
    for (const auto& param : Params) W.WriteParam(param.data(), int32_t(param.size()));
  });
}

class TCursorRequestsTest : public TServerTest {
 protected:
  // A fixture's own settings of the server, before it starts.
  virtual void Customize(TServerOptions& /*Options*/) {}

  void SetUp() override {
    booksDir_ = Dir().file("books");
    std::filesystem::create_directories(booksDir_);
    TServerOptions options;
    const std::string books = booksDir_;
    options.Prepare = [books](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.MaxConnections = 100;
      Configuration.SetConfig(settings);
      Configuration.AddUser("clerk", "pw", 20, false, "");
      Configuration.AddUser("reader", "pw", 20, false, "");
      Configuration.AddUser("writer", "pw", 20, false, "");
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
      Configuration.AddDatabaseUser("Books", "clerk", RightBit(RightRead) | RightBit(RightUpdate));
      Configuration.AddDatabaseUser("Books", "reader", RightBit(RightRead));
      Configuration.AddDatabaseUser("Books", "writer",
                                    RightBit(RightRead) | RightBit(RightInsert) |
                                        RightBit(RightUpdate) | RightBit(RightDelete));
    };
    Customize(options);
    StartServer(options);
    {
      // The table is made and filled by a local session of the server's engine.
      TDataSession local(*DataEngine());
      TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
      testing_support::CreateTestTable(*database, "Accounts",
                                       testing_support::AccountsDefinition());
      // Appended through a cursor, so that the primary index lists them.
      auto* cursor = new TDataCursor(*database);
      cursor->SetTableName("Accounts");
      cursor->OpenCursor();
      for (const auto& [id, name] :
           {std::pair<int32_t, std::string>{1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}}) {
        std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
        record[25] = 1;
        WriteLE<int32_t>(record.data() + 26, id);
        record[30] = 1;
        std::copy(name.begin(), name.end(), record.begin() + 31);
        cursor->AppendRecord(record, {});
      }
      delete cursor;
      testing_support::CreateTestTable(*database, "Notes",
                                       testing_support::AccountsDefinition(true));
      local.CloseDataDirectory(database, true);
    }
  }

  int32_t OpenBooks(TRawClient& Client, const std::string& Database = "Books") {
    TReply reply =
        Client.Call(REQUEST_OPENDATADIR, [&](TFrameWriter& W) { W.WriteString(Database); });
    EXPECT_EQ(reply.Status, 0) << "opening " << Database;
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  // A new statement of the client on "Books" (or another database).
  int32_t CreateStatement(TRawClient& Client, const std::string& Database = "Books") {
    const int32_t database = OpenBooks(Client, Database);
    TReply reply =
        Client.Call(REQUEST_CREATESTMT, [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); });
    EXPECT_EQ(reply.Status, 0);
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  int32_t CreateCursor(TRawClient& Client, int32_t Database) {
    TReply reply = Client.Call(REQUEST_CREATECURSOR,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(Database); });
    EXPECT_EQ(reply.Status, 0);
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  TReply OpenCursor(TRawClient& Client, int32_t Cursor, const std::string& Table = "Accounts") {
    return Client.Call(REQUEST_OPENCURSOR, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Cursor);
      W.WriteString(Table);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
  }
  // The record size of the table an OPENCURSOR reply with the table's structure opened; the
  // reply is read up to the data header.
  static int32_t RecordSizeOf(TReply& Opened) {
    Opened.Params.ReadValue<uint8_t>();
    Opened.Params.ReadValue<uint8_t>();
    const std::vector<uint8_t> header = Opened.Params.ReadBytes(512);
    return header.size() == 512 ? ReadLE<uint16_t>(header.data() + 45) : 0;
  }
  // A request of the cursor with its Position.
  TReply WithPosition(TRawClient& Client, uint16_t Code, int32_t Cursor, const TState& Position,
                      const std::function<void(TFrameWriter&)>& More = {}) {
    return Client.Call(Code, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Cursor);
      W.WriteParam(Position.Bookmark.data(), int32_t(Position.Bookmark.size()));
      W.WriteValue<uint8_t>(Position.Bof ? 1 : 0);
      W.WriteValue<uint8_t>(Position.Eof ? 1 : 0);
      if (More) More(W);
    });
  }
  // A cursor of the client on a table of Books, open, with its record size and its state at the
  // beginning.
  struct TOpenCursor {
    int32_t Database = 0;
    int32_t Handle = 0;
    int32_t RecordSize = 0;
    TState Begin;
  };
  TOpenCursor Open(TRawClient& Client, const std::string& Table = "Accounts") {
    TOpenCursor open;
    open.Database = OpenBooks(Client);
    open.Handle = CreateCursor(Client, open.Database);
    TReply opened = OpenCursor(Client, open.Handle, Table);
    EXPECT_EQ(opened.Status, 0) << "opening " << Table;
    if (opened.Status != 0) return open;
    // The structure comes with the session's first cursor on the table only.
    if (recordSizes_.count(Table) == 0) recordSizes_[Table] = RecordSizeOf(opened);
    open.RecordSize = recordSizes_[Table];
    open.Begin = MoveToBegin(Client, open.Handle);
    return open;
  }
  TState MoveToBegin(TRawClient& Client, int32_t Cursor) {
    TReply reply =
        Client.Call(REQUEST_SETTOBEGIN, [&](TFrameWriter& W) { W.WriteValue<int32_t>(Cursor); });
    if (reply.Status != 0) {
      ADD_FAILURE() << "moving to the beginning answered " << reply.Status;
      return TState{};
    }
    return ReadState(reply.Params);
  }

  std::string booksDir_;
  std::map<std::string, int32_t> recordSizes_;
};

}  // namespace tablestore::server_testing
