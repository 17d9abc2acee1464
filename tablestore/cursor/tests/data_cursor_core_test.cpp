// The cursor's core: its table name, opening and closing, the guards, the table values of an open
// or a closed table, the field definitions and their lookups, the first open's structure check,
// the default indexes of a table whose index file went missing, the full-text parameters and
// their page chain, and the free chains of pages, blocks and records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/rtl/testing/file_bytes.h"
#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {
namespace {

using testing_support::Current;
using testing_support::DeletePerson;
using testing_support::ErrorCodeOf;
using testing_support::Ids;
using testing_support::kById;
using testing_support::PeopleTable;
using testing_support::WalkForward;

// Patches the bytes of a closed table's file.
void PatchFile(const std::string& Path, const std::function<void(std::string&)>& Patch) {
  // The whole file is held in memory, so a patch may change its length as well as its bytes, as
  // the short-file case below does with resize.
  std::string bytes = ::testing_support::ReadFileBytes(Path);
  Patch(bytes);
  ::testing_support::WriteFileBytes(Path, bytes);
}

// Stores four bytes, lowest first, at a zero-based offset; 99 at offset 25 becomes 63 00 00 00 in
// bytes 25 to 28. Bytes must already reach to Offset + 4, as nothing is appended.
void PutInt32(std::string& Bytes, size_t Offset, int32_t Value) {
  WriteLE<int32_t>(reinterpret_cast<uint8_t*>(Bytes.data()) + Offset, Value);
}

TEST(CursorCoreTest, TableNamesAreSetWhileClosed) {
  PeopleTable people;
  TDataCursor cursor(people.Database());
  struct Case {
    std::string Given;
    std::string Kept;
  };
  // The .dat extension is dropped in either case, another extension stays part of the name, and 70
  // characters are cut to 60.
  const Case cases[] = {
      {"People", "People"},       {"People.dat", "People"},
      {"People.DAT", "People"},   {std::string(70, 'x'), std::string(60, 'x')},
      {"Other.idx", "Other.idx"},
  };
  for (const Case& c : cases) {
    cursor.SetTableName(c.Given);
    EXPECT_EQ(cursor.TableName(), c.Kept) << c.Given;
  }
  cursor.SetTableName("People");
  cursor.OpenCursor();
  EXPECT_EQ(ErrorCodeOf([&] { cursor.SetTableName("Other"); }), STORE_TABLEOPEN);
  // Even the name the cursor already has is refused while it is open.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.SetTableName("People"); }), STORE_TABLEOPEN);
  EXPECT_EQ(ErrorCodeOf([&] { cursor.RequireClosed(); }), STORE_TABLEOPEN);
  cursor.CloseCursor();
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(ErrorCodeOf([&] { cursor.RequireClosed(); }), 0);
  // A failed open leaves the cursor closed and the database without the table.
  cursor.SetTableName("Missing");
  EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenCursor(); }), STORE_OSENOENT);
  EXPECT_FALSE(cursor.IsOpen());
  // A table object left behind by the failed open would still be counted here.
  EXPECT_EQ(people.Database().OpenTableCount(), 0);
}

