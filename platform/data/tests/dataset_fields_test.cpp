// Fields on a dataset: default and persistent fields, calculated and lookup fields,
// validation, new-record defaults, and the events around posting.
#include <gtest/gtest.h>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/tests/test_dataset.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"

using namespace datatest;

namespace {

// No field object exists before Open here, so Open has to build the three fields from the
// definitions, each with the class that suits its definition's type and with the dataset as owner.
TEST(DataSetFields, DefaultFieldsFollowTheDefinitions) {
  TTestDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger, 0, true);
  ds.FieldDefs().Add("Name", ftString, 12);
  ds.FieldDefs().Add("Note", ftMemo);
  ds.Open();
  ASSERT_EQ(ds.FieldCount(), 3);
  EXPECT_TRUE(ds.DefaultFields());
  EXPECT_NE(dynamic_cast<TIntegerField*>(ds.Fields()[0]), nullptr);
  EXPECT_TRUE(ds.Fields()[0]->Required());
  EXPECT_EQ(ds.Fields()[1]->Size(), 12);
  // Size counts characters and DataSize bytes: a string of 12 needs 12 bytes plus one for the
  // closing zero, so 13.
  EXPECT_EQ(ds.Fields()[1]->DataSize(), 13);
  EXPECT_NE(dynamic_cast<TMemoField*>(ds.Fields()[2]), nullptr);
  // Field numbers count from 1 and the Fields list from 0, so the third definition is Fields()[2]
  // with number 3.
  EXPECT_EQ(ds.Fields()[2]->FieldNo(), 3);
  EXPECT_EQ(ds.Fields()[2]->Owner(), &ds);
  EXPECT_EQ(ds.GetFieldNames(), (std::vector<std::string>{"ID", "Name", "Note"}));
}

TEST(DataSetFields, PersistentFieldsTakeTheirNumberFromTheDefinitionAndKeepTheirType) {
  TTestDataSet ds;
  ds.FieldDefs().Add("A", ftInteger);
  ds.FieldDefs().Add("B", ftInteger);
  ds.FieldDefs().Add("C", ftString, 5);
  // Only C and B, in that order, B as a float field: its own type wins.
  auto* c = new TStringField(&ds);
  c->SetFieldName("C");
  c->SetSize(5);
  c->SetDataSet(&ds);
  auto* b = new TFloatField(&ds);
  b->SetFieldName("B");
  b->SetDataSet(&ds);
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  ASSERT_EQ(ds.FieldCount(), 2);
  // FieldNo is the place among the definitions, not in the Fields list: C is the first field
  // attached but the third definition, so it gets 3, and B gets 2.
  EXPECT_EQ(c->FieldNo(), 3);
  EXPECT_EQ(b->FieldNo(), 2);
  // B is defined as ftInteger, yet the field object made for it decides how it is read.
  EXPECT_EQ(b->DataType(), ftFloat);
  // Once a field has been attached by hand, Open adds none for the other definitions, so A is in
  // the table but has no field to read it through.
  EXPECT_EQ(ds.FindField("A"), nullptr);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 2);  // persistent fields stay
  // The dataset owns b, so a field deleted early has to take itself off the dataset's list; the
  // count drops from 2 to 1 while c stays.
  delete b;                       // a freed field leaves its dataset
  EXPECT_EQ(ds.FieldCount(), 1);
}

TEST(DataSetFields, PersistentFieldWithoutADefinitionFailsTheOpen) {
  TTestDataSet ds;
  ds.FieldDefs().Add("A", ftInteger);
  auto* ghost = new TIntegerField(&ds);
  ghost->SetFieldName("Ghost");
  ghost->SetDataSet(&ds);
  // ThrownMessage runs the callable and hands back the text of what it raised. A failed Open must
  // also leave the dataset closed, which the next line checks.
  EXPECT_EQ(ThrownMessage([&] { ds.Open(); }), "Field 'Ghost' not found");
  EXPECT_FALSE(ds.Active());
}

