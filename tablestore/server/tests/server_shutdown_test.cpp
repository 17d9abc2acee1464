// A dead session's locks and the server's shutdown: a writer refused because a client that broke
// off in the middle of a transaction still holds the table's lock is told so in the log, and a
// server whose connection threads wait for such a lock stops at once, whatever their retry count.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/rtl/datetime.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lock_waits.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

class TDeadSessionLocksTest : public TCursorRequestsTest {
 protected:
  void SetUp() override {
    TCursorRequestsTest::SetUp();
    saved_ = DataEngine()->Settings;
  }
  void TearDown() override {
    TCursorRequestsTest::TearDown();
    if (DataEngine() != nullptr) SetLockWaits(saved_);
  }

  // A table's transaction byte is taken with the write locks' retries, a transaction on every
  // table with the transaction locks'.
  static void SetLockWaits(const TEngineSettings& From) {
    TEngineSettings& settings = DataEngine()->Settings;
    settings.TableWriteLockRetryCount = From.TableWriteLockRetryCount;
    settings.TableWriteLockWaitTime = From.TableWriteLockWaitTime;
    settings.TableTransLockRetryCount = From.TableTransLockRetryCount;
    settings.TableTransLockWaitTime = From.TableTransLockWaitTime;
  }
  static void SetTransactionLockWaits(uint16_t Retries, uint16_t WaitMs) {
    TEngineSettings settings;
    settings.TableWriteLockRetryCount = Retries;
    settings.TableWriteLockWaitTime = WaitMs;
    settings.TableTransLockRetryCount = Retries;
    settings.TableTransLockWaitTime = WaitMs;
    SetLockWaits(settings);
  }
  static void StartTransaction(TRawClient& Client, int32_t Database) {
    Client.Send(REQUEST_STARTTRANS, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Database);
      W.WriteValue<int32_t>(1);
      W.WriteString("Accounts");
    });
  }
  // A writer whose connection broke in the middle of a transaction on Accounts: its session
  // lives on, dead, holding the table's transaction lock. Its handle.
  int32_t LeaveDeadTransaction() {
    auto client = LoggedInClient("writer", "pw", "brokenhost");
    StartTransaction(*client, OpenBooks(*client));
    EXPECT_EQ(client->Receive().Status, 0);
    const int32_t handle = client->Handle();
    client->Close();
    EXPECT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 0; }));
    EXPECT_EQ(Server().GetSessionCount(), 1);
    return handle;
  }

 private:
  TEngineSettings saved_;
};

// The entry names the dead session by its user, address and last activity: never by its handle,
// with which anyone who reads the log could take the session over.
TEST_F(TDeadSessionLocksTest, AWriterRefusedForADeadSessionsLockIsLogged) {
  SetNow(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0));
  const int32_t dead = LeaveDeadTransaction();
  SetTransactionLockWaits(2, 1);
  auto writer = LoggedInClient("writer", "pw", "livehost");
  StartTransaction(*writer, OpenBooks(*writer));
  EXPECT_EQ(writer->Receive().Status, STORE_TRANSLOCK);
  EXPECT_EQ(Host.CountLog("Lock refused, held by the dead session of user writer last connected "
                          "from 127.0.0.1, last active 2026-03-04 05:06:07, removed 43200 "
                          "seconds after its last activity"),
            1u);
  for (const TLogEntry& entry : Host.Log()) {
    EXPECT_EQ(entry.Message.find(std::to_string(dead)), std::string::npos) << entry.Message;
  }

  // A lock refused for a live session's sake names no dead session.
  auto holder = LoggedInClient("writer", "pw", "holderhost");
  Host.Clear();
  {
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    Server().RemoveSession(Server().FindSession(dead), nullptr);
  }
  StartTransaction(*holder, OpenBooks(*holder));
  ASSERT_EQ(holder->Receive().Status, 0);
  StartTransaction(*writer, OpenBooks(*writer));
  EXPECT_EQ(writer->Receive().Status, STORE_TRANSLOCK);
  for (const TLogEntry& entry : Host.Log()) {
    EXPECT_EQ(entry.Message.rfind("Lock refused", 0), std::string::npos) << entry.Message;
  }
}

TEST_F(TDeadSessionLocksTest, TheServerStopsWhileAWriterWaitsForADeadSessionsLock) {
  LeaveDeadTransaction();
  // Minutes of waiting, were the waits not cut short.
  SetTransactionLockWaits(60000, 5);
  auto writer = LoggedInClient("writer", "pw", "livehost");
  StartTransaction(*writer, OpenBooks(*writer));
  ASSERT_TRUE(Host.WaitFor([] { return TLockWaits::Waiting() > 0; }));
  auto stopped = std::async(std::launch::async, [this] { StopServer(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  stopped.get();
  // The waiting request failed, and its connection closed.
  EXPECT_TRUE(writer->WaitClosed());
  EXPECT_EQ(TLockWaits::Waiting(), 0);
}

}  // namespace
}  // namespace tablestore::server_testing
