// Key lists, keyword search, choosing a list entry, cross keys and the old-key memory, over
// stored tables: each statement's text and what it lists.
#include <string>

#include "app/info/tests/info_test_support.h"
#include "general/general_state.h"
#include "general/settings_file.h"

namespace infotest {
namespace {

// "Jane" under Authors/Women is a cross key to Books/Novel/Emma with a Key3 of its own;
// Favourites/Top/Emma leads there too.
class InfoListsTest : public InfoTest {
 protected:
  // The base SetUp has to run before Seed and AddPath. Every seeded entry also gets a Ukey3 row
  // that leads to itself, so Ukey3 starts with six rows: four of these and the two cross paths
  // added here.
  void SetUp() override {
    InfoTest::SetUp();
    Seed({{"Books", "Novel", "Emma", "Austen wrote it", EncodeDate(2024, 1, 10), true, true},
          {"Books", "Novel", "Zola", "a smith of words", EncodeDate(2024, 3, 5)},
          {"Books", "Poetry", "Keats", "odes", EncodeDate(2023, 5, 1)},
          {"People", "Friends", "Ann", "(555) 123-4567, home", EncodeDate(2022, 6, 1)}});
    // The first three names are the path, the next three the entry it leads to, and the last is
    // the path's country code. In Ukey3 the path is held in Key1 to Key3 and the target in Cross1
    // to Cross3.
    AddPath("Authors", "Women", "Jane", "Books", "Novel", "Emma", "UK");
    AddPath("Favourites", "Top", "Emma", "Books", "Novel", "Emma");
  }