TEST(DataSetFields, FieldWithoutADatasetRaisesInsteadOfCrashing) {
  TStringField text(nullptr);
  text.SetFieldName("Text");
  TIntegerField number(nullptr);
  number.SetFieldName("Number");
  TMemoField memo(nullptr);
  memo.SetFieldName("Memo");
  // Each row pairs a field with one operation, so reads, writes and stream loading can share one
  // expectation. The fields are plain locals without an owner, and the rows merely point at them.
  struct Case {
    const char* name;
    TField* field;
    std::function<void(TField*)> use;
  };
  TStringStream stream("x");
  const std::vector<Case> cases = {
      {"write a text", &text, [](TField* F) { F->SetAsString("abc"); }},
      {"read a text", &text, [](TField* F) { F->AsString(); }},
      {"write a number", &number, [](TField* F) { F->SetAsInteger(1); }},
      {"ask for null", &number, [](TField* F) { F->IsNull(); }},
      {"old value", &number, [](TField* F) { F->OldValue(); }},
      {"new value", &number, [](TField* F) { F->NewValue(); }},
      {"write the new value", &number, [](TField* F) { F->SetNewValue(Variant(1)); }},
      {"load a memo", &memo,
       [&](TField* F) { static_cast<TBlobField*>(F)->LoadFromStream(stream); }},
  };
  // The expected message is built from the field's own name, so a row for number expects "Field
  // 'Number' has no dataset", whichever operation was tried.
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownMessage([&] { c.use(c.field); }),
              "Field '" + c.field->FieldName() + "' has no dataset")
        << c.name;
  }
}

TEST(DataSetFields, FieldIndexReordersTheFields) {
  auto ds = MakePeople({"Ann"});
  TField* amount = ds->FieldByName("Amount");
  // Moving Amount to position 0 pushes the fields that stood before it one place back, so ID is
  // found at position 1 afterwards.
  amount->SetIndex(0);
  EXPECT_EQ(ds->Fields()[0], amount);
  EXPECT_EQ(ds->Fields()[1]->FieldName(), "ID");
  EXPECT_EQ(amount->Index(), 0);
}

// A dataset with ID, Qty, Price and a calculated Total = Qty * Price.
std::unique_ptr<TTestDataSet> MakeOrders() {
  auto ds = std::make_unique<TTestDataSet>();
  ds->FieldDefs().Add("ID", ftInteger);
  ds->FieldDefs().Add("Qty", ftInteger);
  ds->FieldDefs().Add("Price", ftFloat);
  // Attaching Total by hand below stops Open from building default fields, so the three data
  // fields must be created here too. Without this loop, Qty and Price would have no field and the
  // calculation could not find them.
  for (int i = 0; i < 3; ++i) {
    // CreateField attaches the new field to the dataset passed in, which also owns it, so the
    // returned pointer is not needed.
    TField* f = ds->FieldDefs().Items(i)->CreateField(ds.get());
    (void)f;
  }
  auto* total = new TFloatField(ds.get());
  total->SetFieldName("Total");
  // Total has no definition. A data field without one makes Open fail, so the kind must be set to
  // calculated before the dataset is opened.
  total->SetFieldKind(fkCalculated);
  total->SetDataSet(ds.get());
  // The handler works on the dataset it is passed and reads Qty and Price from it, so the result
  // follows the record being calculated at that moment.
  ds->OnCalcFields = [](TDataSet* D) {
    D->FieldByName("Total")->SetAsFloat(D->FieldByName("Qty")->AsInteger() *
                                        D->FieldByName("Price")->AsFloat());
  };
  return ds;
}

TEST(DataSetFields, CalculatedFieldsLiveInTheCalculatedArea) {
  auto ds = MakeOrders();
  ds->Open();
  TField* total = ds->FieldByName("Total");
  // A calculated field matches no definition, so it has no number of its own and reports -1.
  EXPECT_EQ(total->FieldNo(), -1);
  EXPECT_EQ(total->Offset(), 0);
  EXPECT_EQ(ds->CalcFieldsSize(), 9);  // has-value byte + 8-byte double
  // The values go to ID, Qty and Price in order; Total is not among them and comes from the
  // handler: 3 * 2.5 = 7.5.
  ds->AppendRecord({Variant(1), Variant(3), Variant(2.5)});
  EXPECT_DOUBLE_EQ(total->AsFloat(), 7.5);
  // Editing a data field recalculates at once.
  ds->Edit();
  // The write to Qty must trigger the calculation before any Post: 4 * 2.5 = 10.0 is expected
  // while the record is still being edited, and the same value after posting.
  ds->FieldByName("Qty")->SetAsInteger(4);
  EXPECT_DOUBLE_EQ(total->AsFloat(), 10.0);
  ds->Post();
  EXPECT_DOUBLE_EQ(total->AsFloat(), 10.0);
  // Writing a calculated field outside the calculation is refused like any browse write.
  EXPECT_EQ(ThrownMessage([&] { total->SetAsFloat(1); }), SNotEditing);
}

