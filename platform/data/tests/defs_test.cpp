// Field and index definitions.
#include <gtest/gtest.h>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/tests/test_dataset.h"

using namespace datatest;

namespace {

// Checks the definitions that describe a dataset's fields and indexes: lookup by name, default and
// permitted sizes, nested definitions and the choice of an index for a list of fields. Names are
// matched without regard to case, and a refused addition must leave the collection as it was. Some
// tests work on a bare TFieldDefs; others use a TTestDataSet and open it to see the definitions
// become live fields. The final test uses a dataset that supplies its own definitions and counts
// how often they are read.
TEST(FieldDefs, AddAndFind) {
  TTestDataSet ds;
  TFieldDefs& defs = ds.FieldDefs();
  TFieldDef* name = defs.Add("Name", ftString, 35, true);
  EXPECT_EQ(name->Size(), 35);
  EXPECT_TRUE(name->Required());
  EXPECT_EQ(name->FieldNo(), 1);
  EXPECT_EQ(defs.Find("NAME"), name);
  EXPECT_EQ(ThrownMessage([&] { defs.Find("Other"); }), "Field 'Other' not found");
  EXPECT_EQ(ThrownMessage([&] { defs.Add("", ftInteger); }), SFieldNameMissing);
  EXPECT_EQ(ThrownMessage([&] { defs.Add("name", ftInteger); }), "Duplicate field name 'name'");
  EXPECT_EQ(defs.Count(), 1);  // a refused add leaves nothing behind
}

TEST(FieldDefs, DataTypeGivesTheDefaultSize) {
  struct Case {
    TFieldType type;
    int32_t size;
  };
  for (const Case& c : {Case{ftString, 20}, Case{ftBytes, 16}, Case{ftBCD, 4}, Case{ftGuid, 38},
                        Case{ftArray, 10}, Case{ftInteger, 0}}) {
    TFieldDefs defs(nullptr);
    TFieldDef* def = defs.AddFieldDef();
    // A deliberately wrong size: SetDataType must replace it with the default of the new type,
    // which is 0 for an integer.
    def->SetSize(99);
    def->SetDataType(c.type);
    EXPECT_EQ(def->Size(), c.size) << FieldTypeName(c.type);
  }
}

TEST(FieldDefs, ChangesReachTheDatasetAndUnnamedItemsGetNames) {
  class Watching : public TTestDataSet {
   public:
    int changes = 0;

   protected:
    void DefChanged(TPersistent*) override { ++changes; }
  };
  Watching ds;
  ds.SetName("Table1");
  ds.FieldDefs().Add("A", ftInteger);
  // How many notices one Add sends is left open; there must be at least one.
  EXPECT_GT(ds.changes, 0);
  TFieldDef* unnamed = ds.FieldDefs().AddFieldDef();
  // Built from the dataset's name, the word FieldDef and the position in the list, which is 2 here
  // because A is the first.
  EXPECT_EQ(unnamed->Name(), "Table1FieldDef2");
}

TEST(FieldDefs, InvalidFieldSizesAreRefused) {
  struct Case {
    TFieldType type;
    int32_t size;
    bool ok;
  };
  // The string sizes 8192 and 8193 lie on either side of the upper limit, and 0 is too small. An
  // integer takes no size, so even 4 is refused.
  for (const Case& c :
       {Case{ftString, 0, false}, Case{ftString, 8192, true}, Case{ftString, 8193, false},
        Case{ftInteger, 4, false}, Case{ftBCD, 33, false}, Case{ftGuid, 20, false},
        Case{ftBytes, 0, false}, Case{ftMemo, 240, true}}) {
    TFieldDefs defs(nullptr);
    TFieldDef* def = defs.AddFieldDef();
    def->SetName("F");
    def->SetDataType(c.type);
    // Set after the type, because SetDataType would overwrite it with a default. A bad size is
    // accepted here and refused only when the field is created.
    def->SetSize(c.size);
    if (c.ok) {
      std::unique_ptr<TField> field(def->CreateField(nullptr));
      EXPECT_EQ(field->Size(), c.size);
    } else {
      // The delete frees the field if it is created against expectation, so a failing check does
      // not also leak.
      EXPECT_EQ(ThrownMessage([&] { delete def->CreateField(nullptr); }), SInvalidFieldSize)
          << FieldTypeName(c.type) << " " << c.size;
    }
  }
}

// Numbers run through parents and then their children: Address is 1, City and Zip are 2 and 3,
// Scores is 4 and its two elements 5 and 6, so Name gets 7. The array's one child definition
// serves for both elements. The fields made by Open must carry the same numbers.
TEST(FieldDefs, ObjectFieldsHaveChildren) {
  TTestDataSet ds;
  TFieldDef* address = ds.FieldDefs().Add("Address", ftADT);
  address->ChildDefs().Add("City", ftString, 10);
  address->ChildDefs().Add("Zip", ftInteger);
  TFieldDef* scores = ds.FieldDefs().Add("Scores", ftArray);
  scores->SetSize(2);
  scores->ChildDefs().Add("Score", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 5);
  std::vector<std::string> names;
  std::vector<int32_t> numbers;
  for (const TFieldDefListEntry& e : ds.FieldDefList()) {
    names.push_back(e.FullName);
    numbers.push_back(e.FieldNo);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Address", "Address.City", "Address.Zip", "Scores",
                                             "Scores[0]", "Scores[1]", "Name"}));
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  ds.Open();
  auto* adt = dynamic_cast<TADTField*>(ds.FieldByName("Address"));
  ASSERT_NE(adt, nullptr);
  EXPECT_EQ(adt->FieldCount(), 2);
  TField* city = ds.FieldByName("Address.City");
  EXPECT_EQ(city->FieldNo(), 2);
  EXPECT_EQ(ds.FieldByName("Scores[1]")->FieldNo(), 6);
  EXPECT_EQ(ds.FieldByName("Name")->FieldNo(), 7);
  ds.Append();
  city->SetAsString("Haifa");
  ds.FieldByName("Scores[0]")->SetAsInteger(9);
  // The value of an object field is an array of its children's values in their order, so the
  // lowest element is City.
  Variant value = adt->Value();
  ASSERT_TRUE(VarIsArray(value));
  EXPECT_EQ(VarToStr(value.GetElement(VarArrayLowBound(value, 1))), "Haifa");
  ds.Cancel();
}

