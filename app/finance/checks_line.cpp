/*
 * Runs the window that browses the stored register, turning a click on a column title into an
 * index with search keys and passing menu commands to the finance module, the frame or the host's
 * callbacks. A title, or the host's table code, picks an entry of the mode table, which sets up
 * the two search boxes. Leaving the first box records a key; leaving the second, or pressing
 * Return in it, looks up both keys on the index in force. The record number in the settings file
 * carries the window's place from one activation to the next.
 */
#include "app/finance/checks_line.h"

#include <array>
#include <utility>

#include "app/common/my_db_tables.h"
#include "app/finance/check_module.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/variant.h"
#include "platform/ui/ui.h"

namespace finance {

namespace {

// Entry n-1 must hold mode n, because ModeAt finds an entry by position alone. An empty index name
// is the primary index, and an empty second field hides the second search box. The title and the
// first search field can differ: a click on "Dates" searches by Currency first and by date second.
const std::array<TSearchMode, 8> kModes = {{
    {1, "RecNo", "", "RecNo", "", false},
    {2, "Bank", "Bankx", "Bank", "Account", false},
    {3, "Budget", "Budgetx", "Budget", "Dates", true},
    {4, "Dates", "Cdatex", "Currency", "Dates", true},
    {5, "StatDate", "StatDatex", "StatDate", "Checked", false},
    {6, "PaidToFm", "Paidtox", "PaidToFm", "", false},
    {7, "TaxDed", "TaxDedx", "TaxDed", "Dates", true},
    {8, "CKNumber", "Checknox", "CKNumber", "", false},
}};

// The lines Fields Defs adds after the field list.
std::vector<std::string> FieldListTail() {
  return {"",
          "DBChecked is normally Y. Set it to N for error corrections.",
          "When reconciling a bank statement, records with DBChecked = N",
          "will not be used to give the totals of charges and credits.",
          "",
          "Rate is the exchange rate of the foreign currency.",
          "Dollars is the dollar value of the foreign currency transaction."};
}

TFrameVariant RegisterVariant() {
  TFrameVariant variant;
  variant.FilterKeptOnCancel = true;
  variant.SkipBeforeFilterDialog = true;
  variant.FieldListTail = FieldListTail();
  variant.DatePickerStored = true;
  variant.DatePickerDefault = false;
  return variant;
}

// The module writes "rec_no" under this same section in OpenRegisterAtAccount, which is how the
// next activation here lands on the chosen account's record.
constexpr const char* kSection = TCheckModule::kSection;

}  // namespace

// The comparison is exact, including case, and a title without a mode gives nullptr. The pointer
// leads into the constant table, so it stays valid and is not the caller's to free.
const TSearchMode* TChecksLineLogic::ModeOfTitle(const std::string& Field) {
  for (const TSearchMode& mode : kModes) {
    if (Field == mode.Title) return &mode;
  }
  return nullptr;
}

// Modes count from 1. Mode 2 reads element 1, the Bank entry, while 0 or 9 makes at() throw
// std::out_of_range.
const TSearchMode& TChecksLineLogic::ModeAt(int Mode) { return kModes.at(Mode - 1); }

// Host.Frame has to be read before Host is moved into host_, so Frame must stay declared ahead of
// host_ in the class.
TChecksLineLogic::TChecksLineLogic(TCheckModule& Module, IChecksLineView& View,
                                   TChecksLineHost Host)
    : Frame(*Module.StoreChecks, View, Host.Frame, RegisterVariant()),
      module_(Module),
      view_(View),
      host_(std::move(Host)) {
  BankDate1.SetHint("If checked, selecting bank will order by date descending");
  Delete1.SetHint("Deletes the first bank record");
  Select1.SetHint("Select * from checks where ... order by dates. PUT QUOTES AFTER = SIGN!");
  SelectPayee1.SetHint("Select * from checks where payee = ... order by dates");
  Selectcomment1.SetHint("Select payee and comment");
  Frame.PrintTable1.SetHint("Print the table starting with this record");
  WriteRecord1.SetHint("Write date, withd, paid_to_fm, comments");
  ViewTable1.SetHint("View the table display and optionally print");
  ViewTable1.SetVisible(false);
  Optimize1.SetHint("Optimize the tables");
  SetBookmark1.SetVisible(false);
  SetBookmark1.SetEnabled(false);
  // Stays disabled until FormActivate or SetBookmark1Click finds a bookmark held by the module.
  GotoBookmark1.SetEnabled(false);
  Frame.Font1.SetVisible(false);
  AddtoTemp1.SetHint("Adds this record to Temp");
  NewTemp1.SetHint("Creates a new Temp, and adds this record");
  FirstRecord1.SetHint("Give the first record to create a csv file with flag = true");
  Flagged1.SetHint("Create temp file of flagged items.");
  wwIncrementalSearch1.SetHint("Type a few characters to find a record");
}

void TChecksLineLogic::FormCreate() {
  firstKey_.clear();
  secondKey_.clear();
  Frame.SetHighlightedTitle("");
  Frame.SkipActivation = false;
  const general::TMemIniFile& ini = *general::AppIni;
  BankDate1.SetChecked(ini.ReadBool(kSection, "BankDate", false));
  app::TStoreTable& checks = *module_.StoreChecks;
  // With the option on, a table already standing on "Bankx" is switched here, as ApplyMode would
  // do it; other indexes are left as they are.
  if (checks.IndexName() == "Bankx" && BankDate1.Checked()) checks.SetIndexName("BankDatex");
  Flagged1.SetEnabled(module_.FirstRecord > 0);
  if (module_.FirstRecord > 0) FlaggedHint();
  Frame.Create("Font", false);
}

void TChecksLineLogic::FlaggedHint() {
  FirstRecord1.SetHint("The first record is " + std::to_string(module_.FirstRecord));
}

void TChecksLineLogic::FormActivate() {
  if (!Frame.Activate()) return;
  Frame.HideFieldList(false);
  Delete1.SetChecked(false);
  // Read afresh on every activation that gets this far, so a number stored by another window or by
  // PrintTable1Click decides the row. Zero means no stored record and leaves the table where it
  // stands.
  module_.RegisterRecNo = general::AppIni->ReadInteger(kSection, "rec_no", 0);
  if (module_.RegisterRecNo != 0) app::GotoRecordNumber(*module_.StoreChecks, module_.RegisterRecNo);
  GotoBookmark1.SetEnabled(!module_.ChecksBookmark.Bytes.empty());
  Frame.ShowTableState();
  view_.ReattachGrid();

  // Without a callback the code is 0, and the search mode of the last activation or title click
  // stays in force.
  int code = host_.TableCode ? host_.TableCode() : 0;
  if (code < 1 || code > 4) return;
  // Only the search boxes are prepared from here on. Unlike ApplyMode, nothing sets the index, so
  // whoever supplies the table code must already have selected the one that fits the mode.
  const TSearchMode& mode = ModeAt(code);
  mode_ = code;
  wwIncrementalSearch1.SetVisible(true);
  firstField_ = mode.FirstField;
  wwIncrementalSearch1.SetHint("Give " + firstField_);
  dateMode_ = false;
  switch (code) {
    case 1:
      wwIncrementalSearch2.SetVisible(false);
      break;
    case 2:
      wwIncrementalSearch2.SetVisible(true);
      wwIncrementalSearch2.SetHint("Give Account. Hit Return to jump to the record.");
      secondField_ = "Account";
      break;
    default:
      // Codes 3 and 4 arrive here, and both take a date as the second key.
      dateMode_ = true;
      wwIncrementalSearch2.SetVisible(true);
      wwIncrementalSearch2.SetHint(
          "Give Dates. The exact date must be given. Hit Return to jump to the record.");
      secondField_ = "Dates";
      break;
  }
  Frame.SetHighlightedTitle(mode.Title);
}

void TChecksLineLogic::ApplyMode(const TSearchMode& Mode, const std::string& Title) {
  std::string index = Mode.Index;
  // The option replaces only the Bank index; the mode stays 2, and the boxes still ask for Bank
  // and Account.
  if (Mode.Mode == 2 && BankDate1.Checked()) index = "BankDatex";
  module_.StoreChecks->SetIndexName(index);
  mode_ = Mode.Mode;
  wwIncrementalSearch1.SetVisible(true);
  firstField_ = Mode.FirstField;
  wwIncrementalSearch1.SetHint("Give " + firstField_);
  dateMode_ = Mode.DateMode;
  std::string second = Mode.SecondField;
  wwIncrementalSearch2.SetVisible(!second.empty());
  // Comes after the visibility is set, so in payee mode the second box stays hidden although its
  // field becomes RecNo. Moving this line up would show the box.
  if (Mode.Mode == 6) second = "RecNo";
  if (!second.empty()) {
    secondField_ = second;
    wwIncrementalSearch2.SetHint(dateMode_ ? "Give Date. The exact date must be given."
                                           : "Give " + secondField_);
  }
  Frame.SetHighlightedTitle(Title);
}

void TChecksLineLogic::TitleClick(const std::string& Field) {
  const TSearchMode* mode = ModeOfTitle(Field);
  if (mode != nullptr) ApplyMode(*mode, Field);
}

void TChecksLineLogic::Transaction1Click() {
  Transaction1.SetChecked(true);
  if (host_.CloseWindow) host_.CloseWindow();
  if (host_.Transaction) host_.Transaction();
}

void TChecksLineLogic::Reconcile1Click() {
  Reconcile1.SetChecked(true);
  if (host_.CloseWindow) host_.CloseWindow();
  if (host_.Reconcile) host_.Reconcile();
}

void TChecksLineLogic::BankDate1Click() {
  bool on = general::ToggleMenuItem(BankDate1);
  general::AppIni->WriteBool(kSection, "BankDate", on);
  // Reorders the table at once only when the Bank search is in force. In another mode the new
  // setting waits for the next click on the Bank title.
  if (mode_ == 2) ApplyMode(ModeAt(2), "Bank");
}

void TChecksLineLogic::Delete1Click() {
  app::TStoreTable& checks = *module_.StoreChecks;
  TDataSet& data = checks;
  // The account of the row the user chose. The window's activation as a question closes puts
  // the table on the stored record number: what the questions are about is taken before, and
  // found again after, each of them.
  const bool empty = data.IsEmpty();
  const std::string bank = empty ? std::string() : data.FieldByName("Bank")->AsString();
  const std::string account = empty ? std::string() : data.FieldByName("Account")->AsString();
  if (!general::Confirm("Delete the first bank record?")) return;
  const std::string index = checks.IndexName();
  // LocateAccount and DeleteTransaction are called without arguments, so the chosen account is put
  // into Trans before either runs.
  if (!empty) {
    module_.Trans.Bank = bank;
    module_.Trans.Account = account;
  }
  // "Bankx" orders an account newest first: its first record is the latest transaction. The
  // account row is looked for on "Activx" whatever index the accounts window left in force.
  auto findLatest = [&] {
    checks.SetIndexName("Bankx");
    return checks.FindKey({Variant(bank), Variant(account)}) && module_.LocateAccount();
  };
  try {
    if (!empty && findLatest()) {
      const int32_t recNo = data.FieldByName("RecNo")->AsInteger();
      // The order of these tests matters: the answer comes first, then a fresh search, then the
      // comparison. If record 120 was named in the question but the search now lands on 121,
      // nothing is deleted.
      if (general::Confirm("Deleting record " + std::to_string(recNo)) && findLatest() &&
          data.FieldByName("RecNo")->AsInteger() == recNo) {
        module_.DeleteTransaction();
      }
    }
  } catch (...) {
    // The failure path repeats the two closing steps, so the window gets its former index back
    // before the exception travels on.
    Delete1.SetChecked(true);
    checks.SetIndexName(index);
    throw;
  }
  Delete1.SetChecked(true);
  checks.SetIndexName(index);
}

// The answer is emptied first, so the second question of Selectcomment1Click does not start from
// the payee typed for the first. False means the user cancelled.
bool TChecksLineLogic::Ask(const std::string& Question, std::string& Answer) {
  Answer.clear();
  return Ui().InputQuery(Question, "", Answer);
}

// The ordering is appended here, so a statement passed in must end with its condition and carry no
// "order by" of its own.
void TChecksLineLogic::HandOver(app::TMenuItem& Item, const std::string& Statement) {
  Item.SetChecked(true);
  if (host_.HandToSqlBox) host_.HandToSqlBox(Statement + " order by dates desc");
}

void TChecksLineLogic::Select1Click() {
  std::string answer;
  if (!Ask("Give where for select * from checks where...", answer)) return;
  HandOver(Select1, "select * from checks where " + answer);
}

void TChecksLineLogic::SelectPayee1Click() {
  std::string answer;
  if (!Ask("Give first letters of payee", answer)) return;
  HandOver(SelectPayee1, "select * from checks where paidtofm like " + QuotedStr("%" + answer + "%"));
}

void TChecksLineLogic::Selectcomment1Click() {
  std::string answer;
  if (!Ask("Give first letters of payee", answer)) return;
  std::string statement = "select * from checks where paidtofm like " + QuotedStr(answer + "%");
  // Cancelling this second question does not cancel the command: the payee condition alone is
  // handed over. Answers "gas" and "may" give paidtofm like 'gas%' and comments like 'may%'.
  if (Ask("Give first letters of comments", answer)) {
    statement += " and comments like " + QuotedStr(answer + "%");
  }
  HandOver(Selectcomment1, statement);
}

void TChecksLineLogic::PrintTable1Click(app::TMenuItem& Item) {
  TDataSet& checks = *module_.StoreChecks;
  // Stored before printing so that the next activation returns to this row. An empty table stores
  // 0, which FormActivate takes as no record.
  general::AppIni->WriteInteger(kSection, "rec_no",
                                checks.IsEmpty() ? 0 : checks.FieldByName("RecNo")->AsInteger());
  // The item is recognised by its address, so callers must pass the member itself and not a copy.
  if (&Item == &ViewTable1) {
    ViewTable1.SetChecked(true);
    view_.PrintGrid();
    return;
  }
  Frame.PrintTable1Click();
}

void TChecksLineLogic::WriteRecord1Click() { module_.CopyRegisterRecordLine(); }

// The check mark shows the outcome that the module returned, not merely that the command was
// chosen.
void TChecksLineLogic::Optimize1Click() { Optimize1.SetChecked(module_.OptimizeTables()); }

void TChecksLineLogic::SetBookmark1Click() {
  SetBookmark1.SetChecked(true);
  TDataSet& checks = *module_.StoreChecks;
  // The old bookmark is released before a new one takes its place in the module, where it outlasts
  // a single activation of this window.
  app::FreeBookmarkRef(checks, module_.ChecksBookmark);
  if (!checks.IsEmpty()) module_.ChecksBookmark = checks.GetBookmark();
  GotoBookmark1.SetEnabled(!module_.ChecksBookmark.Bytes.empty());
}

void TChecksLineLogic::GotoBookmark1Click() {
  GotoBookmark1.SetChecked(true);
  TDataSet& checks = *module_.StoreChecks;
  // A bookmark can outlive the row it marks, so its validity is tested before the jump; an invalid
  // one leaves the table on its row.
  if (module_.ChecksBookmark.Bytes.empty() || !checks.BookmarkValid(module_.ChecksBookmark)) {
    return;
  }
  checks.GotoBookmark(module_.ChecksBookmark);
}

void TChecksLineLogic::AddtoTemp1Click(bool EmptyFirst) {
  app::TMenuItem& item = EmptyFirst ? NewTemp1 : AddtoTemp1;
  item.SetChecked(true);
  module_.AddRegisterRowToTemp(EmptyFirst);
}

void TChecksLineLogic::FirstRecord1Click() {
  TDataSet& checks = *module_.StoreChecks;
  if (checks.IsEmpty()) return;
  // SelectFlagged uses this number as its lower bound: with 500 chosen, flagged records numbered
  // 500 and up are taken. It is also kept in the settings file.
  module_.FirstRecord = checks.FieldByName("RecNo")->AsInteger();
  general::AppIni->WriteInteger(kSection, "first_record", module_.FirstRecord);
  Flagged1.SetEnabled(true);
  FlaggedHint();
}

void TChecksLineLogic::Flagged1Click() {
  // False when the first record cannot be found or no flagged row follows it; the module has then
  // shown the message, and the work table is not opened.
  bool selected = module_.SelectFlagged();
  Flagged1.SetChecked(selected);
  if (selected && host_.OpenWorkTable) host_.OpenWorkTable();
}

// A second key belongs to the first key it was typed with, so starting a new first key clears it.
void TChecksLineLogic::Search1Enter() { wwIncrementalSearch2.SetText(""); }

void TChecksLineLogic::Search1Exit() {
  const std::string& text = wwIncrementalSearch1.Text();
  // Outside check-number mode the text is only remembered, and the lookup waits for the second
  // box.
  if (mode_ != 8) {
    firstKey_ = text;
    return;
  }
  TDataSet& checks = *module_.StoreChecks;
  // The bank is taken from the current row, since this mode has no second box to ask for it.
  // Typing 1042 on a row of bank "AB" looks up 1042 with "AB".
  firstKey_ = checks.IsEmpty() ? std::string() : checks.FieldByName("Bank")->AsString();
  secondKey_ = text;
  int32_t number = 0;
  // A check number that is no number finds nothing; the keys go in the order of "Checknox".
  if (!TryStrToInt(Trim(text), number)) return;
  module_.StoreChecks->FindKey({Variant(number), Variant(firstKey_)});
}

void TChecksLineLogic::SearchSecond(const std::string& Text) {
  secondKey_ = Text;
  // An empty second box clears the remembered key but starts no search, so passing through it
  // leaves the table where it was.
  if (Text.empty()) return;
  if (dateMode_) {
    TDateTime date = 0;
    // Text that is no date, or a date value of zero, ends the search without moving the table.
    if (!TryStrToTypedDate(Trim(Text), date) || date == 0) return;
    module_.StoreChecks->FindKey({Variant(firstKey_), Variant::FromDateTime(date)});
    return;
  }
  module_.StoreChecks->FindKey({Variant(firstKey_), Variant(secondKey_)});
}

void TChecksLineLogic::Search2Exit() { SearchSecond(wwIncrementalSearch2.Text()); }

void TChecksLineLogic::Search2Return() {
  SearchSecond(wwIncrementalSearch2.Text());
  view_.FocusGrid();
}

void TChecksLineLogic::GridColEnter() { module_.RememberCurrentAccount(false); }

void TChecksLineLogic::FormDeactivate() {
  module_.RememberCurrentAccount(false);
  // The frame's SkipActivation flag, cleared in FormCreate, also keeps the filter dialog from
  // being reset here.
  if (!Frame.SkipActivation) view_.ResetFilterDialog();
}

// Quiet mode covers all the closing steps, and its former value is put back on both the normal and
// the failing path, because the flag is shared by the whole program.
void TChecksLineLogic::FormClose() {
  bool quiet = general::QuietFlag;
  general::QuietFlag = true;
  try {
    TDataSet& checks = *module_.StoreChecks;
    // Saved before the filter is cleared, while the table still stands on the user's row. An empty
    // table keeps the number stored earlier, whereas PrintTable1Click would write 0.
    if (checks.Active() && !checks.IsEmpty()) {
      int32_t recNo = checks.FieldByName("RecNo")->AsInteger();
      if (recNo > 0) general::AppIni->WriteInteger(kSection, "rec_no", recNo);
    }
    view_.ResetFilterDialog();
    app::ClearTableFilter(*module_.StoreChecks);
    Frame.CloseSteps();
  } catch (...) {
    general::QuietFlag = quiet;
    throw;
  }
  general::QuietFlag = quiet;
}

}  // namespace finance