  // Text() ends each line with a line break, which is why the expected statements close with \r\n.
  std::string Sql() { return M().StoreQuery1().SQL().Text(); }
  std::string Path() { return S().K1 + "/" + S().K2 + "/" + S().K3; }
  // List rows hold keys in fixed columns of 20 characters. resize also cuts a longer text, so keys
  // in these tests must stay within 20.
  static std::string Padded(std::string Text) {
    Text.resize(20, ' ');
    return Text;
  }
  // Slot 0 is the " BLANK" row, so the first real key has index 1, the same numbering that
  // ChooseListItem takes.
  Strings List(std::initializer_list<const char*> Keys) {
    Strings list{" BLANK"};
    for (const char* key : Keys) list.push_back(Padded(key));
    return list;
  }
  // Appends to what Texts already holds and takes in every MessageDlg call, confirmations as well
  // as errors.
  void Errors(Strings& Texts) {
    for (const UiCall& call : components_.ui.CallsOf("MessageDlg")) Texts.push_back(call.Text);
  }
};

TEST_F(InfoListsTest, EachLevelListsTheKeysOfEntriesAndCrossKeys) {
  ASSERT_TRUE(M().ListKeyLevel());
  // The union takes keys from both sides of Ukey3, paths and targets, and drops duplicates.
  // Authors and Favourites exist only as paths, yet they are listed beside the real entries.
  EXPECT_EQ(Sql(),
            "select distinct Cross1 from Ukey3 union select distinct Key1 from Ukey3 order by "
            "Cross1\r\n");
  EXPECT_EQ(S().KeyList, List({"Authors", "Books", "Favourites", "People"}));
  // Index 2 is Books, because " BLANK" is 0 and Authors is 1.
  M().ChooseListItem(2);
  EXPECT_EQ(S().K1, "Books");
  EXPECT_EQ(S().ListLevel, 1);

  // ListKeyLevel lists the level after ListLevel and moves ListLevel on, so this call, starting
  // from 1, lists the second keys under Books.
  ASSERT_TRUE(M().ListKeyLevel());
  EXPECT_EQ(Sql(),
            "select distinct Cross2 from Ukey3 where Cross1 = 'Books' union select distinct Key2 "
            "from Ukey3 where Key1 = 'Books' order by Cross2\r\n");
  EXPECT_EQ(S().KeyList, List({"Novel", "Poetry"}));
  M().ChooseListItem(1);

  ASSERT_TRUE(M().ListKeyLevel());
  EXPECT_EQ(Sql(),
            "select distinct Cross3 from Ukey3 where Cross1 = 'Books' and Cross2 = 'Novel'  union "
            "select distinct Key3 from Ukey3 where Key1 = 'Books' and Key2 = 'Novel'  order by "
            "Cross3\r\n");
  EXPECT_EQ(S().KeyList, List({"Emma", "Zola"}));
  M().ChooseListItem(2);
  EXPECT_EQ(Path(), "Books/Novel/Zola");
  // Each choice kept the level's previous key (the path the module opened on) as the old key
  // of that level.
  EXPECT_EQ(general::AppIni->ReadString("Info_section", "keya1", "?"), "People");
  // The "?" default would show up here if the choice at this level had written nothing.
  EXPECT_EQ(general::AppIni->ReadString("Info_section", "keya2", "?"), "Friends");
  EXPECT_EQ(general::AppIni->ReadString("Info_section", "keya3", "?"), "Ann");
  M().LocateCrossTarget();
  EXPECT_EQ(Current(), "Books/Novel/Zola/0");
  // There is no fourth key level.
  EXPECT_FALSE(M().ListKeyLevel());
  // The refused call leaves ListLevel at 3 instead of moving it on.
  EXPECT_EQ(S().ListLevel, 3);

  // Every entry a path leads to, once.
  ASSERT_TRUE(M().ListCrossKeys());
  // distinct works on the whole target triple. Three of the six rows lead to Books/Novel/Emma, so
  // the list shrinks to four entries.
  EXPECT_EQ(Sql(),
            "select distinct Cross3,Cross1,Cross2 from Ukey3 order by Cross3,Cross1,Cross2\r\n");
  // Key3 comes first in the row, in the column order of the select, so the list sorts by the
  // entry's last key.
  auto row = [](const char* K3, const char* K1, const char* K2) {
    return Padded(K3) + " " + Padded(K1) + " " + Padded(K2);
  };
  EXPECT_EQ(S().KeyList,
            (Strings{" BLANK", row("Ann", "People", "Friends"), row("Emma", "Books", "Novel"),
                     row("Keats", "Books", "Poetry"), row("Zola", "Books", "Novel")}));
  // Three columns of 20 characters and two separating spaces give 62.
  EXPECT_EQ(S().KeyList[1].size(), 62u);
  EXPECT_EQ(S().ListLevel, 4);
}

TEST_F(InfoListsTest, TheFilteredLevelThreeListsOnlyWhatTheFilterShows) {
  S().ReadOnly = true;
  S().DateFilter = EncodeDate(2024, 1, 1);
  M().SetInfoFilter();
  // Setting two keys and ListLevel 2 by hand stands for two choices already made, so the next list
  // is level three.
  S().K1 = "Books";
  S().K2 = "Novel";
  S().ListLevel = 2;
  ASSERT_TRUE(M().ListKeyLevel());
  EXPECT_EQ(Sql(),
            "select distinct Cross3 from Ukey3 where Cross1 = 'Books' and Cross2 = 'Novel'  and "
            "IRead = True and Dates >= '2024-01-01' union select distinct Key3 from Ukey3 where "
            "Key1 = 'Books' and Key2 = 'Novel'  and IRead = True and Dates >= '2024-01-01' order "
            "by Cross3\r\n");
  // Zola's date, 2024-03-05, passes the date limit, but it was seeded without the flags that Emma
  // has, so IRead = True drops it.
  EXPECT_EQ(S().KeyList, List({"Emma"}));

  // Under Date Find the filter narrows both halves of the union.
  S().DateFind = true;
  // The list above moved ListLevel to 3, from where a further key list is refused, so it is set
  // back first.
  S().ListLevel = 2;
  ASSERT_TRUE(M().ListKeyLevel());
  EXPECT_EQ(Sql(),
            "select distinct Key3, dates from Ukey3 where Key1 = 'Books' and Key2 = 'Novel'  and "
            "IRead = True and Dates >= '2024-01-01' union select distinct Cross3, dates from Ukey3 "
            "where Cross1 = 'Books' and Cross2 = 'Novel'  and IRead = True and Dates >= "
            "'2024-01-01' order by Dates desc\r\n");
  EXPECT_EQ(S().KeyList, List({"Emma"}));
}

TEST_F(InfoListsTest, ACrossKeyWithAKey3OfItsOwnLeadsToItsEntry) {
  for (bool dateFind : {false, true}) {
    S().DateFind = dateFind;
    S().K1 = "Authors";
    S().K2 = "Women";
    S().ListLevel = 2;
    // Cleared on each pass, so that the UK checked below must come from this pass and not from the
    // one before.
    M().CountryCode().clear();
    ASSERT_TRUE(M().ListKeyLevel());
    EXPECT_EQ(S().KeyList, List({"Jane"})) << dateFind;
    M().ChooseListItem(1);
    M().LocateCrossTarget();
    EXPECT_EQ(Current(), "Books/Novel/Emma/0") << dateFind;
    // The keys keep the path that was chosen while the current record is the entry it leads to, so
    // Path() and Current() differ here.
    EXPECT_EQ(Path(), "Authors/Women/Jane");
    EXPECT_EQ(M().CountryCode(), "UK");
    FirstRecord(M().Info());
  }
}

TEST_F(InfoListsTest, DateFindListsTheNewestFirst) {
  S().DateFind = true;
  S().K1 = "Books";
  S().K2 = "Novel";
  S().ListLevel = 2;
  ASSERT_TRUE(M().ListKeyLevel());
  // With dates in the select, distinct compares pairs of key and date, so one key can appear once
  // per date. The test therefore asks for at least three rows and checks only the first: Zola of
  // 2024-03-05 is newer than Emma of 2024-01-10.
  EXPECT_EQ(Sql(),
            "select distinct Key3, dates from Ukey3 where Key1 = 'Books' and Key2 = 'Novel'  union "
            "select distinct Cross3, dates from Ukey3 where Cross1 = 'Books' and Cross2 = 'Novel' "
            " order by Dates desc\r\n");
  ASSERT_GE(S().KeyList.size(), 3u);
  EXPECT_EQ(S().KeyList[1], Padded("Zola"));
}

TEST_F(InfoListsTest, ChoosingAnEntry) {
  struct Case {
    int Level, N;
    std::string Path;
    bool L1, L2, L3;
  };
  // Choosing index 0 still takes the first real key, as Authors in the first case, but leaves that
  // level's flag false. At level 4 one row fills all three keys: Ann is 1, Emma 2 and Keats 3.
  for (const Case& c :
       {Case{1, 0, "Authors//", false, true, true}, Case{1, 1, "Authors//", true, true, true},
        Case{1, 4, "People//", true, true, true}, Case{2, 0, "Books/Novel/", true, false, true},
        Case{3, 0, "Books/Novel/Emma", true, true, false},
        Case{4, 3, "Books/Poetry/Keats", true, true, true}}) {
    // Without the reset, keys from the previous pass would remain in Path(), which must show empty
    // lower levels such as "Authors//".
    M().ResetKeys();
    // One below the wanted level, since ListKeyLevel advances by one. ListCrossKeys sets level 4
    // itself.
    S().ListLevel = c.Level - 1;
    if (c.Level >= 2) S().K1 = "Books";
    if (c.Level >= 3) S().K2 = "Novel";
    ASSERT_TRUE(c.Level == 4 ? M().ListCrossKeys() : M().ListKeyLevel());
    // Another statement and the query's closing do not change what the list's rows were.
    M().StoreQuery1().Close();
    // No row has this Key1, so the update replaces the query's statement without altering the data
    // of later passes.
    exec_query(M().StoreQuery1(), "update Ukey3 set IOwn = False where Key1 = 'Nothing'");
    M().ChooseListItem(c.N);
    EXPECT_EQ(Path(), c.Path) << c.Level << " " << c.N;
    EXPECT_EQ(S().L1, c.L1);
    EXPECT_EQ(S().L2, c.L2);
    EXPECT_EQ(S().L3, c.L3);
  }
  // An index past the list changes nothing.
  M().ChooseListItem(99);
  EXPECT_EQ(Path(), "Books/Poetry/Keats");
}

TEST_F(InfoListsTest, KeywordSearches) {
  app::TlumMemTable& keys = M().lumTempKeys();
  auto words = [&](const char* Any, const char* Key1, const char* Text) {
    // The search reads its words from this table. Emptying it first keeps the words of an earlier
    // search out, and a field left empty adds no condition.
    EmptyMemTable(keys);
    keys.Append();
    keys.FieldByName("AnyKey")->SetAsString(Any);
    keys.FieldByName("Key1")->SetAsString(Key1);
    keys.FieldByName("Text_")->SetAsString(Text);
    keys.Post();
  };
  S().KeywordOr = true;
  words("smith", "", "");
  ASSERT_TRUE(M().KeywordSearch());
  // A word in AnyKey is tried in five columns. The search reads info and not Ukey3, so Zola is
  // found through its text and cross paths are not listed.
  EXPECT_EQ(Sql(),
            "select distinct Key3, Key1, Key2 from info where TEXTSEARCH('smith' in Key1)  or "
            "TEXTSEARCH('smith' in Key2)  or TEXTSEARCH('smith' in Key3)  or TEXTSEARCH('smith' in "
            "Text_)  or TEXTSEARCH('smith' in Memo) order by key3, key1, key2\r\n");
  EXPECT_EQ(S().KeyList,
            (Strings{" BLANK", Padded("Zola") + " " + Padded("Books") + " " + Padded("Novel")}));
  EXPECT_EQ(S().ListLevel, 4);

  S().KeywordOr = false;
  words("", "Books", "austen");
  ASSERT_TRUE(M().KeywordSearch());
  // Words given for single columns are joined with "and" here. The lower-case austen still finds
  // "Austen wrote it".
  EXPECT_EQ(Sql(),
            "select distinct Key3, Key1, Key2 from info where TEXTSEARCH('Books' in Key1) and "
            "TEXTSEARCH('austen' in Text_) order by key3, key1, key2\r\n");
  M().ChooseListItem(1);
  EXPECT_EQ(Path(), "Books/Novel/Emma");

  // A quote is doubled; nothing found keeps the list and says so.
  S().KeywordOr = true;
  words("o'brien", "", "");
  EXPECT_FALSE(M().KeywordSearch());
  Strings errors;
  Errors(errors);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("Key not found! select distinct Key3, Key1, Key2 from info where "
                               "TEXTSEARCH('o''brien' in Key1)"),
            std::string::npos);