TEST(CursorCoreTest, GuardsRefuseWithTheirCodes) {
  PeopleTable people;
  TDataCursor& shared = people.Open();
  EXPECT_EQ(ErrorCodeOf([&] { shared.RequireExclusive(); }), STORE_NEEDEXCLACCESS);
  // ErrorCodeOf gives 0 when nothing was raised, so a shared cursor passes this guard though it
  // failed the one before.
  EXPECT_EQ(ErrorCodeOf([&] { shared.RequireWritable(); }), 0);
  EXPECT_EQ(ErrorCodeOf([&] { shared.RaiseIfError(0, "nothing"); }), 0);
  // Caught by hand because the message matters as well as the code: it has to carry both the given
  // reason and the table's name.
  try {
    shared.RaiseIfError(STORE_INVALIDFILTER, "a reason");
    ADD_FAILURE() << "nothing raised";
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), STORE_INVALIDFILTER);
    EXPECT_NE(std::string(e.Message()).find("a reason"), std::string::npos) << e.Message();
    EXPECT_NE(std::string(e.Message()).find("People"), std::string::npos) << e.Message();
  }
  shared.CloseCursor();
  TDataCursor& exclusive = people.Open(true);
  EXPECT_EQ(ErrorCodeOf([&] { exclusive.RequireExclusive(); }), 0);
  // A transaction in progress is committed before a restructure.
  exclusive.CloseCursor();
  TDataCursor& cursor = people.Open();
  people.Database().StartTransaction(nullptr);
  // Stops the test if no transaction began, since the check after the commit would then pass
  // without proving anything.
  ASSERT_TRUE(people.Database().InTransaction());
  cursor.CommitBeforeRestructure();
  EXPECT_FALSE(people.Database().InTransaction());
}

TEST(CursorCoreTest, AReadOnlyDirectoryGivesAReadOnlyCursorThatNeverSeesChanges) {
  PeopleTable people;
  {
    TDataCursor& writer = people.Open();
    people.Fill(writer, 3);
  }
  // The database is closed before the permissions change and opened anew after it, so the new
  // object meets the directory as read-only from the start. The old one is not used again, which
  // is why Open is given the new database.
  people.Session().CloseDataDirectory(&people.Database(), false);
  // With the lock file gone and the directory closed to new names, it cannot be created again, and
  // the cursor has to report itself as not lockable.
  std::filesystem::remove(people.Path("store.lck"));
  // Mode 0555 allows listing and reading but no creating or removing of files. The modes of the
  // table's own files do not change.
  ASSERT_EQ(chmod(people.Dir().path().c_str(), 0555), 0);
  TDataDirectory* database = people.Session().OpenDataDirectory("Db", people.Dir().dir());
  TDataCursor& cursor = people.Open(false, database);
  EXPECT_TRUE(cursor.ReadOnly());
  EXPECT_TRUE(cursor.NotLockable());
  EXPECT_EQ(ErrorCodeOf([&] { cursor.RequireWritable(); }), STORE_OSEACCES);
  EXPECT_FALSE(cursor.TableChanged());
  EXPECT_FALSE(cursor.CheckForChangesStrict());
  EXPECT_EQ(Ids(WalkForward(cursor)), (std::vector<int32_t>{1, 2, 3}));
  people.Session().CloseDataDirectory(database, false);
  // Removing files needs write permission on their directory, so it is given back for the cleanup.
  chmod(people.Dir().path().c_str(), 0755);
}

TEST(CursorCoreTest, TableValuesOfAnOpenAndAClosedTable) {
  PeopleTable people;
  TDataCursor cursor(people.Database());
  cursor.SetTableName("People");
  // Closed comes first, so the same cursor answers once without an open table and once with it,
  // and both must agree.
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) cursor.OpenCursor();
    EXPECT_EQ(cursor.GetIndexPageSize(), 1024);
    // A page gives 13 bytes to its header: 1024 - 13 = 1011. The parameter chain tests below patch
    // the data area from that same offset 13.
    EXPECT_EQ(cursor.GetIndexPageDataSize(), 1011);
    EXPECT_EQ(cursor.GetBlobBlockSize(), 512);
    // A block gives up 18 bytes in the same way: 512 - 18 = 494.
    EXPECT_EQ(cursor.GetBlobBlockDataSize(), 494);
    EXPECT_EQ(cursor.GetLocaleID(), 0u);
    EXPECT_EQ(cursor.GetUserMajorVersion(), 0);
    EXPECT_EQ(cursor.GetUserMinorVersion(), 0);
    EXPECT_EQ(cursor.GetLastAutoIncValue(), 0);
    EXPECT_EQ(cursor.GetTableVersionText(), "4.00");
  }
  // Values only an open table has.
  EXPECT_EQ(cursor.GetLastRecordID(), 0);
  EXPECT_EQ(cursor.NextRecordID(), 1);
  cursor.SetLastAutoIncValue(41);
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 41);
  EXPECT_EQ(cursor.GetFreeRecord(), 1) << "an empty chain names the slot after the last";
  EXPECT_EQ(cursor.GetRootPage(kPrimaryIndexSlot), 0);
  // Asking for something the table does not have raises EInvalidOperation and not a store error,
  // so there is no error code to compare.
  EXPECT_THROW(cursor.GetFreeBlock(), EInvalidOperation) << "the table has no BLOB file";
  cursor.CloseCursor();
  EXPECT_THROW(cursor.GetLastRecordID(), EInvalidOperation);
  // A closed cursor of a table that is not there.
  cursor.SetTableName("Nothing");
  // Setting the name did not look for the file. Its absence shows when a value has to be read from
  // the header.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.GetIndexPageSize(); }), STORE_OSENOENT);
}