TEST(DataSetFields, LookupFieldsResolveThroughTheLookupDataset) {
  auto countries = std::make_unique<TTestDataSet>();
  countries->FieldDefs().Add("Code", ftString, 2);
  countries->FieldDefs().Add("Country", ftString, 20);
  countries->Open();
  countries->AppendRecord({Variant(std::string("US")), Variant(std::string("United States"))});
  // Appending leaves the countries on this last row, IL. The check further down that the lookup
  // dataset did not move relies on that position.
  countries->AppendRecord({Variant(std::string("IL")), Variant(std::string("Israel"))});

  TTestDataSet people;
  people.FieldDefs().Add("Name", ftString, 10);
  people.FieldDefs().Add("CountryCode", ftString, 2);
  // As with any field attached by hand, the lookup field below keeps Open from making the default
  // ones, so the two data fields are created explicitly.
  for (int i = 0; i < 2; ++i) people.FieldDefs().Items(i)->CreateField(&people);
  auto* country = new TStringField(&people);
  country->SetFieldName("CountryName");
  country->SetSize(20);
  country->SetFieldKind(fkLookup);
  country->SetLookupDataSet(countries.get());
  // KeyFields names a field of people, while the lookup key and result fields belong to countries.
  // For Dan, CountryCode "IL" is searched in Code, and the row found gives Country, "Israel".
  country->SetKeyFields("CountryCode");
  country->SetLookupKeyFields("Code");
  country->SetLookupResultField("Country");
  country->SetDataSet(&people);
  people.Open();
  people.AppendRecord({Variant(std::string("Dan")), Variant(std::string("IL"))});
  // No country has the code XX, so Ed's lookup must come out as null rather than keep the name
  // found for Dan.
  people.AppendRecord({Variant(std::string("Ed")), Variant(std::string("XX"))});
  people.First();
  EXPECT_EQ(country->AsString(), "Israel");
  people.Next();
  EXPECT_TRUE(country->IsNull());
  // The lookup dataset did not move.
  EXPECT_EQ(countries->FieldByName("Code")->AsString(), "IL");
  people.Close();
  countries.reset();  // the lookup field forgets a freed lookup dataset
  EXPECT_EQ(country->LookupDataSet(), nullptr);
}

// Finds a record as the table-store datasets do: fetched into the temporary buffer while the
// dataset stays where it is, and its values read from there.
class TInPlaceLookupDataSet : public TTestDataSet {
 public:
  // Scans the rows from the top and returns the values of the first match, or null when no row
  // matches. The cursor is left alone because each candidate goes into the temporary buffer.
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override {
    // The dataset is brought to browse state first, so the scan does not run in the middle of an
    // edit.
    CheckBrowseMode();
    TRecordBuffer temp = TempBuffer();
    for (int32_t i = 0; i < RowTotal(); ++i) {
      // Rows the dataset does not currently show are passed over, so a lookup cannot return a
      // record that is hidden from the user of the dataset.
      if (!RowShows(i)) continue;
      // The buffer must be filled for row i before its key is compared, since both the key and the
      // result are read from this buffer and not from the current record.
      FillRow(AsRowBuffer(temp), i);
      // Both sides are compared as text, so a single key matches whichever variant type holds it:
      // an integer 1 equals a string "1".
      if (VarToStr(BufferFieldValues(temp, KeyFields)) == VarToStr(KeyValues)) {
        return BufferFieldValues(temp, ResultFields);
      }
    }
    return Variant::Null();
  }
};

