// Field and index definitions: the type mapping both ways, sizes, descriptors and the choice of
// an index for a field list.
#include "tablestore/components/store_defs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/data/db_errors.h"

namespace tablestore {
namespace store_defs_test {
namespace {

// Exercises the field and index definition collections and their conversion to and from the
// engine's descriptors, mostly as tables of cases run through one loop. Raised turns the outcome
// of an action into text, either the message of an EDatabaseError or "(nothing raised)", so that
// refusals and successes are compared in the same way; an exception of another type passes through
// it and fails the test. The tests build their own collections with a null owner and share no
// state. Index descriptors hold field numbers, so the tests that build them fill a field
// collection first.
std::string Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& Error) {
    return Error.Message();
  }
  return "(nothing raised)";
}

TEST(StoreDefsTest, TypesMapToTheEngineWithTheirDefaultSizes) {
  struct Case {
    TFieldType type;
    uint8_t engine;
    uint8_t sub;
    int32_t size;
  };
  // An engine type is a pair, and the subtype tells apart types with the same storage: ftInteger
  // and ftAutoInc are both 6, with subtypes 0 and 29. ftMemo and ftFmtMemo both give 3/22, so the
  // pair does not always lead back to the type it came from.
  const Case cases[] = {
      {ftUnknown, 0, 0, 0},     {ftString, 1, 0, 20},      {ftSmallint, 5, 0, 0},
      {ftInteger, 6, 0, 0},     {ftWord, 12, 0, 0},        {ftBoolean, 4, 0, 0},
      {ftFloat, 7, 0, 0},       {ftCurrency, 7, 21, 0},    {ftBCD, 8, 0, 4},
      {ftDate, 2, 0, 0},        {ftTime, 10, 0, 0},        {ftDateTime, 11, 0, 0},
      {ftBytes, 9, 0, 16},      {ftVarBytes, 15, 0, 16},   {ftAutoInc, 6, 29, 0},
      {ftBlob, 3, 0, 0},        {ftMemo, 3, 22, 0},        {ftGraphic, 3, 26, 0},
      {ftFmtMemo, 3, 22, 0},    {ftTypedBinary, 3, 0, 0},  {ftCursor, 17, 0, 0},
      {ftFixedChar, 1, 31, 20}, {ftWideString, 1, 32, 20}, {ftLargeint, 18, 0, 0},
      {ftArray, 21, 0, 10},     {ftDataSet, 23, 0, 0},     {ftOraClob, 3, 0, 0},
      {ftVariant, 0, 0, 0},     {ftGuid, 1, 50, 38},
  };
  for (const Case& c : cases) {
    const TEngineFieldType engine = EngineFieldType(c.type);
    EXPECT_EQ(engine.Type, c.engine) << FieldTypeName(c.type);
    EXPECT_EQ(engine.SubType, c.sub) << FieldTypeName(c.type);
    EXPECT_EQ(DefaultFieldSize(c.type), c.size) << FieldTypeName(c.type);
  }
}

TEST(StoreDefsTest, EngineColumnsMapBackRefinedByTheirSubTypes) {
  struct Case {
    uint8_t engine;
    uint8_t sub;
    TFieldType type;
  };
  // A BLOB subtype without a field type of its own, such as 21 or 23, falls back to ftBlob. An
  // engine type with no counterpart, such as 14 or 255, gives ftUnknown instead of an error.
  const Case cases[] = {
      {1, 0, ftString},     {1, 31, ftFixedChar}, {1, 32, ftWideString}, {1, 50, ftGuid},
      {9, 31, ftFixedChar}, {15, 0, ftVarBytes},  {3, 0, ftBlob},        {3, 21, ftBlob},
      {3, 22, ftMemo},      {3, 23, ftBlob},      {3, 24, ftMemo},       {3, 26, ftGraphic},
      {3, 33, ftMemo},      {3, 36, ftBlob},      {3, 37, ftBlob},       {6, 29, ftAutoInc},
      {13, 0, ftInteger},   {7, 21, ftCurrency},  {14, 0, ftUnknown},    {19, 0, ftLargeint},
      {23, 0, ftDataSet},   {24, 0, ftUnknown},   {255, 0, ftUnknown},   {12, 0, ftWord},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldTypeOfEngine(c.engine, c.sub), c.type) << int(c.engine) << "/" << int(c.sub);
  }
  // ftFmtMemo comes back as ftMemo, because the two share one engine pair.
  const TEngineFieldType memo = EngineFieldType(ftFmtMemo);
  EXPECT_EQ(FieldTypeOfEngine(memo.Type, memo.SubType), ftMemo);
}

