// Numbers of accounts and payees prepared for dialing through the phone modules, and a
// country's currency added from the phone modules' current country.
#include <gtest/gtest.h>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "platform/data/field.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// Phone modules that record what the finance module asks of them.
class TDialingPhone : public TFolderPhoneModules {
 public:
  using TFolderPhoneModules::TFolderPhoneModules;
  // The number arrives through the global general::WorkText, not as an argument, so the recorded
  // line shows what that variable held at the moment of the call.
  bool ComposeForDial(bool LongDistanceAllowed) override {
    Calls.push_back("dial " + general::WorkText + (LongDistanceAllowed ? " long" : ""));
    return true;
  }
  // Rewrites the number in place, so 123 comes back as 9-1-123, which the account cases then
  // expect in WorkText. It returns false, yet those cases expect DialAccount to return true.
  bool ComposePrefix(std::string& Number, bool LongDistanceAllowed) override {
    Calls.push_back("prefix " + Number + (LongDistanceAllowed ? " long" : ""));
    Number = "9-1-" + Number;
    return false;
  }
  void CountryPrefix(std::string& Prefix) override {
    Calls.push_back("country prefix");
    Prefix = "011-972";
  }
  void HangUp() override { Calls.push_back("hang up"); }
  void SetCountryCode(const std::string& Code) override { Calls.push_back("code " + Code); }
  void SetCountryName(const std::string& Name) override { Calls.push_back("name " + Name); }
  Strings Calls;
};

class DialingTest : public CheckModuleTest {
 protected:
  // The base constructor has already made plain phone modules; they are replaced here, before a
  // test calls Open, because the module is built on whatever phone_ then points to. The raw
  // pointer is taken before ownership moves into phone_.
  DialingTest() {
    auto phone = std::make_unique<TDialingPhone>(Folder());
    dialing_ = phone.get();
    phone_ = std::move(phone);
  }
  // Cuts each text at the version tail the dialogs carry. A text without that tail is kept whole,
  // since find then gives npos and substr runs to the end.
  Strings Shown() const {
    Strings texts;
    for (const UiCall& call : ui_.Calls) {
      if (call.Kind != "MessageDlg" && call.Kind != "ShowMessage") continue;
      texts.push_back(call.Text.substr(0, call.Text.find("\rVersion: ")));
    }
    return texts;
  }
  TDialingPhone* dialing_ = nullptr;
};

TEST_F(DialingTest, AnAccountsNumber) {
  finance::TCheckModule& module = Open();
  struct Case {
    const char* Phone;
    const char* Rewards;
    const char* Country;
    bool UseRewards;
    bool Dialed;
    const char* WorkText;
    Strings Calls;
  };
  // A number is dialed here when it starts with 0, and the 0 is dropped: 0123 goes to
  // ComposePrefix as 123. Without it, 123 stays in WorkText and the phone modules are not called.
  // The last case has no rewards number and must not fall back to PhoneNumber, so WorkText ends
  // empty.
  const Case cases[] = {
      {"0123", "", "", false, true, "9-1-123", {"prefix 123 long", "hang up"}},
      {"123", "", "", false, false, "123", {}},
      {"5551234",
       "08005550",
       "IL",
       true,
       true,
       "9-1-8005550",
       {"prefix 8005550 long", "code IL", "country prefix", "hang up"}},
      {"5551234", "", "", true, false, "", {}},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Phone);
    // The bank name is numbered per case because all rows share account 001 and the table is keyed
    // on bank and account.
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Bank" + std::to_string(++row)},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"PhoneNumber", c.Phone},
                                  {"RewardsPhone", c.Rewards},
                                  {"CountryCode", c.Country},
                                  {"AccNo", "A-77"},
                                  {"Comment", "pin 42"},
                                  {"Pound", "True"}});
    dialing_->Calls.clear();
    // Cases two and four follow a dialed one, so without this they would still hold its A-77.
    module.Trans.AccNo.clear();
    EXPECT_EQ(module.DialAccount(c.UseRewards), c.Dialed);
    EXPECT_EQ(general::WorkText, c.WorkText);
    EXPECT_EQ(dialing_->Calls, c.Calls);
    // The touch tones that follow a dialed account.
    EXPECT_EQ(module.Trans.AccNo, c.Dialed ? "A-77" : "");
    if (c.Dialed) {
      EXPECT_EQ(module.Trans.AccountComment, "pin 42");
      EXPECT_TRUE(module.Trans.Pound);
    }
  }
}