// The currency table's lookup fields: the country's name and its dialing code, the latter a
// calculated field of the countries, whichever way the countries dataset finds the record.
TEST(DataSetFields, LookupFieldsReadTheRecordTheLookupFound) {
  // The whole scenario runs twice with the same expectations: once with the stock Lookup and once
  // with the override that reads from the temporary buffer.
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "found in the temporary buffer" : "found by moving");
    // The two branches yield different pointer types, and the derived one converts to the base
    // pointer. Lookup is virtual, so the lookup fields reach the override through this base
    // pointer.
    std::unique_ptr<TTestDataSet> countries =
        inPlace ? std::make_unique<TInPlaceLookupDataSet>() : std::make_unique<TTestDataSet>();
    countries->FieldDefs().Add("Code", ftString, 2);
    countries->FieldDefs().Add("Country", ftString, 20);
    countries->FieldDefs().Add("Prefix", ftInteger);
    for (int i = 0; i < 3; ++i) countries->FieldDefs().Items(i)->CreateField(countries.get());
    auto* dialing = new TStringField(countries.get());
    dialing->SetFieldName("Dialing");
    dialing->SetSize(6);
    dialing->SetFieldKind(fkCalculated);
    dialing->SetDataSet(countries.get());
    // Dialing is put together from Prefix, so 972 gives "+972". It is right only if the
    // calculation ran for the record the lookup found, not for the one the countries stand on.
    countries->OnCalcFields = [](TDataSet* DataSet) {
      DataSet->FieldByName("Dialing")->SetAsString("+" +
                                                   DataSet->FieldByName("Prefix")->AsString());
    };
    countries->Open();
    countries->AppendRecord({Variant("US"), Variant("United States"), Variant(1)});
    countries->AppendRecord({Variant("IL"), Variant("Israel"), Variant(972)});
    countries->AppendRecord({Variant("FR"), Variant("France"), Variant(33)});
    // First and Next park the countries on the middle row, IL. A lookup that forgot to return
    // would leave them on another row and show up in the check on Code below.
    countries->First();
    countries->Next();

    TTestDataSet currencies;
    currencies.FieldDefs().Add("Currency", ftString, 1);
    currencies.FieldDefs().Add("CountryCode", ftString, 2);
    for (int i = 0; i < 2; ++i) currencies.FieldDefs().Items(i)->CreateField(&currencies);
    // Builds one lookup field on currencies. Both fields share the same key and differ in the
    // result they fetch: Country is stored data, Dialing is calculated.
    auto lookup = [&](const char* Name, const char* Result) {
      auto* field = new TStringField(&currencies);
      field->SetFieldName(Name);
      field->SetSize(20);
      field->SetFieldKind(fkLookup);
      field->SetLookupDataSet(countries.get());
      field->SetKeyFields("CountryCode");
      field->SetLookupKeyFields("Code");
      field->SetLookupResultField(Result);
      field->SetDataSet(&currencies);
      return field;
    };
    TField* name = lookup("CountryName", "Country");
    TField* code = lookup("DialingCode", "Dialing");
    currencies.Open();
    currencies.AppendRecord({Variant("S"), Variant("IL")});
    currencies.AppendRecord({Variant("E"), Variant("FR")});
    currencies.AppendRecord({Variant("X"), Variant("XX")});
    struct Case {
      const char* country;
      const char* dialing;  // nil: no country
    };
    // The order matches the records appended above, since the loop steps through both together.
    // The pair of null pointers stands for currency X, whose code XX has no country.
    const Case cases[] = {{"Israel", "+972"}, {"France", "+33"}, {nullptr, nullptr}};
    currencies.First();
    for (const Case& c : cases) {
      if (c.country != nullptr) {
        EXPECT_EQ(name->AsString(), c.country);
        EXPECT_EQ(code->AsString(), c.dialing);
      } else {
        EXPECT_TRUE(name->IsNull());
        EXPECT_TRUE(code->IsNull());
      }
      currencies.Next();
    }
    currencies.First();
    currencies.Edit();
    // The record's key changes from IL to US while the edit is still open, and the name must
    // follow before Post; the dialing code, "+1", is checked after it.
    currencies.FieldByName("CountryCode")->SetAsString("US");
    EXPECT_EQ(name->AsString(), "United States") << "a new key looks up again";
    currencies.Post();
    EXPECT_EQ(code->AsString(), "+1");
    EXPECT_EQ(countries->FieldByName("Code")->AsString(), "IL") << "the countries did not move";
    // Several result fields are separated by semicolons and come back as a variant array in the
    // same order, here France and "+33". The second element is read at the lower bound plus one,
    // so the test does not assume where the array starts.
    const Variant both = countries->Lookup("Code", Variant("FR"), "Country;Dialing");
    ASSERT_TRUE(VarIsArray(both));
    EXPECT_EQ(VarToStr(both.GetElement(VarArrayLowBound(both, 1) + 1)), "+33");
    // Working out Dialing for the found record involves a calculation, and afterwards the
    // countries must be back in their ordinary state.
    EXPECT_EQ(countries->State(), dsBrowse);
    EXPECT_EQ(countries->CalcBuffer(), nullptr) << "the calculation buffer is put back";
  }
}

TEST(DataSetFields, OnValidateSeesTheNewValueAndCanRejectIt) {
  auto ds = MakePeople({"Ann"});
  TField* name = ds->FieldByName("Name");
  std::string seen;
  // While the handler runs, the field reads as the value being written, not the stored one.
  // Throwing from here makes SetAsString fail and leaves the earlier value in place.
  name->OnValidate = [&](TField* F) {
    seen = F->AsString();
    if (seen == "Bad") throw EDatabaseError("Name refused");
  };
  ds->Edit();
  name->SetAsString("Good");
  EXPECT_EQ(seen, "Good");
  EXPECT_EQ(ThrownMessage([&] { name->SetAsString("Bad"); }), "Name refused");
  EXPECT_EQ(name->AsString(), "Good");  // the refused value was not stored
  // A silent abort keeps the old value quietly.
  name->OnValidate = [](TField*) { throw EAbort(); };
  EXPECT_THROW(name->SetAsString("Other"), EAbort);
  EXPECT_EQ(name->AsString(), "Good");
  // The handler that aborts is still attached, so this Post goes through only because posting does
  // not validate the field again.
  ds->Post();
}

