// Index definitions: adding, replacing and removing indexes with their refusals, the descriptor
// area as stored, and the structure check and the verify-and-repair report of the index file.
#include "tablestore/storage/index_definitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/table_file_checks.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore {
namespace {

using testing_support::CaughtEngineError;
using testing_support::FakeCursor;
using testing_support::MakeField;
using testing_support::ScopedEngine;
using testing_support::TestTable;
using testing_support::TextIndexDescriptor;

// One key field (the table's field 1, Name: a string of 20) and its key size.
IndexDescriptor Secondary(const std::string& Name, bool Unique = true, int16_t Field = 1) {
  IndexDescriptor index;
  index.SetName(Name);
  index.SetUnique(Unique);
  index.SetFieldCount(1);
  index.SetFieldNumber(0, Field);
  // The size fits field 1 alone: the string length of 20 plus 2 makes 22, and a non-unique index
  // adds 4, giving 26. A caller that names another field and needs a sound definition has to set
  // the size itself, as the ByPrice index below does.
  index.SetKeySize(static_cast<uint16_t>(22 + (Unique ? 0 : 4)));
  return index;
}

// Slot 0 holds the primary index, slots 1 to 30 the secondary ones and slot 31 the full-text
// index. The fixture fills the two fixed slots, and GetIndexCount counts just the secondary
// indexes, so a test starts at a count of 0.
class IndexDefinitionsTest : public ::testing::Test {
 protected:
  IndexDefinitionsTest() {
    // Key fields are numbered from 1 in this order: 1 Name, 2 Amount, 3 Notes, 4 Price. The tests
    // rely on these numbers, for instance on 3 being a BLOB that cannot be a key field.
    table_.Fields = {MakeField("Name", kFieldTypeString, 20), MakeField("Amount", kFieldTypeFloat),
                     MakeField("Notes", kFieldTypeBlob, 0, 22), MakeField("Price", kFieldTypeBcd)};
    testing_support::LayOutFields(table_.Fields);
    // InitNew leaves the slots zeroed, and a zeroed slot 0 counts as having no primary index, so
    // both fixed slots are filled by hand before the definitions can pass the structure check.
    defs_.InitNew(DataEngine()->SignatureDigest());
    defs_.SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
    defs_.SetIndexDef(kTextIndexSlot, TextIndexDescriptor());
  }

  // A sound file with N secondary indexes named I1, I2, ... with root pages 101, 102, ...
  void AddSecondaries(int32_t N) {
    // Valid page numbers lie below the next unit. With 200 there is room for the root pages 101 to
    // 130 and the data root pages 151 to 180 that a full set of 30 indexes uses.
    defs_.Header().SetNextUnit(200);
    for (int32_t i = 1; i <= N; ++i) {
      defs_.AddIndexDef(Secondary("I" + std::to_string(i)));
      // The pages are set after the add, because a newly added index starts with root page 0.
      defs_.SetRootPage(i, 100 + i);
      defs_.SetAuxPage(i, 150 + i);
    }
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // The loop starts at 1, past the primary index, and includes the count itself, since slot
    // numbers and the count of secondary indexes coincide.
    for (int32_t n = 1; n <= defs_.GetIndexCount(); ++n)
      names.push_back(defs_.GetIndexDef(n).Name());
    return names;
  }