TEST_F(DialingTest, APayeesNumber) {
  finance::TCheckModule& module = Open();
  AppendRow(
      *module.StorePaidTo,
      {{"PaidToFm", "Plumber"}, {"Budget", "house"}, {"Activ", "Y"}, {"PhoneNumber", "5550000"}});
  // A payee goes through ComposeForDial, with the number left in WorkText, and not through
  // ComposePrefix as an account does.
  EXPECT_TRUE(module.DialPayee());
  EXPECT_EQ(dialing_->Calls, Strings{"dial 5550000 long"});
}

TEST_F(DialingTest, ACountrysCurrency) {
  app::TlumMemTable countries(nullptr);
  countries.FieldDefs().Add("CountryCode", ftString, 2);
  countries.FieldDefs().Add("CountryName", ftString, 60);
  countries.FieldDefs().Add("DialingCode", ftString, 10);
  countries.Open();
  AppendRow(countries, {{"CountryCode", "IL"}, {"CountryName", "Israel"}, {"DialingCode", "972"}});
  // Set before Open and cleared only after Close, because countries is local to the test body and
  // dies before the fixture does.
  dialing_->Countries = &countries;
  finance::TCheckModule& module = Open();

  ui_.AnswerCancel();
  EXPECT_FALSE(module.AddCountryCurrency());
  ASSERT_EQ(ui_.CallsOf("InputLine").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("InputLine").back().Caption, "Add country Israel");
  EXPECT_EQ(ui_.CallsOf("InputLine").back().Text, "Give unique currency character");
  // Name and code are passed on before the question, so they are recorded even though it was
  // cancelled.
  EXPECT_EQ(dialing_->Calls, (Strings{"name Israel", "code IL"}));
  // The box takes the one character the currency's letter holds: typing "Shekel" stops at "S"
  // in the box, never cut to it unseen.
  EXPECT_EQ(ui_.CallsOf("InputLine").back().Code, 1);

  ui_.AnswerText("Shekel");
  EXPECT_TRUE(module.AddCountryCurrency());
  EXPECT_EQ(host_.CallsStarting("status Israel"), Strings{"status Israel added"});
  module.StoreCurency->SetIndexName("");
  ASSERT_TRUE(module.StoreCurency->FindKey({Variant("S")}));
  EXPECT_EQ(module.StoreCurency->FieldByName("CountryCode")->AsString(), "IL");
  EXPECT_EQ(module.StoreCurency->FieldByName("CountryName")->AsString(), "Israel");
  EXPECT_EQ(module.StoreCurency->FieldByName("DialingCode")->AsString(), "972");

  struct Case {
    const char* Answer;
    const char* Message;
  };
  // S is taken and so is Israel; the message names the letter, so the letter is checked first. T
  // is free, and only then does the country stand in the way.
  const Case refused[] = {
      {"S", "S is already present in the currency table"},
      {"$", "$ is already present in the currency table"},
      {"T", "Israel is already present in the currency table"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Answer);
    ui_.Calls.clear();
    ui_.AnswerText(c.Answer);
    EXPECT_FALSE(module.AddCountryCurrency());
    EXPECT_EQ(Shown(), Strings{c.Message});
  }
  module.StoreCurency->SetIndexName("");
  // T is absent: a refused answer adds no row.
  EXPECT_EQ(Column(*module.StoreCurency, "Currency"), (Strings{"$", "S"}));
  Close();
  dialing_->Countries = nullptr;
}

}  // namespace
}  // namespace financetest
