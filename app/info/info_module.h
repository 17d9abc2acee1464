// TInfoModule: the data module of the information store. Entries of free text are filed under
// a path of three keys (Key1, Key2, Key3) in the table "Info", one record per line (the header
// line 0, then text lines of at most 76 characters); "Ukey3" holds every path that leads to an
// entry (its own and the cross keys) with the group's country code; "Phone" is the phone book;
// "DKeys" is kept with the others. The module opens its own session and database on the phone
// module's directory, keeps the current key path and the choices of the key lists (TInfoState,
// which the information windows read and set), builds the key lists and keyword searches, adds,
// changes and deletes entries, and reads lines as numbers to dial, web or file targets, clipboard
// texts and phone-book rows.
//
// Owns its components (session, database, tables, queries, in-memory tables, data sources).
// User-interface thread only. Opening and closing failures raise general::EDataBase ("Error in
// opening tables!", "Error in closing tables!") after the steps that may fail on a user's data;
// statements raise general::EMyQuery through the dataset utilities; other table-store failures
// pass on as EStoreEngineError. Changes that must not be left half-done (a key change, a key
// deletion, a line move) run in one table-store transaction and are rolled back on failure.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/common/store_components.h"
#include "app/shell/shell_modules.h"
#include "platform/data/data_source.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/datetime.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_session.h"

namespace app {

// What the module needs of the program around it. Every link may be left empty: the module then
// does without it (no status line, no hint to refresh, no dialing prefixes).
struct TInfoLinks {
  // The directory of the phone data module's database, which this module opens too.
  std::function<std::string()> DatabaseDirectory;
  // The main window's status line.
  std::function<void(const std::string& Message)> ShowStatus;
  // The information window refreshes its old-key hint.
  std::function<void()> OldKeysChanged;
  // The phone data module, long distance off: removes a matching local area code from the
  // front of the number, puts the outside-line code (and the call-waiting cancel code) in front
  // and answers whether the number is local.
  std::function<bool(std::string& Number)> ComposePrefix;
  // The phone data module: the country prefix of the current country code, ending in "-".
  std::function<std::string()> CountryPrefix;
  // The telephony module's Access option and the phone data module's access code.
  std::function<bool()> AccessOn;
  std::function<std::string()> AccessCode;
  // The current country code, shared with the phone data module; null: the module keeps its own.
  std::string* CountryCode = nullptr;
};

// The module's state, read and set by the information windows.
struct TInfoState {
  // The current key path.
  std::string K1, K2, K3;
  // Whether a specific key was chosen at each level (false: all keys of the level).
  bool L1 = true, L2 = true, L3 = true;
  // The key list last built: 1..3 the key levels, 4 a keyword or cross-key list, 0 after a reset.
  int ListLevel = 0;
  // The entries of the list box, the first always " BLANK".
  std::vector<std::string> KeyList;
  // The rows behind the list's entries (their column values), kept when the list was built.
  std::vector<std::vector<std::string>> ListRows;
  // The old-key path (settings keya1..keya3) and the path before a change.
  std::string O1, O2, O3;
  std::string P1, P2, P3;
  // The size of a text line.
  int LineWidth = 76;
  // The line number being written or examined.
  int LineCounter = 0;
  // The date of the last line appended: the default date of the next add.
  TDateTime RememberedDate = 0;
  // IRead and IOwn of new lines and key rows.
  bool WorkRead = false;
  bool WorkOwn = false;
  // The text of an add before it is cut into lines, and rich text for the next line appended.
  std::string TextToAdd;
  std::string PendingRichText;
  // The Info filter: relevant only, own only, and the first date shown (0: no date filter). The
  // date is held as a day, not as text, so that it stays the same day whichever order dates
  // are shown and typed in.
  bool ReadOnly = false;
  bool OwnOnly = false;
  TDateTime DateFilter = 0;
  // The check marks of the information window's Date Find and Keyword OR items.
  bool DateFind = false;
  bool KeywordOr = false;
  // The phone-book file.
  std::string PhoneBookPath;
  // The country code of the module when no phone data module shares one, and its name.
  std::string CountryCode;
};

class TInfoModule : public TComponent, public IInfoModule {
 public:
  // The phone book's text file in the application directory.
  static constexpr const char* kPhoneBookName = "phone_book.txt";

  // Creation: opens the tables (a missing one is created first) and restores the settings;
  // raises when the tables cannot be opened.
  explicit TInfoModule(TInfoLinks Links);
  // Logs "Info closed" and closes the tables.
  ~TInfoModule() override;
  TInfoModule(const TInfoModule&) = delete;
  TInfoModule& operator=(const TInfoModule&) = delete;

  TInfoState& State() { return state_; }
  // The links; the information window sets its own (OldKeysChanged) once it exists.
  TInfoLinks& Links() { return links_; }