TEST(StoreDefsTest, SizesAreCheckedOnlyWhenTypeAndSizeAreSet) {
  struct Case {
    TFieldType type;
    int32_t size;
    bool valid;
  };
  // The limits are inclusive: a string takes 512 and refuses 513, a BCD takes 32 and refuses 33.
  // For ftInteger a size of 4 is refused although 0 passes.
  const Case cases[] = {
      {ftString, 512, true}, {ftString, 513, false}, {ftGuid, 38, true},    {ftBytes, 1, true},
      {ftBCD, 32, true},     {ftBCD, 33, false},     {ftInteger, 4, false}, {ftInteger, 0, true},
  };
  for (const Case& c : cases) {
    TStoreFieldDefs defs(nullptr);
    // The qualified call reaches the collection's plain Add, which makes an item with neither type
    // nor size; the Add with arguments would set and check both at once.
    TStoreFieldDef* def = static_cast<TStoreFieldDef*>(defs.TCollection::Add());
    def->SetDataType(c.type);
    const std::string message = Raised([&] { def->SetSize(c.size); });
    EXPECT_EQ(message, c.valid ? "(nothing raised)" : "Invalid field size")
        << FieldTypeName(c.type) << " " << c.size;
  }
  // A size given before the type is taken as it is; the type then sets its default.
  TStoreFieldDefs defs(nullptr);
  TStoreFieldDef* def = static_cast<TStoreFieldDef*>(defs.TCollection::Add());
  // 600 is more than a string may have, but without a type there is nothing to check it against.
  // Setting the type then replaces it with the default of 20.
  def->SetSize(600);
  def->SetDataType(ftString);
  EXPECT_EQ(def->Size(), 20);
}

TEST(StoreDefsTest, AFailedAddLeavesNoItem) {
  TStoreFieldDefs defs(nullptr);
  EXPECT_EQ(Raised([&] { defs.Add(0, "Name", ftString, 513, false); }), "Invalid field size");
  EXPECT_EQ(Raised([&] { defs.Add(0, "", ftString, 10, false); }), "Field name missing");
  // Both refused calls must take back whatever they had begun; a leftover item would show up here
  // as a count above 0.
  EXPECT_EQ(defs.Count(), 0);
  defs.Add(0, "Name", ftString, 10, true);
  EXPECT_EQ(Raised([&] { defs.Find("Other"); }), "Field 'Other' not found");
  // Field names are found without regard to case.
  EXPECT_TRUE(defs.Find("NAME")->Required());
}