TEST(DataSetFields, OnNewRecordGivesDefaults) {
  auto ds = MakePeople({"Ann"});
  ds->OnNewRecord = [](TDataSet* D) {
    D->FieldByName("Name")->SetAsString("Default");
    D->FieldByName("Amount")->SetAsFloat(1.5);
  };
  // OnNewRecord runs inside Append, so the defaults are already readable when the call returns.
  ds->Append();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Default");
  EXPECT_FALSE(ds->Modified());  // defaults are not the user's changes
  ds->FieldByName("ID")->SetAsInteger(2);
  // The default Amount was never touched by hand, yet it must be stored with the record and read
  // back as 1.5.
  ds->Post();
  EXPECT_DOUBLE_EQ(ds->FieldByName("Amount")->AsFloat(), 1.5);
}

TEST(DataSetFields, BeforePostAbortingSilentlyKeepsTheEdit) {
  auto ds = MakePeople({"Ann"});
  ds->BeforePost = [](TDataSet*) { throw EAbort(); };
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Kept");
  // The abort has to reach the caller. The dataset stays in edit state with "Kept" in its buffer,
  // which is why the second Post below can store it without another write.
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  // Nothing was stored: the row still holds the old name (after ID's 5-byte slot, its value byte).
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ds->Rows()[0].Slots[6])), "Ann");
  ds->BeforePost = nullptr;  // handlers can be detached and put back
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Kept");
}

// One row of the post-error table: how many posts fail in a row, what the handler answers, and
// what must come of it.
struct PostErrorCase {
  const char* name;
  int32_t failures;
  // Answers are given in call order and the last one repeats, so there must be at least one.
  std::vector<TDataAction> answers;
  const char* outcome;  // "posted", "raised", "aborted"
  int32_t handler_calls;
};

// GoogleTest finds this overload by the parameter's type and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const PostErrorCase& C, std::ostream* Os) {
  *Os << C.name;
}

class DataSetPostError : public ::testing::TestWithParam<PostErrorCase> {};

TEST_P(DataSetPostError, TheHandlersAnswerDecides) {
  const PostErrorCase& c = GetParam();
  auto ds = MakePeople({"Ann"});
  int32_t calls = 0;
  ds->OnPostError = [&](TDataSet*, EDatabaseError& E, TDataAction& Action) {
    EXPECT_NE(E.Message().find("Record locked"), std::string::npos);
    // The index stops at the last answer. With {daRetry} both calls use index 0; with {daRetry,
    // daFail} the first call uses 0 and the second 1. An empty list would give index -1, which the
    // cast turns into a huge number.
    Action = c.answers[static_cast<size_t>(
        std::min<int32_t>(calls, static_cast<int32_t>(c.answers.size()) - 1))];
    ++calls;
  };
  ds->FailNextPosts(c.failures);
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Zed");
  std::string outcome = "posted";
  // The silent abort and the database error are caught separately, because the table tells
  // "aborted" from "raised".
  try {
    ds->Post();
  } catch (const EAbort&) {
    outcome = "aborted";
  } catch (const EDatabaseError&) {
    outcome = "raised";
  }
  EXPECT_EQ(outcome, c.outcome) << c.name;
  EXPECT_EQ(calls, c.handler_calls) << c.name;
  // A post that did not go through must leave the dataset in edit state, so the user's changes are
  // still there to correct or cancel.
  EXPECT_EQ(ds->State(), outcome == std::string("posted") ? dsBrowse : dsEdit) << c.name;
}

// With two failures and daRetry, the handler is called twice and the third attempt succeeds. In
// the last row three failures are set up, but the second answer is daFail, so the error is raised
// after two calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataSetPostError,
    ::testing::Values(PostErrorCase{"retry until it works", 2, {daRetry}, "posted", 2},
                      PostErrorCase{"fail passes the error on", 1, {daFail}, "raised", 1},
                      PostErrorCase{"abort is silent", 1, {daAbort}, "aborted", 1},
                      PostErrorCase{"retry then give up", 3, {daRetry, daFail}, "raised", 2}));

