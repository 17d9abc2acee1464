/*
 * Drives the modal password form through its real widgets and checks both its answer and what
 * reaches the session. Each test queues a callback for the dialog, then calls
 * ShowStorePasswordForm, whose result says whether the dialog was accepted. Edits pass through the
 * model into a recording session, which the test reads once the dialog has closed.
 */
#include "platform/gui/store_password_form.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"

namespace gui {
namespace {

class TSessionList : public IPasswordSession {
 public:
  void AddPassword(const std::string& Password) override {
    // Empty text leaves no entry, while a repeated password is stored twice.
    if (!Password.empty()) Passwords.push_back(Password);
  }
  void RemovePassword(const std::string& Password) override { std::erase(Passwords, Password); }
  void RemoveAllPasswords() override { Passwords.clear(); }
  std::vector<std::string> Passwords;
};

class StorePasswordFormTest : public ::testing::Test {
 protected:
  void SetUp() override { guitest::App(); }
  TSessionList session_;
  // Must stay declared after session_, from which it is constructed.
  TStorePasswordModel model_{session_};
};

TEST_F(StorePasswordFormTest, TypingAndEnterAddsThePasswordAndAnswersOk) {
  guitest::WhenModalOpens([](QWidget* Dialog) {
    auto* form = static_cast<TStorePasswordForm*>(Dialog);
    EXPECT_FALSE(form->OKButton()->isEnabled());
    EXPECT_TRUE(form->RemoveAllButton()->isEnabled());
    QTest::keyClicks(form->Edit(), "secret");
    EXPECT_TRUE(form->AddButton()->isEnabled());
    EXPECT_TRUE(form->OKButton()->isEnabled());
    guitest::SaveGrab(*form, "store_password_form");
    EXPECT_EQ(guitest::LayoutProblems(*form), guitest::NoProblems());
    // Add is never clicked, so the stored "secret" proves that Enter both adds the pending text
    // and accepts.
    QTest::keyClick(form->Edit(), Qt::Key_Return);
  });
  EXPECT_TRUE(ShowStorePasswordForm(model_));
  EXPECT_EQ(session_.Passwords, std::vector<std::string>{"secret"});
}

TEST_F(StorePasswordFormTest, AddedPasswordsStayAfterCancel) {
  guitest::WhenModalOpens([](QWidget* Dialog) {
    auto* form = static_cast<TStorePasswordForm*>(Dialog);
    for (const char* password : {"one", "two"}) {
      QTest::keyClicks(form->Edit(), password);
      form->AddButton()->click();
      // Without this clearing, the second round would add "onetwo" instead of "two".
      EXPECT_EQ(form->Edit()->text(), "");
      EXPECT_FALSE(form->AddButton()->isEnabled());
    }
    EXPECT_TRUE(form->OKButton()->isEnabled()) << "a password was added";
    form->CancelButton()->click();
  });
  EXPECT_FALSE(ShowStorePasswordForm(model_));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(session_.Passwords, (std::vector<std::string>{"one", "two"}));
}

TEST_F(StorePasswordFormTest, RemoveAllKeepsTheDialogOpen) {
  session_.Passwords = {"old"};
  bool open = false;
  guitest::WhenModalOpens([&open](QWidget* Dialog) {
    auto* form = static_cast<TStorePasswordForm*>(Dialog);
    form->RemoveAllButton()->click();
    // Read before Cancel, which would hide the form in either case.
    open = form->isVisible();
    form->CancelButton()->click();
  });
  EXPECT_FALSE(ShowStorePasswordForm(model_));
  EXPECT_TRUE(open);
  EXPECT_TRUE(session_.Passwords.empty());
}

}  // namespace
}  // namespace gui