  // No word at all: no statement runs.
  words("", "", "");
  // The statement of the previous search is still in the query, so it is cleared first; otherwise
  // the empty text below would prove nothing.
  M().StoreQuery1().SQL().Clear();
  EXPECT_FALSE(M().KeywordSearch());
  EXPECT_EQ(Sql(), "");
}

TEST_F(InfoListsTest, AListWithoutRowsSaysKeyNotFound) {
  S().K1 = "No'where";
  S().ListLevel = 1;
  EXPECT_FALSE(M().ListKeyLevel());
  Strings errors;
  Errors(errors);
  ASSERT_EQ(errors.size(), 1u);
  // The message carries the statement with its line break, so only the part before the first \r is
  // compared. The quote in the key is doubled in both halves of the union.
  EXPECT_EQ(errors[0].substr(0, errors[0].find('\r')),
            "Key not found! select distinct Cross2 from Ukey3 where Cross1 = 'No''where' union "
            "select distinct Key2 from Ukey3 where Key1 = 'No''where' order by Cross2");
  EXPECT_EQ(S().KeyList, Strings{" BLANK"});
}

TEST_F(InfoListsTest, OldKeys) {
  // An empty old key goes to the first record.
  ASSERT_TRUE(M().Info().FindKey({Variant("People")}));
  // GoToOldKey(false) reads the keya names, and GoToOldKey(true) further down reads the sel_olda
  // names.
  general::AppIni->WriteString("Info_section", "keya1", "");
  general::AppIni->WriteString("Info_section", "keya2", "");
  general::AppIni->WriteString("Info_section", "keya3", "");
  M().GoToOldKey(false);
  EXPECT_EQ(Current(), "Books/Novel/Emma/0");
  // The place left becomes the old key.
  EXPECT_EQ(S().O1 + "/" + S().O2 + "/" + S().O3, "People/Friends/Ann");
  general::AppIni->WriteString("Info_section", "sel_olda1", "Favourites");
  general::AppIni->WriteString("Info_section", "sel_olda2", "Top");
  general::AppIni->WriteString("Info_section", "sel_olda3", "Emma");
  // The previous jump ended on Emma, the same entry expected next, so the record is moved away
  // first to make the check below meaningful.
  ASSERT_TRUE(M().Info().FindKey({Variant("People")}));
  M().GoToOldKey(true);
  EXPECT_EQ(Current(), "Books/Novel/Emma/0");
  EXPECT_EQ(Path(), "Favourites/Top/Emma");
}

TEST_F(InfoListsTest, CrossKeysAreAddedUpdatedAndDeleted) {
  // The current Info record is the target of a new cross key, so Authors/Men/Emile will lead to
  // Zola.
  ASSERT_TRUE(M().Info().FindKey({Variant("Books"), Variant("Novel"), Variant("Zola")}));
  auto dialog = [&](const char* K1, const char* K2, const char* K3) {
    // The entry record has to be prepared before it is edited; AddCrossKey then takes the path,
    // flags and date from it.
    M().PrepareEntryRecord(false);
    app::TlumMemTable& record = M().lumTempInfo();
    record.Edit();
    record.FieldByName("Key1")->SetAsString(K1);
    record.FieldByName("Key2")->SetAsString(K2);
    record.FieldByName("Key3")->SetAsString(K3);
    record.FieldByName("IRead")->SetAsBoolean(true);
    record.FieldByName("Dates")->SetAsDateTime(EncodeDate(2025, 2, 3));
    record.Post();
  };
  dialog("Authors", "Men", "Emile");
  M().AddCrossKey();
  // An existing path keeps where it leads and takes the dialog's flags and date.
  dialog("Authors", "Women", "Jane");
  M().AddCrossKey();
  // A path with an empty key is refused before anything is written.
  dialog("Authors", "", "Nobody");
  M().AddCrossKey();
  Strings errors;
  Errors(errors);
  // Only the refused path raises a message; the insert and the update are silent.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      Ukey3Rows(),
      (Strings{"Authors|Men|Emile|Books|Novel|Zola|", "Authors|Women|Jane|Books|Novel|Emma|UK",
               "Books|Novel|Emma|Books|Novel|Emma|", "Books|Novel|Zola|Books|Novel|Zola|",
               "Books|Poetry|Keats|Books|Poetry|Keats|", "Favourites|Top|Emma|Books|Novel|Emma|",
               "People|Friends|Ann|People|Friends|Ann|"}));
  ASSERT_TRUE(M().Ukey3().FindKey({Variant("Authors"), Variant("Women"), Variant("Jane")}));
  EXPECT_TRUE(M().Ukey3().FieldByName("IRead")->AsBoolean());
  EXPECT_EQ(M().Ukey3().FieldByName("Dates")->AsDateTime(), EncodeDate(2025, 2, 3));