TEST(CursorCoreTest, TheDataHeaderOfAClosedTableIsCheckedAsItIsRead) {
  PeopleTable people;
  std::array<uint8_t, kTableHeaderSize> open{};
  std::string password;
  {
    TDataCursor& cursor = people.Open();
    people.Fill(cursor, 2);
    // Closing and reopening first means that the header taken from the open table and the one read
    // later from the closed file describe the same stored state.
    cursor.CloseCursor();
    cursor.OpenCursor();
    cursor.GetDataHeader(open, password);
    EXPECT_EQ(password, "");
    cursor.CloseCursor();
  }
  const std::string path = people.Path("People.dat");
  const std::string original = ::testing_support::ReadFileBytes(path);
  TDataCursor cursor(people.Database());
  cursor.SetTableName("People");
  std::array<uint8_t, kTableHeaderSize> closed{};
  cursor.GetDataHeader(closed, password);
  // The whole header is compared, so a field that only the open table had up to date would show
  // here.
  EXPECT_EQ(closed, open);
  // The record count is a little-endian int32 at offset 41. Two people were inserted.
  EXPECT_EQ(ReadLE<int32_t>(closed.data() + 41), 2) << "the record count";
  struct Case {
    const char* What;
    std::function<void(std::string&)> Patch;
    int32_t Error;
  };
  // Byte 8 holds the version. Version 7 is refused although the lower 5 is accepted, so the check
  // is not a simple upper limit. Flipping one bit of byte 12 is sure to change the signature, and
  // 100 bytes are too few for a whole header.
  const Case cases[] = {
      {"version 9", [](std::string& B) { B[8] = 9; }, STORE_BADSIGNATURE},
      {"version 7", [](std::string& B) { B[8] = 7; }, STORE_BADSIGNATURE},
      // Shown in the current layout (the older formats have tests of their own).
      {"an older version", [](std::string& B) { B[8] = 5; }, 0},
      {"a foreign signature", [](std::string& B) { B[12] = static_cast<char>(B[12] ^ 1); },
       STORE_BADSIGNATURE},
      {"a short file", [](std::string& B) { B.resize(100); }, STORE_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ::testing_support::WriteFileBytes(path, original);
    // The original bytes are written back before this, so the patches of earlier cases do not add
    // up.
    PatchFile(path, c.Patch);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.GetDataHeader(closed, password); }), c.Error);
  }
  ::testing_support::WriteFileBytes(path, original);
  std::filesystem::remove(path);
  // A missing file has a code of its own, apart from the two for damaged ones.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.GetDataHeader(closed, password); }), STORE_OSENOENT);
}