TEST(DataSetFields, ConversionsBetweenTypes) {
  TFormatSettings monthFirst = GetFormatSettings();
  monthFirst.ShortDateFormat = "MM/dd/yyyy";
  monthFirst.DateSeparator = '/';
  monthFirst.TimeSeparator = ':';
  // The settings must be in force before the table below is built, because its expected texts come
  // from DateToStr and DateTimeToStr, and must last through the test, because the typed dates are
  // read month first.
  const TThreadFormatSettings settings(monthFirst);
  TTestDataSet ds;
  ds.FieldDefs().Add("I", ftInteger);
  ds.FieldDefs().Add("S", ftSmallint);
  ds.FieldDefs().Add("B", ftBoolean);
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("T", ftString, 8);
  ds.FieldDefs().Add("D", ftDate);
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.FieldDefs().Add("L", ftLargeint);
  ds.Open();
  // Fields can be written only in an editing state, so all the conversions are tried on one new
  // record that is cancelled at the end.
  ds.Append();
  struct Case {
    const char* field;
    std::function<void(TField*)> write;
    std::string as_string;
  };
  // Each row writes through one setter and reads back as text. A string of size 8 cuts "truncated
  // text" to "truncate", and a date field drops the 0.75 of a day added to 29 February 2024.
  const std::vector<Case> cases = {
      {"I", [](TField* F) { F->SetAsString(" 42 "); }, "42"},
      {"I", [](TField* F) { F->SetAsFloat(2.5); }, "2"},  // rounds half to even
      {"S", [](TField* F) { F->SetAsInteger(-7); }, "-7"},
      {"B", [](TField* F) { F->SetAsString("t"); }, "True"},
      {"B", [](TField* F) { F->SetAsBoolean(false); }, "False"},
      {"F", [](TField* F) { F->SetAsString("1.25"); }, "1.25"},
      {"T", [](TField* F) { F->SetAsInteger(123); }, "123"},
      {"T", [](TField* F) { F->SetAsString("truncated text"); }, "truncate"},
      {"D", [](TField* F) { F->SetAsDateTime(EncodeDate(2024, 2, 29) + 0.75); },
       DateToStr(EncodeDate(2024, 2, 29))},
      // A typed date and time (SetText) with its year in four digits is read as a stored one.
      {"DT", [](TField* F) { F->SetText("12/15/2026 10:30"); },
       DateTimeToStr(EncodeDate(2026, 12, 15) + EncodeTime(10, 30, 0, 0))},
      // A text the program wrote keeps the stored reading, which runs on past a year's four
      // digits into the hour.
      {"DT", [](TField* F) { F->SetAsString("12/15/20266"); },
       DateTimeToStr(EncodeDate(2026, 12, 15) + EncodeTime(6, 0, 0, 0))},
      // A typed whole number is read in decimal digits, blanks around it allowed; a text the
      // program wrote may still be hexadecimal.
      {"I", [](TField* F) { F->SetText(" 12 "); }, "12"},
      {"L", [](TField* F) { F->SetText("-9223372036854775808"); }, "-9223372036854775808"},
      {"I", [](TField* F) { F->SetAsString("$12"); }, "18"},
  };
  for (const Case& c : cases) {
    TField* field = ds.FieldByName(c.field);
    c.write(field);
    EXPECT_EQ(field->AsString(), c.as_string) << c.field;
  }
  struct Bad {
    const char* field;
    std::function<void(TField*)> write;
    std::string message;
  };
  // These writes must raise the exact message. 40000 fits the integer passed in but not a 16-bit
  // field, and a boolean field has no date reading at all, so that row fails on the type and not
  // on the value.
  const std::vector<Bad> bad = {
      {"I", [](TField* F) { F->SetAsString("x1"); },
       "'x1' is not a valid integer value for field 'I'"},
      {"S", [](TField* F) { F->SetAsInteger(40000); },
       "40000 is not a valid value for field 'S'. The allowed range is -32768 to 32767"},
      {"B", [](TField* F) { F->SetAsString("maybe"); },
       "'maybe' is not a valid boolean value for field 'B'"},
      {"B", [](TField* F) { F->SetAsDateTime(1); }, "Cannot access field 'B' as type DateTime"},
      {"F", [](TField* F) { F->SetAsString("1.2.3"); },
       "'1.2.3' is not a valid floating point value for field 'F'"},
      // What a person typed into a date's editor is refused, not read as another date.
      {"DT", [](TField* F) { F->SetText("12/15/20266"); },
       "'12/15/20266' is not a valid date and time"},
      {"DT", [](TField* F) { F->SetText("12/15/202 10:30"); },
       "'12/15/202 10:30' is not a valid date and time"},
      {"D", [](TField* F) { F->SetText("12/15/202"); }, "'12/15/202' is not a valid date"},
      // Nor is a typed "$12" taken as hexadecimal 18, or a bit pattern as -1.
      {"I", [](TField* F) { F->SetText("$12"); },
       "'$12' is not a valid integer value for field 'I'"},
      {"S", [](TField* F) { F->SetText("0x10"); },
       "'0x10' is not a valid integer value for field 'S'"},
      {"L", [](TField* F) { F->SetText("$FFFFFFFFFFFFFFFF"); },
       "'$FFFFFFFFFFFFFFFF' is not a valid integer value for field 'L'"},
  };
  for (const Bad& c : bad) {
    EXPECT_EQ(ThrownMessage([&] { c.write(ds.FieldByName(c.field)); }), c.message) << c.field;
  }
  ds.FieldByName("I")->Clear();
  // A cleared field reads as an empty text and as 0, so IsNull is what tells it from a stored
  // zero.
  EXPECT_TRUE(ds.FieldByName("I")->IsNull());
  EXPECT_EQ(ds.FieldByName("I")->AsString(), "");
  EXPECT_EQ(ds.FieldByName("I")->AsInteger(), 0);
  ds.Cancel();
}

