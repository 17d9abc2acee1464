// TPhoneModule: the phone data module. Its creation connects the program to the database
// directory (the one the finance and information modules use as well), opens the telephone
// tables (countries, states, local area codes, call times, dial parameters, phone numbers) and
// loads the dial parameters in use. It composes the number to dial from the dial parameters and
// the countries' dialing codes, and runs the verify, repair, optimize and empty maintenance of
// its tables.
//
// The module owns its session, database, tables, queries, in-memory country cache and data
// sources (as their owner component); it uses the telephony module, which must outlive it. The
// number to dial lives in the common library's WorkText. User-interface thread only. Table-store
// failures while connecting propagate to the creator; the maintenance operations report their
// failures to the user and answer false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/common/store_components.h"
#include "platform/data/data_source.h"
#include "platform/rtl/classes.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_session.h"

namespace app {

class TDataModulePhone;

// The dial parameters in use: copies of the current PhoneCodes row.
struct TDialCodes {
  int32_t AreaDigit = 0;
  std::string LongDistance;
  std::string HomePhone;
  std::string Access;
  std::string International;
  std::string LocalAreaCode;
  std::string Outside;
  std::string CancelCallWait;
  std::string Zip;
  std::string Pword1;
  std::string Pword2;
  std::string Pword3;
  std::string SocialSecurityNumber;
};

class TPhoneModule : public TComponent {
 public:
  // The default database directory under the application directory, in the native form in
  // which it is stored.
  static constexpr const char* kTablesFolder = "/Tables";

  // Creation: connects the database, opens the tables and loads the dial parameters. Raises
  // (with nothing left open) when the database cannot be connected.
  explicit TPhoneModule(TDataModulePhone& Telephony);
  ~TPhoneModule() override;
  TPhoneModule(const TPhoneModule&) = delete;
  TPhoneModule& operator=(const TPhoneModule&) = delete;

  // --- Components, in component order ---
  tablestore::TStoreSession* StoreSession1;
  tablestore::TStoreDatabase* StoreDatabase1;
  TStoreTable* StoreCountry;
  TStoreTable* StoreStateCodes;
  TStoreTable* StoreLocalPhone;
  TStoreTable* StorePhoneTime;
  // A row is deleted only while another stays: counted again and deleted in one transaction.
  TStoreTable* StorePhoneCodes;
  TStoreTable* StorePhoneNumbers;
  TStoreQuery* StoreQuery1;
  TStoreQuery* StoreQueryCountry;
  TStoreQuery* StoreQueryPhoneCodes;
  TlumMemTable* lumCountry;
  TDataSource* dsCountry;
  TDataSource* dsStateCodes;
  TDataSource* dsPhoneTime;
  TDataSource* dsPhoneCodes;
  TDataSource* dsLocalPhone;

  // (Re)connects to the configured database directory ("Main", "Database_directory"), falling
  // back to the default directory when the configured one does not exist. The default directory
  // is not stored. A setting that names another data folder's default directory (the settings
  // of a copied data folder) is not followed silently: ChooseTablesOfCopy asks.
  void ConnectDatabase();
  // (Re)connects to Folder, which must exist; the tables are closed first and reopened after.
  // Raises when Folder is missing or cannot be connected; the caller stores the folder.
  void ConnectDatabaseTo(const std::string& Folder);
  // The database directory connected to.
  std::string DatabaseDirectory() const;

  void OpenTables(bool Open);
  bool OptimizeTables();
  bool EmptyPhoneTables();
  // Writes the buffered changes of the open tables to their files.
  void FlushTables();
  // Runs Work under the table store's hold of every table of the database directory
  // (TDataDirectory::HoldTablesUnchanged): no other program changes them meanwhile.
  void HoldTablesWhile(const std::function<void()>& Work);

  bool OpenDialCodes();
  bool LoadDialCodes();
  void ClearDialCodes();
  const TDialCodes& DialCodes() const { return dialCodes_; }

  bool ComposePrefix(std::string& Number, bool LongDistanceAllowed);
  void CountryPrefix(std::string& Prefix);
  void DialWithPrefix(std::string& Result);
  bool ComposeForDial(bool LongDistanceAllowed);
  bool AskCountryNumber();
  void LookupCountryName();

  void OpenPhoneTime();
  // Posts the call-time row being added. Another copy of the program on the same tables may
  // have added a row with its number meanwhile: the row then takes the next number and is
  // posted again, so that no call time is lost.
  void PostPhoneTime();
  void AddSameDialCodes();

  // The country last chosen in the information or country windows; empty when none.
  std::string CountryCode;
  std::string CountryName;
  // The highest PhoneTime SeqNo, kept while the call-time window is open; a new row takes the
  // number after it or after the table's last row, whichever is higher.
  int32_t LastSeqNo = 0;

 private:
  // The tables in component order.
  std::vector<TStoreTable*> Tables() const;
  // Steps 4 and 5 of a connection and the first-run tables, in Folder.
  void Connect(const std::string& Folder);
  // Asks whether to use this data folder's tables Own (offered first, and taken on Cancel) or
  // those of another data folder, Other, that the settings name; logs the choice and returns
  // the folder chosen. Choosing Own removes the setting; choosing Other keeps it as chosen, so
  // that the question is not asked again.
  std::string ChooseTablesOfCopy(const std::string& Other, const std::string& Own);
  // Creates every table of the module that the database does not hold yet.
  void CreateMissingTables();
  // The one empty row of dial parameters a new or emptied PhoneCodes gets.
  void AddEmptyDialCodes();
  void PhoneTimeNewRecord();
  // The SeqNo of PhoneTime's last row as the table stands now (other copies of the program add
  // rows too); 0 for an empty table.
  int32_t LastStoredSeqNo();
  void PhoneCodesBeforeDelete();
  // The rows of PhoneCodes as the table stands now.
  int32_t StoredDialCodesCount();
  // Tells that the last PhoneCodes row stays and abandons the deletion silently.
  [[noreturn]] void RefuseLastDialCodes();
  // Runs Delete, the deletion of the current PhoneCodes row, when another row stays: counted
  // and deleted in one transaction.
  void DeleteDialCodes(const std::function<void()>& Delete);

  TDataModulePhone& telephony_;
  TDialCodes dialCodes_;
  // The folder the database is connected to; empty while it is not.
  std::string directory_;
};

// The phone data module while it exists.
extern TPhoneModule* PhoneModule;

}  // namespace app