  // Members are built from top to bottom and destroyed in reverse, so the engine is up before the
  // constructor body asks for its digest, and the table outlives the definitions that were given
  // its address.
  ScopedEngine engine_;
  TestTable table_;
  IndexDefinitions defs_{&table_};
};

TEST_F(IndexDefinitionsTest, AddingIndexesFillsTheNextSlot) {
  defs_.Header().SetNextUnit(5);
  // Cleared so that the flag read back as true further down can come from nothing but the add.
  defs_.SetDefsChanged(false);
  // Read after the header has been prepared, so that the difference of 1 below belongs to
  // AddIndexDef.
  const int32_t counter = defs_.Header().ChangeCounter();
  IndexDescriptor index = Secondary("ByName", false);
  index.SetDescending(true);
  index.SetCompression(kKeyCompressionTrailing);
  index.Bytes()[600] = 9;
  defs_.AddIndexDef(index);
  EXPECT_EQ(defs_.GetIndexCount(), 1);
  const IndexDescriptor& stored = defs_.GetIndexDef(1);
  EXPECT_EQ(stored.Name(), "ByName");
  // 22 bytes for the field and 4 more because the index is not unique.
  EXPECT_EQ(stored.KeySize(), 26);
  EXPECT_TRUE(stored.Descending());
  EXPECT_EQ(stored.Compression(), kKeyCompressionTrailing);
  EXPECT_EQ(stored.FieldNumber(0), 1);
  EXPECT_EQ(stored.Bytes()[600], 0) << "only the definition's values are taken";
  EXPECT_EQ(defs_.GetRootPage(1), 0);
  EXPECT_TRUE(defs_.DefsChanged());
  EXPECT_TRUE(defs_.HeaderChangedFlag());
  EXPECT_EQ(defs_.Header().ChangeCounter(), counter + 1);
  EXPECT_TRUE(table_.Written);
  // The lookup ignores case and surrounding blanks: " BYNAME" finds "ByName".
  EXPECT_TRUE(defs_.IndexNameExists(" BYNAME"));
  EXPECT_TRUE(defs_.IndexNameExists("")) << "the primary index's name is empty";
  EXPECT_FALSE(defs_.IndexNameExists("Other"));
}

TEST_F(IndexDefinitionsTest, DefinitionsAreRefusedWithTheirCodes) {
  AddSecondaries(2);
  IndexDescriptor tooManyFields = Secondary("Wide");
  // One field number is set, yet the count claims 129, one over the limit, so the refusal must
  // come from the count and not from a field.
  tooManyFields.SetFieldCount(129);
  IndexDescriptor blobKey = Secondary("ByNotes", true, 3);
  IndexDescriptor primaryBlob = Secondary("", true, 3);
  // Field and Index are the names the error has to carry. They stay empty where the refusal is not
  // about a particular field or a named index; a bad name is reported exactly as it was passed,
  // blanks included ("i2  ").
  struct Case {
    const char* Name;
    std::function<void()> Action;
    uint16_t Code;
    std::string Field;
    std::string Index;
  };
  // The actions capture by reference and run later in the loop, all on the same defs_. That works
  // because a refused definition leaves nothing behind for the next case.
  const Case cases[] = {
      {"more than 128 fields", [&] { defs_.AddIndexDef(tooManyFields); }, STORE_INDEXLIMIT, "", ""},
      {"empty name", [&] { defs_.AddIndexDef(Secondary("")); }, STORE_INDEXNAMEREQUIRED, "", ""},
      {"blank name", [&] { defs_.AddIndexDef(Secondary("   ")); }, STORE_INDEXNAMEREQUIRED, "", ""},
      {"name starting with a digit", [&] { defs_.AddIndexDef(Secondary("1st")); },
       STORE_INVALIDINDEXNAME, "", "1st"},
      {"name differing only by case and blanks", [&] { defs_.AddIndexDef(Secondary("i2  ")); },
       STORE_INDEXEXISTS, "", "i2  "},
      {"BLOB key field", [&] { defs_.AddIndexDef(blobKey); }, STORE_SEARCHCOLREQD, "Notes",
       "ByNotes"},
      {"primary with too many fields", [&] { defs_.SetPrimaryIndexDef(tooManyFields); },
       STORE_INDEXLIMIT, "", ""},
      {"primary on a BLOB", [&] { defs_.SetPrimaryIndexDef(primaryBlob); }, STORE_SEARCHCOLREQD,
       "Notes", ""},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that the header comparison below catches a refusal that has
    // already moved a counter or a count.
    const IndexDefinitions before = defs_;
    const EStoreEngineError e = CaughtEngineError(c.Action);
    EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name;
    EXPECT_EQ(e.TableName(), "Accounts") << c.Name;
    EXPECT_EQ(e.DatabaseName(), "/db") << c.Name;
    EXPECT_EQ(e.FieldName(), c.Field) << c.Name;
    EXPECT_EQ(e.IndexName(), c.Index) << c.Name;
    EXPECT_EQ(defs_.GetIndexCount(), 2) << c.Name;
    EXPECT_EQ(defs_.Header(), before.Header()) << c.Name;
  }
}

TEST_F(IndexDefinitionsTest, ThirtyFirstSecondaryIndexIsRefused) {
  // Fills slots 1 to 30. The next slot, 31, belongs to the full-text index, so one more index has
  // nowhere to go.
  AddSecondaries(30);
  // The name is valid and unused and the field is a legal key, which leaves the number of indexes
  // as the one reason to refuse.
  EXPECT_EQ(CaughtEngineError([&] { defs_.AddIndexDef(Secondary("One")); }).ErrorCode(),
            STORE_INDEXLIMIT);
  EXPECT_EQ(defs_.GetIndexCount(), 30);
}

TEST_F(IndexDefinitionsTest, PrimaryKeyReplacesOnlyTheDefaultIndex) {
  // A page other than 0, so that the 0 expected below proves that a new primary key drops the tree
  // of the old one.
  defs_.SetRootPage(0, 7);
  // Both the name and the missing uniqueness are overridden: a primary index is stored with an
  // empty name and as unique.
  IndexDescriptor key = Secondary("ignored");
  key.SetUnique(false);
  defs_.SetPrimaryIndexDef(key);
  EXPECT_FALSE(defs_.IsDefaultPrimaryIndex());
  EXPECT_EQ(defs_.GetIndexDef(0).Name(), "");
  EXPECT_TRUE(defs_.GetIndexDef(0).Unique()) << "the primary index is always unique";
  EXPECT_EQ(defs_.GetRootPage(0), 0);
  // The slot now holds a real key. A second one is refused until the first has been deleted.
  EXPECT_EQ(CaughtEngineError([&] { defs_.SetPrimaryIndexDef(key); }).ErrorCode(),
            STORE_PRIMARYKEYREDEFINE);

  IndexDefinitions fresh(&table_);
  fresh.InitNew(DataEngine()->SignatureDigest());
  fresh.SetPrimaryIndexDef(key);
  EXPECT_EQ(fresh.GetIndexDef(0).FieldNumber(0), 1) << "a zeroed slot holds no primary index";

  // Removing the primary index does not shift the slots as it does for a secondary one; the
  // default definition takes its place.
  defs_.DeleteIndexDef(0, true);
  EXPECT_TRUE(defs_.IsDefaultPrimaryIndex());
  EXPECT_EQ(defs_.GetIndexDef(0), IndexDescriptor::DefaultPrimary());
}

TEST_F(IndexDefinitionsTest, RemovingAnIndexMovesTheLaterOnesDown) {
  AddSecondaries(5);
  // I4 moves from slot 4 to 3 and I5 from 5 to 4, each with its pages: slot 3 then has root page
  // 104 and slot 4 has data root page 155. The freed slot 5 must be wiped, pages included.
  defs_.DeleteIndexDef(3, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"I1", "I2", "I4", "I5"}));
  EXPECT_EQ(defs_.GetRootPage(3), 104);
  EXPECT_EQ(defs_.GetAuxPage(4), 155);
  EXPECT_EQ(defs_.GetRootPage(5), 0);
  EXPECT_EQ(defs_.GetIndexDef(5), IndexDescriptor());

  // The same with every secondary slot in use, the upper edge of the move: I6 to I30 shift down by
  // one, and slot 30 has no secondary index behind it to take, so it has to end up empty.
  IndexDefinitions full(&table_);
  full.InitNew(DataEngine()->SignatureDigest());
  full.Header().SetNextUnit(200);
  for (int32_t i = 1; i <= 30; ++i) {
    full.AddIndexDef(Secondary("I" + std::to_string(i)));
    full.SetRootPage(i, 100 + i);
  }
  full.DeleteIndexDef(5, true);
  EXPECT_EQ(full.GetIndexCount(), 29);
  EXPECT_EQ(full.GetIndexDef(5).Name(), "I6");
  EXPECT_EQ(full.GetIndexDef(29).Name(), "I30");
  // 130 is the page given to I30 as 100 + 30, now found one slot lower.
  EXPECT_EQ(full.GetRootPage(29), 130);
  EXPECT_EQ(full.GetIndexDef(30), IndexDescriptor());
  EXPECT_EQ(full.GetRootPage(30), 0);
  // The count is 29 by now, so slot 30 is out of range even though it held an index a moment ago.
  EXPECT_THROW(full.DeleteIndexDef(30, true), ERangeError);
}

