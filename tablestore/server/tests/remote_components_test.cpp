// A remote session component against the in-process server: activation connects, logs in with
// the remote user, the OnRemoteLogin event or the login dialog, and sends the settings; the login
// question is asked only while logging in; deactivation logs out and clears the hooks.
#include <gtest/gtest.h>

#include <memory>

#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/server/tests/server_test_support.h"

namespace tablestore::server_testing {
namespace {

class TRemoteComponentsTest : public TServerTest {
 protected:
  void SetUp() override {
    SetRemoteSecondMs(20);
    components_ = std::make_unique<tablestore::testing_support::StartedComponents>();
    StartServer();
  }
  void TearDown() override {
    delete session_;
    session_ = nullptr;
    TServerTest::TearDown();
    components_.reset();
    SetRemoteSecondMs(1000);
  }

  TStoreSession& Remote(const std::string& User, const std::string& Password) {
    session_ = new TStoreSession(nullptr);
    session_->SetSessionName("Far");
    session_->SetSessionType(stRemote);
    session_->SetRemotePort(MainPort());
    session_->SetRemoteUser(User);
    session_->SetRemotePassword(Password);
    return *session_;
  }
  ScriptedUi& Ui() { return components_->ui; }

  std::unique_ptr<tablestore::testing_support::StartedComponents> components_;
  TStoreSession* session_ = nullptr;
};

TEST_F(TRemoteComponentsTest, ActivationLogsInAndSendsTheSettings) {
  TStoreSession& session = Remote("Admin", "Vornith");
  session.SetLockRetryCount(9);
  std::vector<int> traced;
  session.SetRemoteTrace(true);
  session.OnRemoteTrace = [&](TObject*, const TRemoteTraceRecord& Record) {
    traced.push_back(Record.Kind);
  };
  session.Open();
  ASSERT_TRUE(session.Active());
  TDataSession& engineSession = *session.EngineSession();
  EXPECT_TRUE(engineSession.LoggedIn());
  EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("login Admin") == 1; }));
  // The login question is gone once logged in; the other hooks point at the component.
  EXPECT_TRUE(Ui().Calls.empty());
  // Login and the settings went out after the hooks were set.
  EXPECT_EQ(traced, (std::vector<int>{3, 4, 3, 4}));
  session.Close();
  EXPECT_FALSE(session.Active());
  EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("logout") == 1; }));
}

TEST_F(TRemoteComponentsTest, TheLoginComesFromTheEventOrTheDialog) {
  {
    TStoreSession& session = Remote("Admin", "");
    int asked = 0;
    session.OnRemoteLogin = [&](TObject*, std::string& User, std::string& Password,
                                bool& Continue) {
      ++asked;
      EXPECT_TRUE(Continue);
      EXPECT_EQ(User, "Admin");
      Password = "Vornith";
    };
    session.Open();
    EXPECT_TRUE(session.Active());
    EXPECT_EQ(asked, 1);
    session.Close();
    delete session_;
    session_ = nullptr;
  }
  {
    TStoreSession& session = Remote("", "");
    Ui().AnswerLogin("Admin", "Vornith");
    session.Open();
    EXPECT_TRUE(session.Active());
    ASSERT_EQ(Ui().CallsOf("LoginDialog").size(), 1u);
    session.Close();
    delete session_;
    session_ = nullptr;
  }
  {
    // Cancelled: a silent abort, the session stays inactive.
    TStoreSession& session = Remote("", "");
    Ui().AnswerCancel();
    EXPECT_THROW(session.Open(), EAbort);
    EXPECT_FALSE(session.Active());
  }
}

}  // namespace
}  // namespace tablestore::server_testing