TEST(DataSetFields, TextFieldReadAsANumber) {
  TTestDataSet ds;
  ds.FieldDefs().Add("T", ftString, 12);
  ds.Open();
  ds.Append();
  TField* field = ds.FieldByName("T");
  struct Case {
    std::string text;
    // Every reader returns text, so integers, floats and currency values can share one column with
    // the error messages.
    std::function<std::string(TField*)> read;
    std::string expected;  // the value as text, or the message raised
  };
  auto integer = [](TField* F) { return IntToStr(F->AsInteger()); };
  // An empty text reads as 0 instead of raising. 9000000000 is above the 32-bit limit of
  // 2147483647, so that row reads through AsLargeInt.
  const std::vector<Case> cases = {
      {" 42 ", integer, "42"},
      {"", integer, "0"},
      {"x1", integer, "'x1' is not a valid integer value for field 'T'"},
      {"9000000000", [](TField* F) { return IntToStr(F->AsLargeInt()); }, "9000000000"},
      {"2.5", [](TField* F) { return FloatToStr(F->AsFloat()); }, "2.5"},
      {"1.2.3", [](TField* F) { return FloatToStr(F->AsFloat()); },
       "'1.2.3' is not a valid floating point value for field 'T'"},
      {"12.3456", [](TField* F) { return CurrToStr(F->AsCurrency()); }, "12.3456"},
  };
  for (const Case& c : cases) {
    field->SetAsString(c.text);
    std::string got;
    const std::string raised = ThrownMessage([&] { got = c.read(field); });
    // ThrownMessage returns "(nothing raised)" when the read succeeds, and then the value is
    // compared; otherwise got is still empty and the message is compared instead.
    EXPECT_EQ(raised == "(nothing raised)" ? got : raised, c.expected) << c.text;
  }
  ds.Cancel();
}

TEST(DataSetFields, OnChangeRunsAfterEachWrite) {
  auto ds = MakePeople({"Ann"});
  int changes = 0;
  ds->FieldByName("Name")->OnChange = [&](TField*) { ++changes; };
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("A1");
  ds->FieldByName("Name")->SetAsString("A2");
  EXPECT_EQ(changes, 2);
  ds->Cancel();
  // A value written into a search key is no change of the record.
  const TDataSetState saved = ds->SetTempState(dsSetKey);
  ds->FieldByName("Name")->SetAsString("Key");
  ds->RestoreState(saved);
  EXPECT_EQ(changes, 2);
}

TEST(DataSetFields, WrittenBlobsAreClosedWhenTheRecordIsDone) {
  struct Case {
    const char* name;
    std::function<void(TTestDataSet&)> start;
    bool write_blob;
    std::function<void(TTestDataSet&)> finish;
    // How many CloseBlob calls are expected: one for the single BLOB if it was written, none if
    // the record was finished without touching it.
    int32_t closes;
  };
  auto edit = [](TTestDataSet& D) { D.Edit(); };
  auto post = [](TTestDataSet& D) { D.Post(); };
  auto cancel = [](TTestDataSet& D) { D.Cancel(); };
  const std::vector<Case> cases = {
      {"edit, write, post", edit, true, post, 1},
      {"edit, write, cancel", edit, true, cancel, 1},
      {"edit, nothing written, post", edit, false, post, 0},
      {"append, write, cancel", [](TTestDataSet& D) { D.Append(); }, true, cancel, 1},
      {"edit, write, delete", edit, true, [](TTestDataSet& D) { D.Delete(); }, 1},
  };
  for (const Case& c : cases) {
    // A fresh dataset for each case keeps the call count starting from zero.
    TTestDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("Memo", ftMemo);
    ds.Open();
    // Only ID is given, so the memo stays unwritten and this record adds nothing to the count of
    // closes.
    ds.AppendRecord({Variant(1)});
    c.start(ds);
    if (c.write_blob) ds.FieldByName("Memo")->SetAsString("text");
    c.finish(ds);
    EXPECT_EQ(ds.CloseBlobCalls(), c.closes) << c.name;
    // Finishing the record must also clear the mark, or the next record would seem to have a
    // written BLOB.
    EXPECT_FALSE(static_cast<TBlobField*>(ds.FieldByName("Memo"))->Modified()) << c.name;
  }
}