TEST_F(IndexDefinitionsTest, DeletingWithoutRemovalDropsThePagesOnly) {
  AddSecondaries(2);
  // Without removal the definition and the count stay and the index loses its pages, so it can be
  // built again from the same definition.
  defs_.DeleteIndexDef(2, false);
  EXPECT_EQ(defs_.GetIndexCount(), 2);
  EXPECT_EQ(defs_.GetRootPage(2), 0);
  EXPECT_EQ(defs_.GetIndexDef(2).Name(), "I2");
  defs_.SetRootPage(kTextIndexSlot, 9);
  // The full-text slot is fixed: even with removal asked for, it loses its pages and keeps its
  // definition.
  defs_.DeleteIndexDef(kTextIndexSlot, true);
  EXPECT_EQ(defs_.GetRootPage(kTextIndexSlot), 0);
  EXPECT_EQ(defs_.GetIndexDef(kTextIndexSlot).Name(), kTextIndexName);
}

TEST_F(IndexDefinitionsTest, ReplacingAndUpdatingDefinitions) {
  AddSecondaries(1);
  // The cast reaches the stored slot itself, to plant raw bytes there and see which of them
  // survive an update and a replacement.
  IndexDescriptor& slot = const_cast<IndexDescriptor&>(defs_.GetIndexDef(1));
  slot.Bytes()[516] = 1;
  slot.Bytes()[517] = 2;
  slot.Bytes()[700] = 3;
  IndexDescriptor changed = Secondary("Renamed", false, 2);
  // An update takes over the name and the key fields. It keeps the options, so Unique stays true
  // although the new definition says false, and it keeps the root page 101.
  defs_.UpdateIndexDef(1, changed);
  EXPECT_EQ(defs_.GetIndexDef(1).Name(), "Renamed");
  EXPECT_EQ(defs_.GetIndexDef(1).FieldNumber(0), 2);
  EXPECT_TRUE(defs_.GetIndexDef(1).Unique()) << "an update keeps the options";
  EXPECT_EQ(defs_.GetRootPage(1), 101);

  // Setting the definition takes the options and the key size as well, and resets the root page,
  // since the old tree no longer matches the key.
  defs_.SetIndexDef(1, changed);
  EXPECT_FALSE(defs_.GetIndexDef(1).Unique());
  EXPECT_EQ(defs_.GetIndexDef(1).KeySize(), 26);
  EXPECT_EQ(defs_.GetRootPage(1), 0);
  EXPECT_EQ(defs_.GetIndexDef(1).Bytes()[516], 0);
  // Byte 517 is the exception: its value outlives the replacement, while bytes 516 and 700 are
  // zeroed.
  EXPECT_EQ(defs_.GetIndexDef(1).Bytes()[517], 2);
  EXPECT_EQ(defs_.GetIndexDef(1).Bytes()[700], 0);
}