TEST(CursorCoreTest, AnEncryptedTablesHeaderNamesThePasswordThatOpensIt) {
  PeopleTable people;
  TTableDefinition definition = testing_support::PeopleDefinition();
  definition.Encrypted = true;
  definition.Password = "secret";
  testing_support::CreateTestTable(people.Database(), "Vault", definition);
  TDataSession& session = people.Session();
  TDataCursor cursor(people.Database());
  cursor.SetTableName("Vault");
  std::array<uint8_t, kTableHeaderSize> header{};
  std::string password;
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(password, "secret");
  // The last argument limits the length of the returned password: 3 leaves the first three
  // characters of "secret".
  cursor.GetDataHeader(header, password, 3);
  EXPECT_EQ(password, "sec");
  session.RemoveAllPasswords();
  int asked = 0;
  // This handler is asked and supplies nothing, so the read ends in an error after one question
  // instead of asking on.
  session.SetPasswordHandler(nullptr, [&](TObject*, TDataSession&) {
    ++asked;
    return false;
  });
  EXPECT_EQ(ErrorCodeOf([&] { cursor.GetDataHeader(header, password); }), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);
  // This handler adds the password and returns true, upon which the header is read after all. The
  // count goes from 1 to 2, so one question was enough.
  session.SetPasswordHandler(nullptr, [&](TObject*, TDataSession& Session) {
    ++asked;
    Session.AddPassword("secret");
    return true;
  });
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(password, "secret");
  EXPECT_EQ(asked, 2);
  cursor.OpenCursor();
  cursor.GetDataHeader(header, password);
  EXPECT_EQ(password, "secret");
  // Neither the open nor the header read after it asked again, because the password is now known.
  EXPECT_EQ(asked, 2);
}

TEST(CursorCoreTest, FieldDefinitionsCarryTheirOriginAndFlags) {
  PeopleTable people;
  TTableDefinition definition = testing_support::PeopleDefinition();
  // Three changes, one for each field, go with the three Has checks that turn true below. The
  // People table, made without them, answers false to the same three.
  definition.Fields[0].SetSubType(29);
  definition.Fields[1].SetRequired(true);
  definition.Fields[2].SetDefaultValue("Oslo");
  testing_support::CreateTestTable(people.Database(), "Towns", definition);
  TDataCursor& plain = people.Open();
  EXPECT_FALSE(plain.HasAutoIncFields());
  EXPECT_FALSE(plain.HasConstraints());
  EXPECT_FALSE(plain.HasDefaults());
  TDataCursor cursor(people.Database());
  cursor.SetTableName("Towns");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.HasAutoIncFields());
  EXPECT_TRUE(cursor.HasConstraints());
  EXPECT_TRUE(cursor.HasDefaults());
  EXPECT_FALSE(cursor.HasComputedFields());
  ASSERT_EQ(cursor.GetFieldCount(), 3);
  const FieldDescriptor& name = cursor.GetFieldDef(2);
  // The origin text is the table's name and the field's name joined by a point.
  EXPECT_EQ(name.OriginText(), "Towns.Name");
  EXPECT_EQ(name.OriginFieldNumber(), 2);
  EXPECT_EQ(name.OriginDatabase(), people.Database().GetDirectory());

  struct Case {
    const char* What;
    // Lookups of fields and of indexes give different descriptors; returning the name brings them
    // under one type.
    std::function<std::string()> Lookup;
    int32_t Error;
  };
  // Field positions count from 1, so with three fields 0 and 4 are both out of range. Table field
  // numbers also reach the system fields, at -1 for RecordID and -2 for RecordHash. Index slots
  // end at 31.
  const Case cases[] = {
      {"position 1", [&] { return cursor.GetFieldDef(1).Name(); }, 0},
      {"position 0", [&] { return cursor.GetFieldDef(0).Name(); }, STORE_OUTOFRANGE},
      {"position 4", [&] { return cursor.GetFieldDefAt(4).Name(); }, STORE_OUTOFRANGE},
      {"number 3", [&] { return cursor.GetTableFieldDef(3).Name(); }, 0},
      {"RecordID", [&] { return cursor.GetTableFieldDef(-1).Name(); }, 0},
      {"RecordHash at -2", [&] { return cursor.GetTableFieldDefAt(-2).Name(); }, 0},
      {"number 9", [&] { return cursor.GetTableFieldDef(9).Name(); }, STORE_OUTOFRANGE},
      {"a name in any case", [&] { return cursor.FieldDefByName("cITY").Name(); }, 0},
      {"an unknown name", [&] { return cursor.FieldDefByName("Street").Name(); }, STORE_OUTOFRANGE},
      {"index slot 31", [&] { return cursor.GetIndexDef(31).Name(); }, 0},
      {"index slot 32", [&] { return cursor.GetIndexDef(32).Name(); }, STORE_OUTOFRANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ErrorCodeOf(c.Lookup), c.Error);
  }
  EXPECT_EQ(cursor.GetTableFieldNumber("name"), 2);
  EXPECT_TRUE(cursor.FieldExists("RecordID"));
  EXPECT_FALSE(cursor.FieldExists("Street"));
  // An unknown name gives null here, whereas FieldDefByName raises an error for it, so a caller of
  // this one has to test the result.
  EXPECT_EQ(cursor.TableFieldDefByName("Street"), nullptr);
  EXPECT_EQ(cursor.GetOriginFieldDef(3)->Name(), "City");
}