// One dataset through a run of records: a BLOB written in any later record, at the top level or
// inside an object field, by a write or by the application marking it, is closed when that
// record is done; a record that writes none closes none.
TEST(DataSetFields, BlobsWrittenInLaterRecordsAreClosedToo) {
  TTestDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Memo", ftMemo);
  TFieldDef* doc = ds.FieldDefs().Add("Doc", ftADT);
  // Body is a child of the object field, so it is not in the top-level list of definitions and is
  // reached by its path, "Doc.Body".
  doc->ChildDefs().Add("Body", ftMemo);
  ds.Open();
  ds.AppendRecord({Variant(1)});
  auto blob = [&ds](const char* Name) { return static_cast<TBlobField*>(ds.FieldByName(Name)); };
  struct Step {
    const char* name;
    std::function<void()> run;
    int32_t closes;  // CloseBlob calls so far
  };
  // The expected counts run on from step to step: 1, 1, 2, 3, 4, 4, 5, 7. The last step rises by
  // two because both BLOBs were touched in one record. Inserting or reordering steps means
  // recounting those after it.
  const std::vector<Step> steps = {
      {"edit, write, post",
       [&] {
         ds.Edit();
         blob("Memo")->SetAsString("a");
         ds.Post();
       },
       1},
      {"edit, nothing written, post",
       [&] {
         ds.Edit();
         ds.Post();
       },
       1},
      {"edit, write again, post",
       [&] {
         ds.Edit();
         blob("Memo")->SetAsString("b");
         ds.Post();
       },
       2},
      {"edit, nested BLOB marked, post",
       [&] {
         ds.Edit();
         // Nothing is written here; the mark alone must be enough to have the nested BLOB closed.
         blob("Doc.Body")->SetModified(true);
         ds.Post();
       },
       3},
      {"append, write, post",
       [&] {
         ds.Append();
         blob("Memo")->SetAsString("c");
         ds.Post();
       },
       4},
      {"append, nothing written, cancel",
       [&] {
         ds.Append();
         ds.Cancel();
       },
       4},
      {"edit, marked, cancel",
       [&] {
         ds.Edit();
         blob("Memo")->SetModified(true);
         ds.Cancel();
       },
       5},
      {"both written, post",
       [&] {
         ds.Edit();
         blob("Memo")->SetAsString("d");
         blob("Doc.Body")->SetModified(true);
         ds.Post();
       },
       7},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(ds.CloseBlobCalls(), step.closes) << step.name;
    EXPECT_FALSE(blob("Memo")->Modified()) << step.name;
    EXPECT_FALSE(blob("Doc.Body")->Modified()) << step.name;
  }
}

TEST(DataSetFields, BlobFieldsThroughStreams) {
  TTestDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Memo", ftMemo);
  ds.Open();
  ds.Append();
  auto* memo = static_cast<TBlobField*>(ds.FieldByName("Memo"));
  EXPECT_TRUE(memo->IsNull());
  // The display text tells empty from filled by its case: "(Memo)" while the field is null,
  // "(MEMO)" once it holds text.
  EXPECT_EQ(memo->DisplayText(), "(Memo)");
  TStringStream source("line one\r\nline two");
  source.SetPosition(5);  // loading always starts at the stream's beginning
  memo->LoadFromStream(source);
  EXPECT_TRUE(memo->Modified());
  ds.Post();
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(memo->AsString(), "line one\r\nline two");
  // Eight characters, two for the line break and eight more make 18, so the line break is stored
  // unchanged.
  EXPECT_EQ(memo->BlobSize(), 18);
  EXPECT_EQ(memo->DisplayText(), "(MEMO)");
  TStringStream out;
  memo->SaveToStream(out);
  EXPECT_EQ(out.DataString(), "line one\r\nline two");
  std::vector<uint8_t> data;
  EXPECT_EQ(ds.GetBlobFieldData(memo->FieldNo(), data), 18);
  ds.Edit();
  // Clearing needs an edit of its own, since the earlier Post ended the first one; after posting,
  // the memo must read as null again and not as an empty text.
  memo->Clear();
  ds.Post();
  EXPECT_TRUE(memo->IsNull());
}

}  // namespace