TEST_F(IndexDefinitionsTest, DescriptorAreaHoldsTheUsedSlotsOnly) {
  AddSecondaries(2);
  // Filled with a value other than zero, so that a slot the encoder skipped would show up.
  std::vector<uint8_t> area(IndexDefinitions::kDescriptorAreaSize, 0xCC);
  // Slot 5 lies past the count of 2. Its leftover name must not reach the stored area.
  const_cast<IndexDescriptor&>(defs_.GetIndexDef(5)).SetName("stale");
  defs_.EncodeDescriptorArea(area.data());
  // Slot n starts at byte 768 * n with the length of the name, followed by its characters. Slot 2
  // starts at 1536, so the "I" of "I2" is at 1537.
  EXPECT_EQ(area[768 * 2 + 1], 'I');
  EXPECT_EQ(area[768 * 5], 0) << "slots past the count are written as zeros";
  EXPECT_EQ(area[768 * 31], kTextIndexName.size());

  IndexDefinitions read(&table_);
  // The header has to be in place before decoding, because its index count decides which slots are
  // taken from the area.
  read.Header() = defs_.Header();
  // Gives slot 4 a name length of 5 in the stored bytes, which decoding has to ignore as the count
  // is 2.
  area[768 * 4] = 5;
  read.SetDefsChanged(true);
  read.DecodeDescriptorArea(area.data());
  EXPECT_FALSE(read.DefsChanged());
  EXPECT_EQ(read.GetIndexDef(2), defs_.GetIndexDef(2));
  EXPECT_EQ(read.GetIndexDef(4), IndexDescriptor()) << "slots past the count are not taken";
  EXPECT_EQ(read.GetIndexDef(31), defs_.GetIndexDef(31));
}