TEST(CursorCoreTest, TheFirstOpenChecksTheFilesAndARepairOpenDoesNot) {
  PeopleTable people;
  {
    TDataCursor& cursor = people.Open();
    people.Fill(cursor, 3);
    cursor.CloseCursor();
  }
  // The deleted-record chain starts beyond the records.
  PatchFile(people.Path("People.dat"), [](std::string& B) { PutInt32(B, 25, 99); });
  TDataCursor cursor(people.Database());
  cursor.SetTableName("People");
  // Only three records exist, so a chain that starts at slot 99 cannot be right, and the open
  // refuses the table.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenCursor(); }), STORE_HEADERCORRUPT);
  EXPECT_FALSE(cursor.IsOpen());
  // Has to be set before the open, which then skips the check that has just failed. The tests of
  // damaged chains below use this to get past the open.
  cursor.SetRepairOpen(true);
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetActiveIndex(), kOpeningIndex) << "a repair open is not positioned";
  // A second cursor of an open table does not check again.
  TDataCursor second(people.Database());
  second.SetTableName("People");
  // The header is still damaged. The open succeeds because the table is already open through the
  // first cursor and its check is not repeated.
  EXPECT_EQ(ErrorCodeOf([&] { second.OpenCursor(); }), 0);
}

TEST(CursorCoreTest, AMissingIndexFileGivesAPrimaryIndexOverEveryLiveRecord) {
  PeopleTable people;
  {
    TDataCursor& cursor = people.Open();
    const std::vector<int32_t> slots = people.Fill(cursor, 12);
    // Ids 4 and 9 go, which leaves ten live records among twelve slots. An index built over the
    // slots without looking at deletions would bring them back.
    DeletePerson(cursor, slots[3]);
    DeletePerson(cursor, slots[8]);
    cursor.CloseCursor();
  }
  std::filesystem::remove(people.Path("People.idx"));
  // A record count that drifted is counted again.
  PatchFile(people.Path("People.dat"), [](std::string& B) { PutInt32(B, 41, 77); });
  TDataCursor& cursor = people.Open();
  // Opened while the first cursor still holds the table, so both have to work with the one rebuilt
  // index.
  TDataCursor& second = people.Open();
  const std::vector<int32_t> live = {1, 2, 3, 5, 6, 7, 8, 10, 11, 12};
  for (TDataCursor* c : {&cursor, &second}) {
    EXPECT_EQ(c->GetActiveIndex(), kPrimaryIndexSlot);
    EXPECT_EQ(Ids(WalkForward(*c)), live);
    EXPECT_EQ(c->GetTableRecordCount(), 10);
  }
  EXPECT_EQ(cursor.GetIndexDef(kTextIndexSlot).Name(), kTextIndexName);
  EXPECT_EQ(cursor.GetIndexDef(kTextIndexSlot).KeySize(), kTextIndexKeySize);
  // The definition of ById was in the removed file, so the name is unknown now.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.SetIndexName("ById"); }), STORE_INVALIDINDEXNAME);
  cursor.CloseCursor();
  second.CloseCursor();
  TDataCursor& again = people.Open();
  EXPECT_EQ(Ids(WalkForward(again)), live);
  // Record numbers count live records in index order. With Id 4 deleted the order begins 1, 2, 3,
  // 5, so number 4 is Id 5.
  ASSERT_TRUE(again.SetToRecordNo(4));
  EXPECT_EQ(Current(again).Id, 5);
}