TEST(FieldDefs, FreeingAnObjectFieldOfAnOpenDatasetClosesIt) {
  TTestDataSet ds;
  TFieldDef* address = ds.FieldDefs().Add("Address", ftADT);
  address->ChildDefs().Add("City", ftString, 10);
  ds.FieldDefs().Add("Name", ftString, 5);
  ds.Open();
  delete ds.FieldByName("Address");  // its child goes with it; the closing frees the rest
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0);
  // Opening again makes new fields from the definitions, which the deletion of the field did not
  // touch.
  ds.Open();
  EXPECT_NE(ds.FindField("Address.City"), nullptr);
}

TEST(IndexDefs, AddFindAndErrors) {
  TTestDataSet ds;
  TIndexDefs& defs = ds.IndexDefs();
  defs.Add("ByName", "Name", {ixCaseInsensitive});
  EXPECT_EQ(defs.Find("byname")->Fields(), "Name");
  EXPECT_EQ(ThrownMessage([&] { defs.Find("Nope"); }), "Index 'Nope' not found");
  EXPECT_EQ(ThrownMessage([&] { defs.Add("BYNAME", "X", {}); }), "Duplicate index name 'BYNAME'");
  EXPECT_EQ(ThrownMessage([&] { defs.FindIndexForFields("Zip"); }), "No index for fields 'Zip'");
  // With ixExpression the second argument is kept as the expression and Fields stays empty.
  TIndexDef* expr = defs.Add("Expr", "UPPER(Name)", {ixExpression});
  EXPECT_EQ(expr->Fields(), "");
  EXPECT_EQ(expr->Expression(), "UPPER(Name)");
}

// For A;B the index Exact wins although ABC comes earlier and begins with the same fields, and
// Desc is passed over for being descending. A alone has no exact index and takes ABC as a prefix.
// Asking for case-insensitive narrows the choice to ABCI and CI; ABCI is no match for A;B, since
// whole field names are compared and BC is not B. B fails because a prefix must start at the first
// field.
TEST(IndexDefs, GetIndexForFieldsPrefersExactThenPrefix) {
  TTestDataSet ds;
  TIndexDefs& defs = ds.IndexDefs();
  defs.Add("ABC", "A;B;C", {});
  defs.Add("Desc", "A;B", {ixDescending});
  defs.Add("Exact", "a;b", {});
  defs.Add("ABCI", "A;BC", {ixCaseInsensitive});
  defs.Add("CI", "A;B;D", {ixCaseInsensitive});
  struct Case {
    std::string fields;
    bool case_insensitive;
    std::string expected;  // empty: none
  };
  for (const Case& c :
       {Case{"A;B", false, "Exact"}, Case{"A", false, "ABC"}, Case{"A;B;C", false, "ABC"},
        Case{"A;B", true, "CI"}, Case{"A;BC", false, "ABCI"}, Case{"B", false, ""},
        Case{"A;B;D;E", false, ""}}) {
    TIndexDef* found = defs.GetIndexForFields(c.fields, c.case_insensitive);
    EXPECT_EQ(found != nullptr ? found->Name() : std::string(), c.expected) << c.fields;
  }
}

}  // namespace

namespace {

// A dataset whose column definitions come from its source, read on request.
class SourceDefined : public TTestDataSet {
 public:
  int reads = 0;

 protected:
  // Clears first, since reading a second time would otherwise add FromSource again and be refused
  // as a duplicate.
  void InternalInitFieldDefs() override {
    ++reads;
    FieldDefs().Clear();
    FieldDefs().Add("FromSource", ftInteger);
  }
};

TEST(FieldDefs, OutOfDateDefinitionsAreReadAgainOnRequest) {
  SourceDefined ds;
  // Asking for the names reads the definitions once and leaves the dataset closed.
  EXPECT_EQ(ds.GetFieldNames(), (std::vector<std::string>{"FromSource"}));
  EXPECT_EQ(ds.reads, 1);
  EXPECT_FALSE(ds.Active());
  ds.FieldDefs().Update();  // up to date: not read again
  EXPECT_EQ(ds.reads, 1);
  // Marks the definitions as out of date, which is what makes the next Update read them again.
  ds.FieldDefs().SetUpdated(false);
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.reads, 2);
}

}  // namespace
