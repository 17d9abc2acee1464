/*
 * Holds the field and index layouts of the finance tables as data and applies them to table
 * objects. The stored layouts are built once and looked up by name; from them a table's
 * definitions are filled, an existing table is checked field by field, and display formats are
 * set. Work tables in memory take their fields from the same transaction list, loosened so that
 * incomplete rows fit. Field order is part of the layout: the check compares by position, and the
 * work table's sort field is placed relative to the last field.
 */
#include "app/finance/check_tables.h"

#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"

namespace finance {

namespace {

// One list serves Checks, Advance, Temp and the work tables, so a change here reaches them all.
// The parameters cover the differences: the type of RecNo and CKNumber, and whether RecNo and
// Dates are required. Memo has to stay last, because WorkTableFields inserts its sort field just
// before the final entry.
std::vector<TFieldLayout> TransactionFields(TFieldType RecNoType, bool RecNoRequired,
                                            TFieldType CheckNoType, bool DatesRequired) {
  return {
      {"RecNo", RecNoType, 0, RecNoRequired, ""},
      {"Bank", ftString, 8, true, ""},
      {"Account", ftString, 3, true, ""},
      {"Currency", ftString, 1, true, ""},
      {"Dates", ftDate, 0, DatesRequired, ""},
      {"CKNumber", CheckNoType, 0, false, ""},
      {"StatDate", ftDate, 0, false, ""},
      {"Checked", ftBoolean, 0, false, "False"},
      {"DBChecked", ftString, 1, false, "Y"},
      {"PaidToFm", ftString, 35, false, ""},
      {"Comments", ftString, 35, false, ""},
      {"Comment2", ftString, 9, false, ""},
      {"Withd", ftCurrency, 0, false, ""},
      {"Dep", ftCurrency, 0, false, ""},
      {"Bal", ftCurrency, 0, false, "0"},
      {"Budget", ftString, 8, false, ""},
      {"TaxDed", ftBoolean, 0, false, "False"},
      {"Husband", ftString, 1, false, "H"},
      {"CostShar", ftFloat, 0, false, ""},
      {"Rate", ftFloat, 0, false, ""},
      {"NoShares", ftFloat, 0, false, ""},
      {"Dollars", ftCurrency, 0, false, ""},
      {"Gross", ftFloat, 0, false, ""},
      {"Flag", ftBoolean, 0, false, "False"},
      {"Memo", ftMemo, 0, false, ""},
  };
}

// An index is given as name, fields, descending fields and the unique flag. DefineStoredTable
// makes the index with an empty name the primary one.
std::vector<TTableLayout> BuildLayouts() {
  std::vector<TTableLayout> layouts;
  // CKNumber is a signed Smallint here but an unsigned Word in Advance and Temp, so a negative
  // number fits only in this table.
  layouts.push_back({"Checks",
                     TransactionFields(ftAutoInc, true, ftSmallint, true),
                     {
                         {"", "RecNo", "", true},
                         // An account's first row is its latest transaction.
                         {"Bankx", "Bank;Account;RecNo", "RecNo", false},
                         {"StatDatex", "StatDate;Checked;Bank;Account;Dates;RecNo", "", false},
                         {"TaxDedx", "TaxDed;Dates;RecNo", "", false},
                         {"BankDatex", "Bank;Account;Dates", "Dates", false},
                         {"Budgetx", "Budget;Dates;RecNo", "Dates;RecNo", false},
                         {"Cdatex", "Currency;Dates;RecNo", "Dates;RecNo", false},
                         {"Paidtox", "PaidToFm;RecNo", "RecNo", false},
                         {"Checknox", "CKNumber;Bank;RecNo", "RecNo", false},
                     }});
  layouts.push_back({"Advance",
                     TransactionFields(ftAutoInc, true, ftWord, true),
                     {
                         {"", "RecNo", "", true},
                         // An exact search for "Y" lands on the earliest pending row.
                         {"Dateax", "DBChecked;Dates", "", false},
                     }});
  // RecNo is a plain integer instead of an auto-increment, so a row holds the number it is given.
  // There are no indexes.
  layouts.push_back({"Temp", TransactionFields(ftInteger, true, ftWord, false), {}});
  // Bank and Account together form the primary key. The separate unique flag is off for it, so
  // DefineStoredTable passes ixPrimary alone.
  layouts.push_back(
      {"ChFi",
       {
           {"Activ", ftString, 1, true, ""},        {"Bank", ftString, 8, true, ""},
           {"Account", ftString, 3, true, ""},      {"AccNo", ftString, 25, false, ""},
           {"Currency", ftString, 1, true, ""},     {"Bal", ftCurrency, 0, false, ""},
           {"MoneyMkt", ftString, 1, false, ""},    {"TaxDed", ftBoolean, 0, false, ""},
           {"Pound", ftBoolean, 0, false, ""},      {"BankName", ftString, 35, false, ""},
           {"CountryCode", ftString, 2, false, ""}, {"PhoneNumber", ftString, 12, false, ""},
           {"Comments", ftString, 10, false, ""},   {"Comment", ftString, 10, false, ""},
           {"Husband", ftString, 1, false, ""},     {"Joint", ftBoolean, 0, false, ""},
           {"CkNo", ftInteger, 0, false, ""},       {"HusNo", ftInteger, 0, false, ""},
           {"WifeNo", ftInteger, 0, false, ""},     {"CkInx", ftBoolean, 0, false, ""},
           {"Month", ftWord, 0, false, ""},         {"CostShar", ftFloat, 0, false, ""},
           {"NoShares", ftFloat, 0, false, ""},     {"StatDate", ftDate, 0, false, ""},
           {"WorthDate", ftDate, 0, false, ""},     {"ZeroM", ftString, 1, false, ""},
           {"Zero", ftWord, 0, false, ""},          {"RewardsPhone", ftString, 12, false, ""},
           {"Memo", ftMemo, 0, false, ""},
       },
       {
           {"", "Bank;Account", "", false},
           {"Activx", "Activ;Bank;Account", "", false},
           {"AccNox", "AccNo", "", false},
       }});
  // The primary key is the one-letter Currency, which allows a single row per letter. Dates and
  // Rate therefore describe the row's current values, not a series.
  layouts.push_back({"Curency",
                     {
                         {"Currency", ftString, 1, true, ""},
                         {"Dates", ftDate, 0, false, ""},
                         {"Rate", ftFloat, 0, false, ""},
                         {"CashWal", ftCurrency, 0, false, ""},
                         {"CashWalp", ftCurrency, 0, false, ""},
                         {"BudDone", ftBoolean, 0, false, ""},
                         {"NDate", ftWord, 0, true, ""},
                         {"CountryCode", ftString, 2, false, ""},
                         {"CurrencyName", ftString, 10, false, ""},
                     },
                     {
                         {"", "Currency", "", true},
                         {"CountryCodex", "CountryCode", "", false},
                     }});
  // BudgetAverage and StDev are the only fields with a display format: a value of 1234567 shows as
  // 1,234,567. The table has no primary index.
  layouts.push_back({"BudgetList",
                     {
                         {"Dates", ftDate, 0, false, ""},
                         {"Budget", ftString, 8, true, ""},
                         {"Shekels", ftCurrency, 0, false, ""},
                         {"EffDol", ftCurrency, 0, false, ""},
                         {"Dollars", ftCurrency, 0, false, ""},
                         {"BudgetTotal", ftCurrency, 0, false, ""},
                         {"BudgetCount", ftSmallint, 0, false, ""},
                         {"BudgetAverage", ftFloat, 0, false, "", "###,###,###"},
                         {"BudgetSum", ftCurrency, 0, false, ""},
                         {"StDev", ftFloat, 0, false, "", "###,###,###"},
                     },
                     {
                         {"Dates_Budgetx", "Dates;Budget", "", false},
                     }});
  // Comments is a yes/no field here, while the transaction tables hold text under the same name,
  // so code that copies by field name must not mix them up. The table has no primary index, and
  // none of its indexes is unique, so the same payee may appear more than once.
  layouts.push_back({"PaidTo",
                     {
                         {"PaidToFm", ftString, 35, true, ""},
                         {"Budget", ftString, 8, true, ""},
                         {"Activ", ftString, 1, true, ""},
                         {"For", ftString, 35, false, ""},
                         {"Comments", ftBoolean, 0, false, ""},
                         {"PhoneNumber", ftString, 12, false, ""},
                         {"TaxDed", ftBoolean, 0, false, ""},
                         {"NoCkNo", ftBoolean, 0, false, ""},
                         {"LastDate", ftDate, 0, false, ""},
                         {"BudgetAlt", ftString, 8, false, ""},
                         {"UseOnce", ftBoolean, 0, false, ""},
                         {"Flag", ftBoolean, 0, false, ""},
                         {"Notes", ftMemo, 0, false, ""},
                     },
                     {
                         {"Activ_Budget_PaidTox", "Activ;Budget;PaidToFm", "", false},
                         {"Budget_PaidTox", "Budget;PaidToFm", "", false},
                         {"PaidToFm_Budget", "PaidToFm;Budget", "", false},
                     }});
  // Activ is a required boolean in this table but a one-character string in ChFi and PaidTo; a
  // filter on it has to be written differently.
  layouts.push_back({"BudNam",
                     {
                         {"Budget", ftString, 8, true, ""},
                         {"Ordr", ftWord, 0, true, ""},
                         {"Spent", ftBoolean, 0, false, ""},
                         {"Income", ftBoolean, 0, false, ""},
                         {"TaxDed", ftBoolean, 0, false, ""},
                         {"Business", ftBoolean, 0, false, ""},
                         {"DepType", ftString, 1, false, ""},
                         {"NoChNo", ftBoolean, 0, false, ""},
                         {"Activ", ftBoolean, 0, true, ""},
                         {"NoTax", ftBoolean, 0, false, ""},
                     },
                     {
                         {"", "Budget", "", true},
                         {"Orderx", "Ordr", "", false},
                     }});
  // Rate is a required text of up to 6 characters here, not a number as in Curency; the number is
  // in Charge.
  layouts.push_back({"UtilRates",
                     {
                         {"Rate", ftString, 6, true, ""},
                         {"Fixed", ftBoolean, 0, false, ""},
                         {"Service", ftString, 15, false, ""},
                         {"Relevant", ftBoolean, 0, false, ""},
                         {"Charge", ftFloat, 0, false, ""},
                         {"Ll", ftSmallint, 0, false, ""},
                         {"Ul", ftSmallint, 0, false, ""},
                     },
                     {}});
  return layouts;
}

}  // namespace

// The list is built on the first call and kept until the program ends, so references into it stay
// valid and callers may hold them.
const std::vector<TTableLayout>& StoredTableLayouts() {
  static const std::vector<TTableLayout> layouts = BuildLayouts();
  return layouts;
}

// Letter case does not matter: "checks" finds "Checks". An unknown name raises instead of
// returning an empty layout, so callers need no test.
const TTableLayout& StoredTableLayout(const std::string& TableName) {
  for (const TTableLayout& layout : StoredTableLayouts()) {
    if (SameText(layout.TableName, TableName)) return layout;
  }
  throw EDatabaseError("No finance table is named " + TableName);
}

// Starts from the transaction list and drops what a stored table insists on, so a work table can
// take rows with empty fields.
std::vector<TFieldLayout> WorkTableFields(bool AutoIncRecNo, bool SignedCheckNo, bool SortField) {
  std::vector<TFieldLayout> fields = TransactionFields(AutoIncRecNo ? ftAutoInc : ftInteger, false,
                                                       SignedCheckNo ? ftSmallint : ftWord, false);
  for (TFieldLayout& field : fields) {
    // Bank, Account and Currency are required in the shared list whatever the arguments, so the
    // flag has to be cleared field by field.
    field.Required = false;
    field.DefaultValue.clear();
  }
  // Without the sort field the list has 25 entries, with Memo at position 24. NSort takes position
  // 24 and Memo moves to 25, so positions 0 to 23 agree between tables with and without it.
  // BuildSortedView copies by position up to NSort and relies on this.
  if (SortField) fields.insert(fields.end() - 1, {"NSort", ftInteger, 0, false, ""});
  return fields;
}

// Replaces the definitions held by the table object; creating the table from them is left to the
// caller. Clearing first means a second call does not double the entries.
void DefineStoredTable(app::TStoreTable& Table, const TTableLayout& Layout) {
  Table.FieldDefs().Clear();
  Table.IndexDefs().Clear();
  int32_t number = 0;
  for (const TFieldLayout& field : Layout.Fields) {
    // Field numbers start at 1 and follow the layout's order, the order CheckStoredTableFields
    // later expects.
    Table.FieldDefs().Add(++number, field.Name, field.DataType, field.Size, field.Required,
                          field.DefaultValue);
  }
  for (const TIndexLayout& index : Layout.Indexes) {
    TIndexOptions options;
    // Primary and unique are set independently: the first index of BudNam gets both, that of ChFi
    // only the primary option, and Bankx neither.
    if (index.Name.empty()) options.Include(ixPrimary);
    if (index.Unique) options.Include(ixUnique);
    Table.IndexDefs().Add(index.Name, index.Fields, tablestore::icNone, index.DescFields, options);
  }
}

// Raises EDatabaseError at the first difference and returns normally when the fields match in
// number, order, name, type and size. Required flags, defaults and indexes are not compared.
void CheckStoredTableFields(app::TStoreTable& Table, const TTableLayout& Layout) {
  tablestore::TStoreFieldDefs& defs = Table.FieldDefs();
  // Reads the definitions from the table itself, so the comparison is not made against ones set
  // earlier in memory.
  defs.Update();
  // Never returns, which the loop depends on: after the test for a missing field, GetItem is
  // reached only with a valid position.
  auto refuse = [&](const std::string& What) {
    throw EDatabaseError("The table " + Layout.TableName + " in " + Table.DatabaseName() +
                         " is not a finance table of this program: " + What);
  };
  for (size_t i = 0; i < Layout.Fields.size(); ++i) {
    const TFieldLayout& want = Layout.Fields[i];
    if (static_cast<int32_t>(i) >= defs.Count()) refuse("the field " + want.Name + " is missing");
    const tablestore::TStoreFieldDef* have = defs.GetItem(static_cast<int32_t>(i));
    if (!SameText(have->Name(), want.Name)) {
      refuse("field " + std::to_string(i + 1) + " is " + have->Name() + " instead of " + want.Name);
    }
    // A size of 0 in the layout means the size is not compared, as for dates and numbers. For
    // Bank, a string of 8, a stored length of 10 is refused.
    if (have->DataType() != want.DataType || (want.Size != 0 && have->Size() != want.Size)) {
      refuse("the field " + want.Name + " has another type or size");
    }
  }
  // Missing fields were caught in the loop, so only surplus ones at the end can make the counts
  // differ here.
  if (defs.Count() != static_cast<int32_t>(Layout.Fields.size())) {
    refuse("it has " + std::to_string(defs.Count()) + " fields instead of " +
           std::to_string(Layout.Fields.size()));
  }
}

void ApplyDisplayFormats(TDataSet& Table, const TTableLayout& Layout) {
  for (const TFieldLayout& field : Layout.Fields) {
    if (field.DisplayFormat.empty()) continue;
    // A field that is absent from the dataset or is not numeric gives a null pointer and is
    // skipped, so the dataset may hold just part of the layout.
    if (auto* numeric = dynamic_cast<TNumericField*>(Table.FindField(field.Name))) {
      numeric->SetDisplayFormat(field.DisplayFormat);
    }
  }
}

// Takes over name, type, size and the required flag only; default values and display formats in
// the list have no effect on a memory table defined this way.
void DefineMemTable(app::TlumMemTable& Table, const std::vector<TFieldLayout>& Fields) {
  Table.FieldDefs().Clear();
  for (const TFieldLayout& field : Fields) {
    Table.FieldDefs().Add(field.Name, field.DataType, field.Size, field.Required);
  }
}

}  // namespace finance