TEST(CursorCoreTest, TextIndexParametersDefaultAndSurviveAClose) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  const TLocaleStringList& defaults = cursor.GetTextIndexStopWords();
  EXPECT_EQ(defaults.Count(), 22);
  EXPECT_TRUE(CharInSet(cursor.GetTextIndexSpaceChars(), ' '));
  EXPECT_TRUE(CharInSet(cursor.GetTextIndexIncludeChars(), 'q'));
  // Page 0 stands for no chain at all.
  EXPECT_EQ(cursor.GetAuxPage(kTextIndexSlot), 0) << "nothing is stored for the defaults";
  cursor.CloseCursor();

  // Enough words, some long, for a chain of several 1024-byte pages.
  TStringList words;
  for (int32_t i = 0; i < 120; ++i) words.Add("word" + std::to_string(i) + std::string(i % 7, 'z'));
  // Longer than the 1011 data bytes of a page, to reach the cut checked below.
  words.Add(std::string(1500, 'L'));
  // A word of no characters is stored as a length of 0 and read back as nothing.
  words.Add("");
  // The two sets hold different single characters, so reading them back in the wrong order would
  // show.
  TCharSet space{};
  IncludeChar(space, '#');
  TCharSet include{};
  IncludeChar(include, 'x');
  cursor.OpenCursor();
  cursor.SetTextIndexParams(&words, space, include);
  EXPECT_TRUE(cursor.TextIndexParamsChanged());
  cursor.CloseCursor();
  cursor.OpenCursor();
  EXPECT_NE(cursor.GetAuxPage(kTextIndexSlot), 0);
  cursor.ReadStoredTextIndexParams();
  const TLocaleStringList& stored = cursor.GetTextIndexStopWords();
  // 120 numbered words and the long one make 121; the empty word is not counted.
  ASSERT_EQ(stored.Count(), 121);
  // Find needs somewhere to put a position, but the checks use its result alone.
  int32_t at = 0;
  // Word 76 has six z's because 76 % 7 is 6.
  EXPECT_TRUE(stored.Find("word76zzzzzz", at));
  EXPECT_FALSE(stored.Find(std::string(1500, 'L'), at));
  EXPECT_TRUE(stored.Find(std::string(1011, 'L'), at)) << "a word is cut to a page's data area";
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), space);
  EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);
  // Saving again reuses the chain.
  const int32_t pages = cursor.Table()->GetIndexFile()->LastUnit();
  // The two sets change places, which lets the last check tell the second save from the first.
  cursor.SetTextIndexParams(&words, include, space);
  cursor.CloseCursor();
  cursor.OpenCursor();
  EXPECT_EQ(cursor.Table()->GetIndexFile()->LastUnit(), pages);
  EXPECT_EQ(cursor.GetTextIndexSpaceChars(), include);
}