  // --- Components ---
  tablestore::TStoreSession& Session() { return *session_; }
  tablestore::TStoreDatabase& Database() { return *database_; }
  TStoreTable& Ukey3() { return *ukey3_; }
  TStoreTable& Phone() { return *phone_; }
  TStoreTable& Info() { return *info_; }
  TStoreTable& DKeys() { return *dkeys_; }
  TStoreQuery& StoreQuery1() { return *storeQuery1_; }
  TStoreQuery& StoreInfoQuery() { return *storeInfoQuery_; }
  TStoreQuery& StoreQueryAddKeys() { return *storeQueryAddKeys_; }
  TlumMemTable& lumTempInfo() { return *lumTempInfo_; }
  TlumMemTable& lumTempKeys() { return *lumTempKeys_; }
  TDataSource& dsInfo() { return *dsInfo_; }
  TDataSource& dsPhone() { return *dsPhone_; }
  TDataSource& dsTemp() { return *dsTemp_; }
  TDataSource& dsTempKeys() { return *dsTempKeys_; }
  TDataSource& dsInfoQuery() { return *dsInfoQuery_; }
  // The stored tables in component order.
  std::vector<TStoreTable*> Tables();

  // --- IInfoModule ---
  IStoreQuery& InfoQuery() override { return *storeInfoQuery_; }
  bool EmptyInfoTables() override;
  bool OptimizeTables() override;

  // --- Tables, state and positioning (info_module.cpp) ---
  bool OpenTables(bool Open);
  void ReadCurrentKeys();
  void ResetKeys();
  void ResetKeyScope();
  std::string KeyPathText();
  std::string ScopeText();
  void PositionOnKeys();
  void SetInfoFilter();

  // --- Key lists, keyword search and cross keys (info_lists.cpp) ---
  bool ListKeyLevel();
  bool ListCrossKeys();
  bool KeywordSearch();
  void ChooseListItem(int N);
  void LocateCrossTarget();
  void GoToOldKey(bool Saved);
  void LoadOldKeys();
  void SetCountryCode();
  void AddCrossKey();
  bool DeleteCrossKeys();
  // The filter conditions of a key-list statement: a blank, then the conditions of the Info
  // filter while Info is filtered.
  std::string ListFilterText();

  // --- Entries (info_entries.cpp) ---
  void PrepareEntryRecord(bool UseRememberedDate);
  void TakeAddRecord();
  void TakeChangeRecord();
  std::string HeaderLineText();
  void AppendInfoLine(const std::string& Piece);
  // The highest LineNo of the entry K1..K3 as the table stands; false when it has no line.
  bool HighestLine(int& Line);
  void WrapTextLines();
  void AddKeyText();
  void ChangeKeys();
  void DeleteKey();
  void DeleteLine();
  void DeleteRestOfEntry();
  void RenumberFirstLine();
  void MakeFirstLine();
  void SetLineNumber(int Number);

  // --- Line targets, numbers and the phone book (info_targets.cpp) ---
  bool LineToken(int N);
  bool NumberFromLine(int N);
  bool LineTarget(bool UrlMode);
  void CopyEntryText();
  void ListAges();
  void AddToPhoneBook(bool NumberOnly);

  // The current country code (shared with the phone data module when linked).
  std::string& CountryCode();
  // Exact search of Ukey3 on (K1, K2): the group's country code, or empty (the information
  // window reads it as it activates).
  void ReadGroupCountryCode();

 private:
  void CreateComponents();
  // Creates every missing table of the database with its fields and primary index.
  void CreateMissingTables();
  void OpenSteps();
  void CloseSteps();
  // Puts Ukey3 in edit on the row of the path K1..K3 (appended when missing) with the working
  // flags and date; a new row, or any with Retarget, leads to Cross1..Cross3.
  void EditPathRow(const std::string& Cross1, const std::string& Cross2, const std::string& Cross3,
                   bool Retarget);
  // EditPathRow, Country (when not empty) as the row's CountryCode, and the post.
  void PostPathRow(const std::string& Cross1, const std::string& Cross2, const std::string& Cross3,
                   bool Retarget, const std::string& Country);
  // Runs Sql in the work query and keeps its rows as the key list (Columns listing texts joined
  // by blanks); false after "Key not found! " when there are none.
  bool FillKeyList(const std::string& Sql, int Columns);
  void ShowStatus(const std::string& Message);
  // The statements of a key change or deletion, with their scope condition.
  std::string ScopeCondition(const std::string& Prefix, const std::string& Q1,
                             const std::string& Q2, const std::string& Q3);
  // Deletes the lines from the current one to the end of its entry (All: the current line only
  // when false).
  void DeleteLines(bool Rest);

  TInfoLinks links_;
  TInfoState state_;
  std::unique_ptr<tablestore::TStoreSession> session_;
  std::unique_ptr<tablestore::TStoreDatabase> database_;
  std::unique_ptr<TStoreTable> ukey3_, phone_, info_, dkeys_;
  std::unique_ptr<TStoreQuery> storeQuery1_, storeInfoQuery_, storeQueryAddKeys_;
  std::unique_ptr<TlumMemTable> lumTempInfo_, lumTempKeys_;
  std::unique_ptr<TDataSource> dsInfo_, dsPhone_, dsTemp_, dsTempKeys_, dsInfoQuery_;
};

}  // namespace app
