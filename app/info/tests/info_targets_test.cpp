// Lines read as working data: tokens, the number to dial, web and file targets with the word
// for the clipboard, the text and ages of entries, and the phone book.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "app/info/info_registration.h"
#include "app/info/tests/info_test_support.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/devices/testing/recording_telephony.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"

namespace infotest {
namespace {

// The information module beside the program's phone modules, whose database folder it opens
// and whose dial codes compose its numbers: outside line "9", long distance "1", international
// "011", local area "613", access code "*67", and the country "UK" dialed as "44".
class InfoTargetsTest : public InfoTest {
 public:
  void SetUp() override {
    InfoTest::SetUp();
    telephony_ = std::make_unique<app::TDataModulePhone>(line_, timers_);
    phone_ = std::make_unique<app::TPhoneModule>(*telephony_);
    app::TStoreTable& codes = *phone_->StorePhoneCodes;
    if (!codes.Active()) codes.Open();
    codes.First();
    codes.Edit();
    for (const auto& [field, value] : {std::pair{"Outside", "9"},
                                       {"LongDistance", "1"},
                                       {"International", "011"},
                                       {"LocalAreaCode", "613"},
                                       {"AreaDigit", "3"},
                                       {"Access", "*67"}}) {
      codes.FieldByName(field)->SetAsString(value);
    }
    codes.Post();
    phone_->LoadDialCodes();
    app::TStoreTable& country = *phone_->StoreCountry;
    if (!country.Active()) country.Open();
    country.Append();
    country.FieldByName("CountryCode")->SetAsString("UK");
    country.FieldByName("CountryName")->SetAsString("United Kingdom");
    country.FieldByName("DialingCode")->SetAsString("44");
    country.Post();
    links_ = app::InfoLinksFor(*phone_, *telephony_);
    links_.ShowStatus = [this](const std::string& Message) { statuses_.push_back(Message); };
    folder_ = phone_->DatabaseDirectory();
  }
  void TearDown() override {
    module_.reset();
    phone_.reset();
    telephony_.reset();
    InfoTest::TearDown();
  }
  // Positions Info on a line of an entry.
  void On(const std::string& K1, const std::string& K2, const std::string& K3, int Line) {
    ASSERT_TRUE(M().Info().FindKey({Variant(K1), Variant(K2), Variant(K3), Variant(Line)}))
        << K3 << " " << Line;
  }
  std::string Joined() {
    std::string text;
    for (int32_t i = 0; i < general::PrintList->Count(); ++i)
      text += general::PrintList->Strings(i);
    return text;
  }
  Strings statements_;
  testing_support::TManualTimerSource timers_;
  testing_support::TRecordingTelephony line_;
  std::unique_ptr<app::TDataModulePhone> telephony_;
  std::unique_ptr<app::TPhoneModule> phone_;
};

TEST_F(InfoTargetsTest, Tokens) {
  struct Case {
    std::string Line;
    int N;
    bool Found;
    std::string Token;
  };
  Open();
  int entry = 0;
  for (const Case& c :
       {Case{"(555) 123-4567, home", 1, true, "(555)"},
        Case{"(555) 123-4567, home", 2, true, "123-4567"},
        Case{"(555) 123-4567, home", 3, true, "home"}, Case{"555-1234,", 1, true, "555-1234"},
        Case{"12.34.56", 1, true, "12"}, Case{"one", 2, false, ""},
        // A separator right after a separator ends an empty token.
        Case{"a ~b", 2, false, ""}, Case{"a ~b", 3, true, "b"}}) {
    const std::string key3 = "T" + std::to_string(++entry);
    Add({"Tokens", "Cases", key3, c.Line, EncodeDate(2024, 1, 1)});
    On("Tokens", "Cases", key3, 1);
    EXPECT_EQ(M().LineToken(c.N), c.Found) << c.Line << " " << c.N;
    EXPECT_EQ(general::WorkText, c.Token) << c.Line << " " << c.N;
  }
}

TEST_F(InfoTargetsTest, NumbersToDial) {
  Seed({{"People", "London", "Bea", "0207946000, office"},
        {"People", "Home", "Cal", "0123 45"},
        {"People", "Home", "Dan", "613-555-1234"},
        {"People", "Home", "Eve", ""}});
  AddPath("People", "London", "Bea2", "People", "London", "Bea");
  S().K1 = "People";
  S().K2 = "London";
  M().CountryCode() = "UK";
  M().SetCountryCode();
  M().CountryCode().clear();
  struct Case {
    std::string K2, K3;
    bool Access, Found;
    std::string Number;
  };
  for (const Case& c : {// A country code drops the trunk "0" and puts its prefix after the
                        // outside line.
                        Case{"London", "Bea", false, true, "9011-44-207946000"},
                        // Without one the "0" stays and the long-distance code goes in front.
                        Case{"Home", "Cal", false, true, "91-0123"},
                        // A local number loses its area code and gets no prefix.
                        Case{"Home", "Dan", false, true, "9555-1234"},
                        Case{"Home", "Dan", true, true, "*67-9555-1234"},
                        // No line 1: nothing to dial.
                        Case{"Home", "Eve", false, false, ""}}) {
    telephony_->AccessOption = c.Access;
    On("People", c.K2, c.K3, 0);
    general::WorkText.clear();
    EXPECT_EQ(M().NumberFromLine(1), c.Found) << c.K3;
    EXPECT_EQ(general::WorkText, c.Number) << c.K3;
    if (c.Found) {
      EXPECT_EQ(Current(), "People/" + c.K2 + "/" + c.K3 + "/0");
    }
  }
}

TEST_F(InfoTargetsTest, WebAndFileTargets) {
  const std::string url76 = "http://example.com/" + std::string(57, 'a');
  Seed({{"Web", "Sites", "A", "Shop ~http://example.com/page. user1"},
        {"Web", "Sites", "B", url76 + "rest/path more words"},
        {"Web", "Sites", "Bare", ""},
        {"Web", "Sites", "C", "http://example.com/short"},
        {"Web", "Sites", "D", ""}});
  struct Case {
    std::string K3;
    int Line;
    bool UrlMode, Found;
    std::string Target, Clipboard;
  };
  for (const Case& c :
       {Case{"A", 1, true, true, "http://example.com/page", "user1"},
        // From the header the first line is taken.
        Case{"A", 0, true, true, "http://example.com/page", "user1"},
        Case{"A", 1, false, true, "Shop ~http://example.com/page. user1", "(kept)"},
        // A target that fills its line goes on in the next one.
        Case{"B", 1, true, true, url76 + "rest/path", "more"},
        // Alone on a short line: taken exactly, the clipboard emptied.
        Case{"C", 1, true, true, "http://example.com/short", ""},
        // An entry with only its header: nothing found, neither in the
        // next entry nor at the end of the table.
        Case{"Bare", 0, true, false, "", "(kept)"}, Case{"Bare", 0, false, false, "", "(kept)"},
        Case{"D", 0, true, false, "", "(kept)"}}) {
    components_.ui.Clipboard = "(kept)";
    statuses_.clear();
    On("Web", "Sites", c.K3, c.Line);
    EXPECT_EQ(M().LineTarget(c.UrlMode), c.Found) << c.K3 << c.Line;
    EXPECT_EQ(general::WorkText, c.Target) << c.K3 << c.Line;
    EXPECT_EQ(components_.ui.Clipboard, c.Clipboard) << c.K3 << c.Line;
    EXPECT_EQ(statuses_, Strings{c.Found ? c.Target : "Empty String!"});
    EXPECT_EQ(Current(), "Web/Sites/" + c.K3 + "/" + std::to_string(c.Line));
  }
}

TEST_F(InfoTargetsTest, EntryTextInEachScope) {
  Seed({{"Books", "Novel", "Emma", std::string(70, 'a') + " second line"},
        {"Books", "Novel", "Zola", "z"},
        {"Books", "Poetry", "Keats", "k"},
        {"People", "Friends", "Ann", "n"}});
  struct Case {
    bool L2, L3;
    std::string Text;
  };
  const std::string emma = "Emma\r\n" + std::string(70, 'a') + "\r\nsecond line\r\n";
  for (const Case& c : {Case{true, true, emma}, Case{true, false, emma + "Zola\r\nz\r\n"},
                        Case{false, false, emma + "Zola\r\nz\r\nKeats\r\nk\r\n"}}) {
    On("Books", "Novel", "Emma", 1);
    S().L2 = c.L2;
    S().L3 = c.L3;
    M().CopyEntryText();
    EXPECT_EQ(Joined(), c.Text);
    EXPECT_EQ(Current(), "Books/Novel/Emma/0");
    EXPECT_EQ(S().K1 + S().K2 + S().K3, "BooksNovelEmma");
  }
}

TEST_F(InfoTargetsTest, AgesOfTheGroup) {
  Seed({{"People", "Family", "Ann", "x", EncodeDate(2020, 1, 10)},
        {"People", "Family", "Bob", "y", EncodeDate(2024, 3, 1)},
        {"People", "Family", "Cy", "", EncodeDate(1990, 6, 15)},
        {"People", "Friends", "Dee", "", EncodeDate(2000, 1, 1)}});
  TScopedClock clock(EncodeDate(2024, 6, 15) + 0.5);
  On("People", "Family", "Bob", 0);
  M().ListAges();
  EXPECT_EQ(components_.ui.Clipboard, "Ann 4 y 5 m\r\nBob  3 m\r\nCy 34 y 0 m\r\n");
  EXPECT_EQ(general::PrintList->Count(), 0);
  EXPECT_EQ(Current(), "People/Family/Bob/0");
}

TEST_F(InfoTargetsTest, ThePhoneBook) {
  Seed({{"People", "Friends", "Ann", "555-1234, home"},
        {"People", "Friends", "Bob", "555 9876 cell"},
        {"People", "Work", "Cy", "555-0000"}});
  AddPath("People", "Friends", "Cyrus", "People", "Work", "Cy");
  M().StoreQuery1().BeforeExecute = [this](TObject*) {
    statements_.push_back(TrimRight(M().StoreQuery1().StatementText()));
  };
  On("People", "Friends", "Ann", 0);
  M().AddToPhoneBook(true);
  EXPECT_EQ(statements_,
            Strings{"select i.Key3,i.Text_  from Info i, Ukey3 u where i.LineNo = 1 and i.Key1 = "
                    "u.Cross1 and i.Key2 = u.Cross2  and i.Key3 = u.Cross3 and u.Key1 = 'People' "
                    "and u.Key2 = 'Friends' and u.Key3 = 'Ann'"});
  EXPECT_EQ(PhoneRows(), Strings{"Ann|555-1234"});

  // The group, cross keys included; a Key3 already in the book is skipped.
  S().L3 = false;
  M().AddToPhoneBook(false);
  EXPECT_EQ(PhoneRows(), (Strings{"Ann|555-1234", "Bob|555 9876 cell", "Cy|555-0000"}));
  EXPECT_EQ(Current(), "People/Friends/Ann/0");

  std::ifstream file(components_.dir.path() / "phone_book.txt", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "People| Friends| Ann\r\nPeople| Friends\r\n");
}

}  // namespace
}  // namespace infotest