// A description made from a definition is kept while the stamp it was made under is current:
// every operation that writes a slot moves the stamp, and what writes none leaves it.
TEST_F(IndexDefinitionsTest, EveryWriteOfASlotMovesTheStamp) {
  AddSecondaries(2);
  std::vector<uint8_t> area(IndexDefinitions::kDescriptorAreaSize);
  // The area holds the very definitions the cases start from, so decoding or adopting it moves the
  // stamp even though the content stays the same.
  defs_.EncodeDescriptorArea(area.data());
  struct Case {
    const char* What;
    std::function<void(IndexDefinitions&)> Operation;
    bool Moves;
  };
  // Returns the operation for one mode. The mode is captured by value, as the returned function
  // outlives this parameter. The definitions are sound here, so a repair run moves the stamp even
  // when it finds nothing to fix.
  const auto check = [](bool VerifyOnly) {
    return [VerifyOnly](IndexDefinitions& D) {
      FakeCursor cursor;
      TCheckReport report(&cursor, VerifyOnly);
      D.VerifyAndRepair(report);
    };
  };
  const Case cases[] = {
      {"add", [](IndexDefinitions& D) { D.AddIndexDef(Secondary("I3")); }, true},
      {"set", [](IndexDefinitions& D) { D.SetIndexDef(1, Secondary("I1", false)); }, true},
      {"update", [](IndexDefinitions& D) { D.UpdateIndexDef(2, Secondary("J2")); }, true},
      {"primary key", [](IndexDefinitions& D) { D.SetPrimaryIndexDef(Secondary("", true, 2)); },
       true},
      {"remove", [](IndexDefinitions& D) { D.DeleteIndexDef(1, true); }, true},
      {"drop the pages", [](IndexDefinitions& D) { D.DeleteIndexDef(2, false); }, true},
      {"clear", [](IndexDefinitions& D) { D.ClearDescriptors(); }, true},
      {"start anew", [](IndexDefinitions& D) { D.InitNew(TMD5Digest{}); }, true},
      {"decode", [&](IndexDefinitions& D) { D.DecodeDescriptorArea(area.data()); }, true},
      {"adopt", [&](IndexDefinitions& D) { D.AdoptDescriptorArea(area.data()); }, true},
      {"repair", check(false), true},
      {"verify only", check(true), false},
      {"refused add", [](IndexDefinitions& D) { EXPECT_ANY_THROW(D.AddIndexDef(Secondary("I1"))); },
       false},
      {"page numbers",
       [](IndexDefinitions& D) {
         // Pages and header values are no part of a descriptor, so a description made from the
         // definitions stays good.
         D.SetRootPage(1, 120);
         D.SetAuxPage(1, 121);
         D.SetFreePage(3);
         D.HeaderChanged();
       },
       false},
      {"encode",
       [](IndexDefinitions& D) {
         std::vector<uint8_t> out(IndexDefinitions::kDescriptorAreaSize);
         D.EncodeDescriptorArea(out.data());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case works on its own copy, so no operation sees the effects of another. The copy
    // carries the stamp along.
    IndexDefinitions defs = defs_;
    const uint64_t before = defs.Stamp();
    EXPECT_EQ(before, defs_.Stamp()) << "a copy holds the same definitions";
    c.Operation(defs);
    EXPECT_EQ(defs.Stamp() != before, c.Moves);
  }
  // If new definitions could repeat a stamp in use, a description kept for the old ones would be
  // taken as current for them.
  const IndexDefinitions made(&table_);
  EXPECT_NE(made.Stamp(), defs_.Stamp()) << "definitions made anew never take an earlier stamp";
}

TEST_F(IndexDefinitionsTest, PageNumbersAndTheFreeChain) {
  EXPECT_TRUE(defs_.IsValidPageNumber(0));
  EXPECT_FALSE(defs_.IsValidPageNumber(1)) << "an empty file has no page 1";
  EXPECT_EQ(defs_.GetFreePage(), 1);
  // The next unit is the first number not in use: with 4, pages 0 to 3 are valid. Page 0 is
  // accepted even in an empty file, where it stands for no page.
  defs_.Header().SetNextUnit(4);
  EXPECT_TRUE(defs_.IsValidPageNumber(3));
  EXPECT_FALSE(defs_.IsValidPageNumber(4));
  EXPECT_FALSE(defs_.IsValidPageNumber(-1));
  defs_.SetHeaderChangedFlag(false);
  defs_.SetFreePage(2);
  EXPECT_TRUE(defs_.HeaderChangedFlag());
  EXPECT_EQ(defs_.GetFreePage(), 2);
  defs_.SetHeaderChangedFlag(false);
  defs_.SetFreePage(2);
  EXPECT_FALSE(defs_.HeaderChangedFlag()) << "an unchanged value leaves the flag";
}

// ---- Checks ------------------------------------------------------------------------------------

const std::string kLongName(60, 'L');

// One kind of damage to sound definitions. Verified and Repaired are the complete log expected
// from a verify-only run and from a repair run, in order; Check looks at the definitions after the
// repair run alone.
struct IndexFault {
  const char* Name;
  std::function<void(IndexDefinitions&)> Damage;
  std::vector<std::string> Verified;
  std::vector<std::string> Repaired;
  std::function<void(const IndexDefinitions&)> Check;
  // The quick check at open refuses the definitions; a fault that only verify and repair see
  // leaves the table openable, so that it can be repaired.
  bool RefusedAtOpen = true;
};

TEST_F(IndexDefinitionsTest, SoundDefinitionsPassBothChecks) {
  AddSecondaries(3);
  IndexDescriptor money = Secondary("ByPrice", false, 4);
  // The helper's size is meant for Name, so it is replaced: 8 + 1 for the BCD field and 4 for the
  // non-unique index, 13 in all.
  money.SetKeySize(8 + 1 + 4);
  defs_.AddIndexDef(money);
  EXPECT_NO_THROW(defs_.VerifyStructure());
  FakeCursor cursor;
  // Run in repair mode, where sound definitions must still give true and an empty log.
  TCheckReport report(&cursor, false);
  EXPECT_TRUE(defs_.VerifyAndRepair(report));
  EXPECT_TRUE(cursor.Log.empty());
  EXPECT_EQ(defs_.GetIndexDef(4).KeySize(), 13) << "a BCD field takes 8 key bytes";
}

TEST_F(IndexDefinitionsTest, EachFaultIsReportedInBothModesAndRepaired) {
  // Gives write access to a stored slot, past the refusals of AddIndexDef and SetIndexDef, which
  // would keep most of this damage out.
  const auto slot = [](IndexDefinitions& D, int32_t N) -> IndexDescriptor& {
    return const_cast<IndexDescriptor&>(D.GetIndexDef(N));
  };
  const IndexFault faults[] = {
      {"free page head",
       [](IndexDefinitions& D) { D.Header().SetFreeHead(500); },
       {"Invalid free index page pointer"},
       {"Invalid free index page pointer, error fixed"},
       [](const IndexDefinitions& D) { EXPECT_EQ(D.Header().FreeHead(), 500); }},
      {"first character",
       [&](IndexDefinitions& D) { slot(D, 2).SetName("2nd"); },
       {"Invalid index name for index 2nd"},
       {"Invalid index name for index 2nd, error fixed"},
       [](const IndexDefinitions& D) { EXPECT_EQ(D.GetIndexDef(2).Name(), "_2nd"); }},
      {"name too long",
       [&](IndexDefinitions& D) {
         slot(D, 2).SetName(kLongName);
         // Byte 0 is the stored name length. 61 is one more than a name can hold, so the message
         // shows the 60 characters and the repair puts the length back to 60.
         slot(D, 2).Bytes()[0] = 61;
       },
       {"Invalid index name (too long) for index " + kLongName},
       {"Invalid index name (too long) for index " + kLongName + ", error fixed"},
       [](const IndexDefinitions& D) { EXPECT_EQ(D.GetIndexDef(2).StoredNameLength(), 60); }},
      {"duplicate name",
       [&](IndexDefinitions& D) { slot(D, 3).SetName("i1 "); },
       {"Duplicate index name for index I1"},
       {"Duplicate index name for index I1, error fixed"},
       [](const IndexDefinitions& D) {
         // "i1 " and "I1" are the same name once case and blanks are ignored. The repair renames
         // the earlier slot with a leading underscore and leaves the later one as it is.
         EXPECT_EQ(D.GetIndexDef(1).Name(), "_I1");
         EXPECT_EQ(D.GetIndexDef(3).Name(), "i1 ");
       }},
      {"named primary",
       [&](IndexDefinitions& D) { slot(D, 0).SetName("P"); },
       {"Invalid primary index definition"},
       {"Invalid primary index definition, error fixed"},
       [](const IndexDefinitions& D) { EXPECT_EQ(D.GetIndexDef(0).Name(), ""); }},
      {"primary without fields",
       [&](IndexDefinitions& D) {
         slot(D, 0).SetFieldNumber(0, 0);
         slot(D, 0).SetFieldCount(0);
       },
       {"Invalid primary index definition"},
       {"Invalid primary index definition, error fixed"},
       [](const IndexDefinitions& D) { EXPECT_TRUE(D.IsDefaultPrimaryIndex()); }},
      {"unknown key field",
       [&](IndexDefinitions& D) {
         // The key becomes the fields 1, 99, 1 with a count of 3. Once 99 is taken out the last
         // field moves down, leaving 1, 1: a count of 2 and a key size of 2 * 22 = 44. The stored
         // size of 22 is therefore reported too.
         slot(D, 1).SetFieldNumber(1, 99);
         slot(D, 1).SetFieldNumber(2, 1);
         slot(D, 1).SetFieldCount(3);
       },
       {"Invalid field number 99 in index I1", "Invalid key size of 22 for index I1",
        "Invalid key field count of 3 for index I1"},
       {"Invalid field number 99 in index I1, error fixed and field removed from index",
        "Invalid key size of 22 for index I1, error fixed",
        "Invalid key field count of 3 for index I1, error fixed"},
       [](const IndexDefinitions& D) {
         EXPECT_EQ(D.GetIndexDef(1).FieldNumber(1), 1);
         EXPECT_EQ(D.GetIndexDef(1).FieldNumber(2), 0);
         EXPECT_EQ(D.GetIndexDef(1).FieldCount(), 2);
         EXPECT_EQ(D.GetIndexDef(1).KeySize(), 44);
       }},
      {"gap in the key fields",
       [&](IndexDefinitions& D) { slot(D, 1).SetFieldNumber(2, 2); },
       {"Invalid field number 0 in index I1", "Invalid key size of 22 for index I1",
        "Invalid key field count of 1 for index I1"},
       {"Invalid field number 0 in index I1, error fixed and field removed from index",
        "Invalid key size of 22 for index I1, error fixed",
        "Invalid key field count of 1 for index I1, error fixed"},
       [](const IndexDefinitions& D) { EXPECT_EQ(D.GetIndexDef(1).FieldNumber(1), 2); }},
      {"stored key size",
       [&](IndexDefinitions& D) { slot(D, 2).SetKeySize(40); },
       {"Invalid key size of 40 for index I2"},
       {"Invalid key size of 40 for index I2, error fixed"},
       [](const IndexDefinitions& D) { EXPECT_EQ(D.GetIndexDef(2).KeySize(), 22); },
       false},
      {"stored key field count",
       [&](IndexDefinitions& Defs) { slot(Defs, 2).SetFieldCount(2); },
       {"Invalid key field count of 2 for index I2"},
       {"Invalid key field count of 2 for index I2, error fixed"},
       [](const IndexDefinitions& Defs) { EXPECT_EQ(Defs.GetIndexDef(2).FieldCount(), 1); },
       false},
      {"root and data root pages",
       [](IndexDefinitions& D) {
         // 200 equals the next unit, so it is the first number past the valid pages; -4 lies below
         // them.
         D.SetRootPage(3, 200);
         D.SetAuxPage(3, -4);
       },
       {"Invalid root page pointer for index I3", "Invalid data root page pointer for index I3"},
       {"Invalid root page pointer for index I3, error fixed",
        "Invalid data root page pointer for index I3, error fixed"},
       [](const IndexDefinitions& D) { EXPECT_EQ(D.GetRootPage(3), 200); }},
      {"full-text definition",
       [&](IndexDefinitions& D) {
         // Two values are wrong at once, but they give a single line, which uses the damaged name.
         // The repair restores the name and the compression together.
         slot(D, 31).SetCompression(1);
         slot(D, 31).SetName("Text");
       },
       {"Invalid index definition for index Text"},
       {"Invalid index definition for index Text, error fixed"},
       [](const IndexDefinitions& D) {
         EXPECT_EQ(D.GetIndexDef(31).Name(), kTextIndexName);
         EXPECT_EQ(D.GetIndexDef(31).Compression(), kKeyCompressionBoth);
       }},
      {"full-text field that holds no text",
       [&](IndexDefinitions& D) {
         // Field 3, the BLOB, may be in a full-text index; field 2, a float, may not. The repair
         // drops the second entry and the count goes from 2 to 1.
         slot(D, 31).SetFieldNumber(0, 3);
         slot(D, 31).SetFieldNumber(1, 2);
         slot(D, 31).SetFieldCount(2);
       },
       {"Invalid field number 2 in index Sys Text",
        "Invalid key field count of 2 for index Sys Text"},
       {"Invalid field number 2 in index Sys Text, error fixed and field removed from index",
        "Invalid key field count of 2 for index Sys Text, error fixed"},
       [](const IndexDefinitions& D) {
         EXPECT_EQ(D.GetIndexDef(31).FieldNumber(0), 3);
         EXPECT_EQ(D.GetIndexDef(31).FieldCount(), 1);
       }},
      {"full-text stored field count",
       [&](IndexDefinitions& Defs) { slot(Defs, 31).SetFieldCount(2); },
       {"Invalid key field count of 2 for index Sys Text"},
       {"Invalid key field count of 2 for index Sys Text, error fixed"},
       [](const IndexDefinitions& Defs) { EXPECT_EQ(Defs.GetIndexDef(31).FieldCount(), 0); },
       false},
  };
  for (const IndexFault& fault : faults) {
    for (bool verifyOnly : {true, false}) {
      // Built anew for each mode, so that the repair run starts from the same damage as the verify
      // run.
      IndexDefinitions defs(&table_);
      defs.InitNew(DataEngine()->SignatureDigest());
      defs.SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
      defs.SetIndexDef(kTextIndexSlot, TextIndexDescriptor());
      // The page faults above are measured against this bound.
      defs.Header().SetNextUnit(200);
      for (int32_t i = 1; i <= 3; ++i) defs.AddIndexDef(Secondary("I" + std::to_string(i)));
      fault.Damage(defs);
      // The structure check comes first and changes nothing: the verify run after it still has to
      // find the whole fault.
      if (fault.RefusedAtOpen) {
        EXPECT_EQ(CaughtEngineError([&] { defs.VerifyStructure(); }).ErrorCode(),
                  STORE_HEADERCORRUPT)
            << fault.Name;
      } else {
        EXPECT_NO_THROW(defs.VerifyStructure()) << fault.Name;
      }
      const IndexDefinitions damaged = defs;
      FakeCursor cursor;
      TCheckReport report(&cursor, verifyOnly);
      // The result tells whether faults were found, not whether any remain, so it is false after a
      // repair as well.
      EXPECT_FALSE(defs.VerifyAndRepair(report)) << fault.Name;
      EXPECT_EQ(cursor.Log, verifyOnly ? fault.Verified : fault.Repaired) << fault.Name;
      if (verifyOnly) {
        // All 32 slots are compared, the two fixed ones included, as a verify-only run may not
        // touch a descriptor.
        for (int32_t n = 0; n < 32; ++n) {
          EXPECT_EQ(defs.GetIndexDef(n), damaged.GetIndexDef(n)) << fault.Name << " slot " << n;
        }
        continue;
      }
      fault.Check(defs);
      // Without both flags the repaired definitions would not be known to differ from the stored
      // ones.
      EXPECT_TRUE(defs.DefsChanged()) << fault.Name;
      EXPECT_TRUE(defs.HeaderChangedFlag()) << fault.Name;
    }
  }
}

TEST_F(IndexDefinitionsTest, IndexWhoseKeyCannotExistIsRemoved) {
  // Becomes field 5. Its key part takes 500 + 2 = 502 bytes, so the ten entries set below need
  // 5020.
  table_.Fields.push_back(MakeField("Long", kFieldTypeString, 500));
  testing_support::LayOutFields(table_.Fields);
  AddSecondaries(3);
  IndexDescriptor& wide = const_cast<IndexDescriptor&>(defs_.GetIndexDef(2));
  // Written straight into the slot. The size and count repairs would keep such an index, but no
  // page of this table can hold a key this long, so the repair removes the whole index.
  for (int32_t p = 0; p < 10; ++p) wide.SetFieldNumber(p, 5);
  wide.SetFieldCount(10);
  for (bool verifyOnly : {true, false}) {
    IndexDefinitions defs = defs_;
    FakeCursor cursor;
    TCheckReport report(&cursor, verifyOnly);
    EXPECT_FALSE(defs.VerifyAndRepair(report));
    const std::string line = "Invalid key size of 5020 for index I2";
    EXPECT_EQ(cursor.Log, std::vector<std::string>{verifyOnly ? line
                                                              : line + ", error fixed and index "
                                                                       "removed"});
    if (verifyOnly) continue;
    EXPECT_EQ(defs.GetIndexCount(), 2);
    EXPECT_EQ(defs.GetIndexDef(1).Name(), "I1");
    EXPECT_EQ(defs.GetIndexDef(2).Name(), "I3");
    // I3 has moved down from slot 3 and brought its root page 103 with it.
    EXPECT_EQ(defs.GetRootPage(2), 103);
  }
}

TEST_F(IndexDefinitionsTest, KeySizeIsLimitedByAThirdOfThePage) {
  // A page must hold three keys beside 13 other bytes. Here (76 - 13) / 3 = 21 bytes are left for
  // a key, one short of the 22 that I1 needs.
  table_.IndexPageSize = 13 + 3 * 21;
  AddSecondaries(1);
  EXPECT_EQ(CaughtEngineError([&] { defs_.VerifyStructure(); }).ErrorCode(), STORE_HEADERCORRUPT);
  // (79 - 13) / 3 = 22, which fits exactly, so the limit itself is allowed.
  table_.IndexPageSize = 13 + 3 * 22;
  EXPECT_NO_THROW(defs_.VerifyStructure());
}

}  // namespace
}  // namespace tablestore