TEST(StoreDefsTest, FieldDescriptorsCarryTheDefinitionAtTheirOffsets) {
  TStoreFieldDefs defs(nullptr);
  defs.Add(0, "First", ftInteger, 0, false);
  defs.Add(0, "Second", ftInteger, 0, false);
  TStoreFieldDef* name =
      defs.Add(0, "Name", ftString, 35, true, "dflt", "a", "z", "The name", fcUpperCase, 2);
  // The field number passed was 0, which means "by position", so the third definition counts as
  // number 3.
  EXPECT_EQ(name->EffectiveFieldNo(), 3);
  const FieldDescriptor d = BuildFieldDescriptor(name->Values());
  const auto bytes = d.Bytes();
  // The offsets are a fixed layout, and numbers are stored low byte first: field number 3 is the
  // bytes 3, 0. Texts sit in slots of fixed width led by a length byte. The name's length is at 2
  // with 60 characters of room after it, which puts the length of the description, 8 for "The
  // name", at 63.
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[3]), 4), "Name");
  EXPECT_EQ(bytes[63], 8);
  EXPECT_EQ(bytes[164], 1);
  EXPECT_EQ(bytes[165], 0);
  EXPECT_EQ(bytes[166], 35);
  EXPECT_EQ(bytes[167], 0);
  EXPECT_EQ(bytes[174], 1);
  EXPECT_EQ(bytes[175], 2);
  EXPECT_EQ(bytes[176], 1);
  EXPECT_EQ(bytes[177], 'a');
  EXPECT_EQ(bytes[277], 1);
  EXPECT_EQ(bytes[278], 'z');
  EXPECT_EQ(bytes[378], 4);
  EXPECT_EQ(bytes[479], 2);

  // The way back must restore every value given to Add, with the number 0 now resolved to 3.
  const TFieldDefValues back = FieldDescriptorToDef(d);
  EXPECT_EQ(back.FieldNo, 3);
  EXPECT_EQ(back.Name, "Name");
  EXPECT_EQ(back.DataType, ftString);
  EXPECT_EQ(back.Size, 35);
  EXPECT_TRUE(back.Required);
  EXPECT_EQ(back.DefaultValue, "dflt");
  EXPECT_EQ(back.MinValue, "a");
  EXPECT_EQ(back.MaxValue, "z");
  EXPECT_EQ(back.Description, "The name");
  EXPECT_EQ(back.CharCase, fcUpperCase);
  EXPECT_EQ(back.Compression, 2);

  TFieldDefValues guid{.FieldNo = 1, .Name = "Id", .DataType = ftGuid, .Size = 38};
  EXPECT_EQ(BuildFieldDescriptor(guid).Size(), 38);
  // For a BCD the definition's size means decimals. It travels in the descriptor's Decimals, Size
  // stays 0, and the conversion back has to read it from there.
  TFieldDefValues bcd{.FieldNo = 2, .Name = "Amount", .DataType = ftBCD, .Size = 4};
  const FieldDescriptor bcdDescriptor = BuildFieldDescriptor(bcd);
  EXPECT_EQ(bcdDescriptor.Decimals(), 4);
  EXPECT_EQ(bcdDescriptor.Size(), 0);
  EXPECT_EQ(FieldDescriptorToDef(bcdDescriptor).Size, 4);
  // A name longer than its slot is cut without an error: 70 characters come back as 60.
  TFieldDefValues longName{.FieldNo = 1, .Name = std::string(70, 'n'), .DataType = ftInteger};
  EXPECT_EQ(FieldDescriptorToDef(BuildFieldDescriptor(longName)).Name, std::string(60, 'n'));
}

TEST(StoreDefsTest, DescendingFieldsAndOptionsFollowEachOther) {
  TStoreIndexDefs defs(nullptr);
  TStoreIndexDef* def = defs.Add("ByName", "Name;City");
  // With no descending fields named, the option alone makes all fields of the index descending,
  // and emptying the list takes the option away again.
  def->SetOptions({ixDescending});
  EXPECT_EQ(def->DescFields(), "Name;City");
  def->SetDescFields("");
  EXPECT_FALSE(def->Options().Contains(ixDescending));
  def->SetDescFields("City");
  EXPECT_TRUE(def->Options().Contains(ixDescending));
  // An index is over an expression or over fields, not both. Setting the option empties the field
  // list, and setting fields drops the option.
  def->SetOptions({ixExpression});
  EXPECT_EQ(def->Fields(), "");
  def->SetFields("Name");
  EXPECT_FALSE(def->Options().Contains(ixExpression));

  TStoreIndexDef* primary = defs.Add("", "Id", icNone, "", {ixPrimary});
  EXPECT_EQ(primary->DisplayName(), "<Primary>");
  // Index names clash regardless of case, and the message quotes the name as newly given.
  EXPECT_EQ(Raised([&] { defs.Add("BYNAME", "Other"); }), "Duplicate index name 'BYNAME'");
  EXPECT_EQ(Raised([&] { defs.Find("None"); }), "Index 'None' not found");
}