TEST(CursorCoreTest, ADamagedParameterChainGives8965) {
  PeopleTable people;
  int32_t first = 0;
  {
    TDataCursor& cursor = people.Open();
    TStringList words;
    // The 200 words have 690 characters (20 + 270 + 400), and with a four-byte length before each
    // they take 1490 bytes. That is more than the 1011 of one page, so the chain needs a second.
    for (int32_t i = 0; i < 200; ++i) words.Add("w" + std::to_string(i));
    cursor.SetTextIndexParams(&words, TCharSet{}, TCharSet{});
    cursor.CloseCursor();
    cursor.OpenCursor();
    // Taken after a close and reopen, when the chain has been written and its first page is
    // recorded for the slot.
    first = cursor.GetAuxPage(kTextIndexSlot);
    ASSERT_GT(cursor.Table()->GetIndexFile()->LastUnit(), first) << "the chain has two pages";
    cursor.CloseCursor();
  }
  const std::string path = people.Path("People.idx");
  const std::string original = ::testing_support::ReadFileBytes(path);
  // Pages are numbered from 1 and start at 0x6200, so page 1 is at offset 25088 and page 2 at
  // 26112.
  const size_t page = 0x6200 + static_cast<size_t>(first - 1) * 1024;
  struct Case {
    const char* What;
    std::function<void(std::string&)> Patch;
  };
  // The slot table at 162 has four bytes a slot, which puts the entry for slot 31 at 286. Within a
  // page, byte 0 is the type, 7 the next link, 13 the word count and 17 the length of the first
  // word.
  const Case cases[] = {
      {"the first page beyond the file", [](std::string& B) { PutInt32(B, 162 + 31 * 4, 500); }},
      {"a page of another type", [&](std::string& B) { B[page] = kPageLeaf; }},
      {"a negative count", [&](std::string& B) { PutInt32(B, page + 13, -1); }},
      {"a word longer than a page", [&](std::string& B) { PutInt32(B, page + 17, 2000); }},
      {"a count that runs round a cycle",
       [&](std::string& B) {
         // The true count would end the reading within the second page. With 1 << 30 words
         // promised, the reader goes on to that page's link, which leads back to the first page,
         // and has to notice the cycle to end at all.
         PutInt32(B, page + 13, 1 << 30);
         // The second page links back to the first.
         PutInt32(B, page + 1024 + 7, first);
       }},
      {"a missing next page", [&](std::string& B) { PutInt32(B, page + 7, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ::testing_support::WriteFileBytes(path, original);
    PatchFile(path, c.Patch);
    TDataCursor cursor(people.Database());
    cursor.SetTableName("People");
    // A repair open does not check the files, so the damage is met by the call under test and not
    // by the open.
    cursor.SetRepairOpen(true);
    cursor.OpenCursor();
    // The parameters are read when first asked for, so the error comes from here.
    EXPECT_EQ(ErrorCodeOf([&] { cursor.GetTextIndexStopWords(); }), STORE_INDEXCORRUPT);
  }
}

TEST(CursorCoreTest, FreePagesAndBlocksChainFromTheOnePastTheLast) {
  PeopleTable people;
  TTableDefinition definition = testing_support::PeopleDefinition();
  definition.Fields.push_back(testing_support::TestField("Notes", kFieldTypeBlob));
  definition.Fields.back().SetFieldNumber(4);
  // A field added by hand needs its own number and offset. This one begins 22 bytes after the
  // start of the third field.
  definition.Fields.back().SetOffset(static_cast<uint16_t>(definition.Fields[2].Offset() + 22));
  testing_support::CreateTestTable(people.Database(), "Notes", definition);
  TDataCursor cursor(people.Database());
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  TBlobFile& blobs = *cursor.Table()->GetBlobFile();
  // No block exists yet, so the one past the last is 1.
  EXPECT_EQ(cursor.GetFreeBlock(), 1);
  TBlock* one = cursor.AllocBlobBlock();
  TBlock* two = cursor.AllocBlobBlock();
  EXPECT_EQ(one->UnitNumber(), 1);
  EXPECT_EQ(two->UnitNumber(), 2);
  EXPECT_EQ(cursor.GetFreeBlock(), 3);
  // A block handed to FreeBlobBlock is given up with it and not released as well; a block that
  // stays in use goes to ReleaseBlobBlock.
  cursor.FreeBlobBlock(two);
  EXPECT_EQ(cursor.GetFreeBlock(), 2);
  TBlock* freed = cursor.ReadBlobBlock(2, false);
  EXPECT_EQ(freed->GetNextBlock(), 0) << "freed while the chain was empty";
  cursor.ReleaseBlobBlock(freed);
  // Block 1 goes in front of block 2, so the chain now reads 1, 2 and the last block freed is the
  // first one reused.
  cursor.FreeBlobBlock(one);
  EXPECT_EQ(cursor.GetFreeBlock(), 1);
  TBlock* again = cursor.AllocBlobBlock();
  EXPECT_EQ(again->UnitNumber(), 1);
  // Taking block 1 moved the head on to the block it linked to.
  EXPECT_EQ(cursor.GetFreeBlock(), 2);
  cursor.ReleaseBlobBlock(again);
  EXPECT_EQ(cursor.BlobBlocksFor(0), 0);
  // 494 is exactly what one block holds, so one byte more takes a second block.
  EXPECT_EQ(cursor.BlobBlocksFor(494), 1);
  EXPECT_EQ(cursor.BlobBlocksFor(495), 2);
  // A number past the last block is reported as damage to the BLOB file, not as an ordinary range
  // error.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.ReadBlobBlock(blobs.LastUnit() + 1, true); }),
            STORE_MEMOCORRUPT);

  // Pages of the full-text slot the same way.
  const int32_t last = cursor.Table()->GetIndexFile()->LastUnit();
  TPageRef page = cursor.AllocPage(kTextIndexSlot, kPageRaw);
  EXPECT_EQ(page.Number(), last + 1);
  cursor.FreePage(kTextIndexSlot, page);
  EXPECT_EQ(cursor.GetFreePage(), last + 1);
  TPageRef reused = cursor.AllocPage(kTextIndexSlot, kPageRaw);
  EXPECT_EQ(reused.Number(), last + 1);
  // The reused page emptied the chain, so the next free page is again one past the last, which is
  // now last + 1.
  EXPECT_EQ(cursor.GetFreePage(), last + 2);
}

TEST(CursorCoreTest, ADamagedDeletedRecordChainGives8962InPhysicalOrder) {
  struct Case {
    const char* What;
    std::function<void(std::string&, size_t)> Patch;
  };
  // The head of the chain at offset 25; a slot's next link at 1 of its image.
  const Case cases[] = {
      {"a head beyond the file", [](std::string& B, size_t) { PutInt32(B, 25, 40); }},
      {"a live record on the chain", [](std::string& B, size_t) { PutInt32(B, 25, 2); }},
      {"a chain that loops",
       [](std::string& B, size_t Slot3) {
         // Slot 3 really is deleted, so the loop is the sole damage: the chain starts at slot 3,
         // whose next link names slot 3 again.
         PutInt32(B, 25, 3);
         PutInt32(B, Slot3 + 1, 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PeopleTable people;
    size_t slot3 = 0;
    int32_t recordSize = 0;
    {
      TDataCursor& cursor = people.Open();
      const std::vector<int32_t> slots = people.Fill(cursor, 4);
      DeletePerson(cursor, slots[2]);
      recordSize = cursor.GetRecordSize();
      // A header of 512 bytes and three field definitions of 768 put the first record at 2816.
      // Slot 3 lies two records further on.
      slot3 = 512 + 768 * 3 + static_cast<size_t>(recordSize) * 2;
      cursor.CloseCursor();
    }
    PatchFile(people.Path("People.dat"), [&](std::string& B) { c.Patch(B, slot3); });
    TDataCursor cursor(people.Database());
    cursor.SetTableName("People");
    // An ordinary open would already refuse a chain head beyond the records, and FreeRecordSlots
    // would not be reached.
    cursor.SetRepairOpen(true);
    cursor.OpenCursor();
    // Without an index in play, FreeRecordSlots follows the chain itself, so all three kinds of
    // damage must end in an error here and the loop must not run on.
    EXPECT_EQ(ErrorCodeOf([&] { cursor.FreeRecordSlots(); }), STORE_FILECORRUPT);
  }
}

}  // namespace
}  // namespace tablestore