  // Deleting the cross keys of Emma keeps its own row and every other entry's.
  ASSERT_TRUE(M().Info().FindKey({Variant("Books"), Variant("Novel"), Variant("Emma")}));
  // Loads the keys of the record just found, which the confirmation then names.
  M().ReadCurrentKeys();
  // The answer must be queued before the call that opens the dialog.
  components_.ui.AnswerModal(mrYes);
  // The result is false even though the rows are deleted, so it does not tell whether anything was
  // removed.
  EXPECT_FALSE(M().DeleteCrossKeys());
  EXPECT_EQ(components_.ui.CallsOf("MessageDlg").back().Text, "Delete Cross: Books Novel Emma?");
  // Jane and Favourites/Top/Emma are gone because both led to Emma. Emile stays because it leads
  // to Zola.
  EXPECT_EQ(Ukey3Rows(),
            (Strings{"Authors|Men|Emile|Books|Novel|Zola|", "Books|Novel|Emma|Books|Novel|Emma|",
                     "Books|Novel|Zola|Books|Novel|Zola|", "Books|Poetry|Keats|Books|Poetry|Keats|",
                     "People|Friends|Ann|People|Friends|Ann|"}));
}

TEST_F(InfoListsTest, TheCountryCodeBelongsToTheGroup) {
  // This path lies in the Books/Novel group but leads to People/Friends/Ann, which shows that the
  // code follows the path's own first two keys and not its target.
  AddPath("Books", "Novel", "Zeta", "People", "Friends", "Ann");
  S().K1 = "Books";
  S().K2 = "Novel";
  M().CountryCode() = "FR";
  M().SetCountryCode();
  M().Ukey3().Refresh();
  Strings codes;
  for (const std::string& row : Ukey3Rows()) {
    // rfind with position 0 tests for a prefix, and the country code is what follows the last bar.
    // The three rows are Emma, Zola and Zeta.
    if (row.rfind("Books|Novel|", 0) == 0) codes.push_back(row.substr(row.rfind('|') + 1));
  }
  EXPECT_EQ(codes, (Strings{"FR", "FR", "FR"}));
}

}  // namespace
}  // namespace infotest
