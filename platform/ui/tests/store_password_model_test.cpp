/*
 * Drives TStorePasswordModel without a window and checks the buttons, the session's passwords and
 * the requests to focus the edit. The first test walks a single model through a table of steps, so
 * each row builds on the state left by the rows before it and their order matters. The second
 * covers OK pressed straight after typing.
 */
#include "platform/ui/store_password_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A session's password list that records what the dialog does to it.
class TSessionList : public IPasswordSession {
 public:
  void AddPassword(const std::string& Password) override {
    // Drops empty passwords, so the step that presses OK with an empty edit leaves the list empty
    // whether or not the model passes the text on.
    if (!Password.empty()) Passwords.push_back(Password);
  }
  void RemovePassword(const std::string& Password) override { std::erase(Passwords, Password); }
  void RemoveAllPasswords() override { Passwords.clear(); }
  std::vector<std::string> Passwords;
};

TEST(StorePasswordModelTest, ButtonsAndTheSessionFollowTheUsersSteps) {
  struct TStep {
    const char* Name;
    std::function<void(TStorePasswordModel&)> Act;
    bool AddRemove;
    // False only until the first text is typed; emptying the edit or the list later does not
    // disable OK again.
    bool Ok;
    std::vector<std::string> Passwords;
    // A running total, not a count per step: adding and removing raise it by one each, typing and
    // OK leave it alone.
    int Focus;
  };
  const TStep steps[] = {
      {"shown", [](TStorePasswordModel&) {}, false, false, {}, 0},
      {"typed", [](TStorePasswordModel& M) { M.SetEditText("one"); }, true, true, {}, 0},
      {"added", [](TStorePasswordModel& M) { M.AddButtonClick(); }, false, true, {"one"}, 1},
      {"typed again", [](TStorePasswordModel& M) { M.SetEditText("two"); }, true, true, {"one"}, 1},
      {"added again",
       [](TStorePasswordModel& M) { M.AddButtonClick(); },
       false,
       true,
       {"one", "two"},
       2},
      {"removed",
       [](TStorePasswordModel& M) {
         // Two actions in one step, checked only after both: "one" goes from the list, "two"
         // stays, and the focus total rises from 2 to 3.
         M.SetEditText("one");
         M.RemoveButtonClick();
       },
       false,
       true,
       {"two"},
       3},
      {"removed all", [](TStorePasswordModel& M) { M.RemoveAllButtonClick(); }, false, true, {}, 4},
      {"OK with an empty edit",
       [](TStorePasswordModel& M) { M.OKButtonClick(); },
       false,
       true,
       {},
       4},
  };
  TSessionList session;
  TStorePasswordModel model(session);
  int focus = 0;
  model.OnFocusEdit = [&focus] { ++focus; };
  for (const TStep& step : steps) {
    step.Act(model);
    // The step's name goes into the message because all rows fail at the same source lines.
    EXPECT_EQ(model.AddEnabled(), step.AddRemove) << step.Name;
    EXPECT_EQ(model.RemoveEnabled(), step.AddRemove) << step.Name;
    EXPECT_EQ(model.OKEnabled(), step.Ok) << step.Name;
    EXPECT_EQ(session.Passwords, step.Passwords) << step.Name;
    EXPECT_EQ(focus, step.Focus) << step.Name;
  }
}

TEST(StorePasswordModelTest, OkAddsTheTypedPassword) {
  TSessionList session;
  TStorePasswordModel model(session);
  model.SetEditText("secret");
  model.OKButtonClick();
  EXPECT_EQ(session.Passwords, std::vector<std::string>{"secret"});
}

}  // namespace