TEST(StoreDefsTest, IndexDescriptorsResolveFieldNamesAndSystemFields) {
  TStoreFieldDefs fields(nullptr);
  fields.Add(0, "Id", ftInteger, 0, false);
  // Number 7 is given on purpose although this is the second field, so that the descriptor shows
  // whether it stores the number or the position.
  fields.Add(7, "Name", ftString, 20, false);
  const IndexDescriptor d =
      BuildIndexDescriptor("ByName", false, icTrailingByte, "Name", {ixUnique, ixCaseInsensitive},
                           "name;RecordID", fields);
  const auto bytes = d.Bytes();
  EXPECT_EQ(d.Name(), "ByName");
  EXPECT_EQ(bytes[126], 0);  // descending fields alone do not make the index descending
  EXPECT_EQ(bytes[127], 1);
  EXPECT_EQ(bytes[128], 1);
  EXPECT_EQ(bytes[129], 2);
  EXPECT_EQ(bytes[130], 2);
  // The descending marks run in the order of the index fields: "name" is marked, RecordID at the
  // next byte is not.
  EXPECT_EQ(bytes[131], 1);
  EXPECT_EQ(bytes[132], 0);
  // Field numbers are 16 bits wide, low byte first. "name" is found without regard to case as 7,
  // and RecordID, which no definition holds, is stored as 0xFFFF, that is -1.
  EXPECT_EQ(bytes[259], 7);
  EXPECT_EQ(bytes[260], 0);
  EXPECT_EQ(bytes[261], 0xFF);
  EXPECT_EQ(bytes[262], 0xFF);
  EXPECT_EQ(bytes[515], 0);
  EXPECT_EQ(Raised([&] { BuildIndexDescriptor("X", false, icNone, "", {}, "Id;City", fields); }),
            "Field 'City' not found");
  EXPECT_EQ(BuildIndexDescriptor(kTextIndexName, true, icFull, "", {}, "Name", fields).Bytes()[515],
            1);

  const TIndexDefValues back = IndexDescriptorToDef(d, 2, {"Id", "Code", "Name"});
  EXPECT_EQ(back.Fields, "RecordID");  // field 7 lies past the three columns
  const TIndexDefValues named = IndexDescriptorToDef(
      BuildIndexDescriptor("", false, icNone, "", {}, "Id;RecordHash", fields), 0, {"Id"});
  EXPECT_EQ(named.Fields, "Id;RecordHash");
  // ixPrimary was not among the options the descriptor was built with; it comes back for the
  // unnamed index in slot 0.
  EXPECT_TRUE(named.Options.Contains(ixPrimary));
}

TEST(StoreDefsTest, AnIndexForFieldsIsExactFirstThenAWholePrefix) {
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* expected;
  };
  TStoreIndexDefs defs(nullptr);
  defs.Add("ABC", "A;B;C");
  defs.Add("ABLower", "a;b");
  defs.Add("ABDesc", "A;B", icNone, "A", {ixDescending});
  defs.Add("ABExpr", "A;B", icNone, "", {ixExpression});
  defs.Add("ABCi", "A;B;D", icNone, "", {ixCaseInsensitive});
  defs.Add("ABC2", "A;BC");
  // "A;B" gets ABLower although ABC comes earlier, since an exact match beats a prefix and case
  // does not count in field names. A search for case insensitivity passes over indexes without
  // that option, which leaves ABCi. A search without it may still end at ABCi, as "A;B;D" does.
  const Case cases[] = {
      {"A;B", false, "ABLower"},   {"A", false, "ABC"},     {"A;B;D", false, "ABCi"},
      {"A;B", true, "ABCi"},       {"A;BC", false, "ABC2"}, {"B", false, nullptr},
      {"A;B;C;D", false, nullptr},
  };
  for (const Case& c : cases) {
    TStoreIndexDef* found = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    EXPECT_EQ(found == nullptr ? std::string("(none)") : found->Name(),
              c.expected == nullptr ? "(none)" : c.expected)
        << c.fields;
  }
  // With ABLower out of the way, ABDesc and ABExpr were both declared over exactly "A;B", yet
  // neither is chosen; the search goes on to the prefix match ABC.
  defs.GetItem(1)->SetFields("Z");
  EXPECT_EQ(defs.GetIndexForFields("A;B", false)->Name(), "ABC");
  // GetIndexForFields answers a miss with null, FindIndexForFields with an exception.
  EXPECT_EQ(Raised([&] { defs.FindIndexForFields("Q"); }), "No index for fields 'Q'");
  TStoreIndexDefs only(nullptr);
  // "A;B" is a prefix of "A;BC" as text but not as a list of fields. This is the only index, so no
  // other match can hide a plain text comparison.
  only.Add("ABC", "A;BC");
  EXPECT_EQ(only.GetIndexForFields("A;B", false), nullptr);
}

}  // namespace
}  // namespace store_defs_test
}  // namespace tablestore
