// Creating tables through a closed cursor: the structure checks with their first-failure order,
// what the created files hold, and replacing an existing table whole or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace data_cursor_create_test {
namespace {

using testing_support::ErrorCodeOf;

// Size stays 0 for the types that are given none, such as the integer and the BLOB.
FieldDescriptor Field(const std::string& Name, int16_t Number, uint8_t Type, uint16_t Size = 0) {
  FieldDescriptor field;
  field.SetName(Name);
  field.SetFieldNumber(Number);
  field.SetFieldType(Type);
  field.SetSize(Size);
  return field;
}

// Numbers fill the field list from position 0, and the positions after them keep the descriptor's
// initial value. An empty list gives an index without fields.
IndexDescriptor Index(const std::string& Name, const std::vector<int16_t>& Numbers, bool Unique) {
  IndexDescriptor index;
  index.SetName(Name);
  index.SetUnique(Unique);
  for (size_t i = 0; i < Numbers.size(); ++i) {
    index.SetFieldNumber(static_cast<int32_t>(i), Numbers[i]);
  }
  return index;
}

// A structure as a caller hands it over: Id, Name (string 20), Notes (memo), Amount (BCD); a
// primary key on Id, a secondary index on Name, Name in the full-text index.
struct Structure {
  // The tests alter one of these before creation, so each altered value stands against an
  // otherwise accepted structure. The page size of 1024 leaves room for short keys alone, which is
  // why cases with long fields raise it.
  TNewTableSettings Settings;
  std::vector<FieldDescriptor> Fields;
  std::array<IndexDescriptor, 32> Indexes{};
  // Counts the secondary indexes from slot 1 on; the primary key in slot 0 and the full-text index
  // in its own slot are not included. A test that adds a secondary index has to raise it as well.
  int32_t SecondaryCount = 1;

  Structure() {
    Settings.IndexPageSize = 1024;
    Settings.Description = "Created";
    Fields = {Field("Id", 1, kFieldTypeInteger), Field("Name", 2, kFieldTypeString, 20),
              Field("Notes", 3, kFieldTypeBlob), Field("Amount", 4, kFieldTypeBcd)};
    Fields[2].SetSubType(22);
    Fields[3].SetDecimals(4);
    Indexes[0] = Index("", {1}, true);
    Indexes[1] = Index("ByName", {2}, false);
    Indexes[kTextIndexSlot] = Index("", {2}, false);
  }
};

class CreateTableTest : public ::testing::Test {
 protected:
  void SetUp() override { database_ = session_.OpenDataDirectory("Db", dir_.dir()); }

  // The code CreateTable raises for the structure (0 when it succeeds); the cursor is closed
  // afterwards whatever happened.
  int32_t Create(Structure& S, const std::string& Name = "T") {
    // The structure comes by reference that is not const because CreateTable writes the completed
    // definitions back into it, and some tests look at them afterwards.
    TDataCursor cursor(*database_);
    cursor.SetTableName(Name);
    // Creation asks for an exclusive cursor; without this line the code would be
    // STORE_NEEDEXCLACCESS whatever the structure holds.
    cursor.SetExclusive(true);
    const int32_t code =
        ErrorCodeOf([&] { cursor.CreateTable(S.Settings, S.Fields, S.SecondaryCount, S.Indexes); });
    EXPECT_FALSE(cursor.IsOpen());
    return code;
  }
  bool FileThere(const std::string& Name) const {
    return DataEngine()->FileExists(dir_.file(Name), false);
  }
  // Opens the table without asking for exclusive access. The caller owns the cursor and keeps the
  // table in use until it lets go of it, which the overwrite test relies on.
  std::unique_ptr<TDataCursor> Open(const std::string& Name = "T") {
    auto cursor = std::make_unique<TDataCursor>(*database_);
    cursor->SetTableName(Name);
    cursor->OpenCursor();
    return cursor;
  }

  // Has to stand before session_, which is initialised from it: members are initialised in the
  // order of their declaration.
  testing_support::SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  TDataDirectory* database_ = nullptr;
};

// Change spoils or adjusts a fresh Structure, and Code is what creating it must then give, with 0
// for a structure that is accepted.
struct ValidationCase {
  const char* Name;
  std::function<void(Structure&)> Change;
  int32_t Code;
};

TEST_F(CreateTableTest, ValidationTableWithTheFirstFailureWinning) {
  // Builds a unique index whose key length is set to the byte through LastSize. Three strings with
  // a last size of 331 give 514 + 514 + 333 = 1361 key bytes.
  const auto strings = [](Structure& S, uint8_t Count, uint16_t LastSize) {
    // Count strings of 512 after Id, the last one LastSize: key bytes 513 + 1 each.
    S.Fields = {Field("Id", 1, kFieldTypeInteger)};
    IndexDescriptor index = Index("Long", {}, true);
    for (int16_t i = 0; i < Count; ++i) {
      // The last string alone takes LastSize; the others have the greatest size a string field may
      // have.
      const uint16_t size = i + 1 == Count ? LastSize : 512;
      S.Fields.push_back(
          Field("S" + std::to_string(i), static_cast<int16_t>(i + 2), kFieldTypeString, size));
      index.SetFieldNumber(i, static_cast<int16_t>(i + 2));
    }
    // Clears the primary key and the full-text index as well, so the long key in slot 1 is the one
    // index definition that can be refused.
    S.Indexes = {};
    S.Indexes[1] = index;
    S.SecondaryCount = 1;
  };
  const std::vector<ValidationCase> cases = {
      {"sound", [](Structure&) {}, 0},
      {"encrypted without password",
       [](Structure& S) {
         S.Settings.Encrypted = true;
         // Blanks alone count as no password.
         S.Settings.Password = "   ";
       },
       STORE_INVALIDPASSWORD},
      {"password of 129",
       [](Structure& S) {
         S.Settings.Encrypted = true;
         // 129 is one more than the longest password taken; the next case shows 128 accepted.
         S.Settings.Password = std::string(129, 'p');
       },
       STORE_INVALIDPASSWORD},
      {"password of 128",
       [](Structure& S) {
         S.Settings.Encrypted = true;
         S.Settings.Password = std::string(128, 'p');
       },
       0},
      {"password before locale and fields",
       [](Structure& S) {
         // Three faults at once: no password, an unknown locale and no fields. The password error
         // shows which check comes first, and the case after next removes that fault to set locale
         // against fields.
         S.Settings.Encrypted = true;
         S.Settings.LocaleId = 0x7FFFFFF0;
         S.Fields.clear();
       },
       STORE_INVALIDPASSWORD},
      {"unknown locale", [](Structure& S) { S.Settings.LocaleId = 0x7FFFFFF0; },
       STORE_CANNOTLOADLDDRV},
      {"locale before fields",
       [](Structure& S) {
         S.Settings.LocaleId = 0x7FFFFFF0;
         S.Fields.clear();
       },
       STORE_CANNOTLOADLDDRV},
      {"no fields", [](Structure& S) { S.Fields.clear(); }, STORE_FLDLIMIT},
      {"1025 fields",
       [](Structure& S) {
         // Four fields exist already, so numbers 5 to 1025 add 1021 and make 1025 in all.
         for (int16_t n = 5; n <= 1025; ++n) {
           S.Fields.push_back(Field("F" + std::to_string(n), n, kFieldTypeBoolean));
         }
       },
       STORE_FLDLIMIT},
      {"fields before page size",
       [](Structure& S) {
         // A page size of 100 would be refused too, with STORE_INDEXLIMIT, so the code tells that
         // the field count is checked earlier. The page sizes below are rounded up to a multiple
         // of 8 before the limits apply: 1020 becomes 1024 and passes, while 16385 becomes 16392
         // and exceeds 16384.
         S.Fields.clear();
         S.Settings.IndexPageSize = 100;
       },
       STORE_FLDLIMIT},
      {"page 1016", [](Structure& S) { S.Settings.IndexPageSize = 1016; }, STORE_INDEXLIMIT},
      {"page 1020 becomes 1024", [](Structure& S) { S.Settings.IndexPageSize = 1020; }, 0},
      {"page 16385 becomes 16392", [](Structure& S) { S.Settings.IndexPageSize = 16385; },
       STORE_INDEXLIMIT},
      {"31 secondary indexes",
       [](Structure& S) {
         for (int32_t n = 1; n <= 31; ++n) {
           S.Indexes[static_cast<size_t>(n)] = Index("I" + std::to_string(n), {2}, false);
         }
         // One more than the limit. The 30 accepted by the next case, together with the primary
         // key and the full-text index, make up the 32 entries of the array.
         S.SecondaryCount = 31;
       },
       STORE_INDEXLIMIT},
      {"30 secondary indexes",
       [](Structure& S) {
         for (int32_t n = 1; n <= 30; ++n) {
           S.Indexes[static_cast<size_t>(n)] = Index("I" + std::to_string(n), {2}, false);
         }
         S.SecondaryCount = 30;
       },
       0},
      {"block 56", [](Structure& S) { S.Settings.BlobBlockSize = 56; }, STORE_BLOBLIMIT},
      {"block 57 becomes 64", [](Structure& S) { S.Settings.BlobBlockSize = 57; }, 0},
      {"block 65528", [](Structure& S) { S.Settings.BlobBlockSize = 65528; }, 0},
      {"block 65529 becomes 65536", [](Structure& S) { S.Settings.BlobBlockSize = 65529; },
       STORE_BLOBLIMIT},
      {"block 65536", [](Structure& S) { S.Settings.BlobBlockSize = 65536; }, STORE_BLOBLIMIT},
      {"block before field names",
       [](Structure& S) {
         // Both the block size and the empty name are wrong, and the block size is reported.
         S.Settings.BlobBlockSize = 8;
         S.Fields[0].SetName("");
       },
       STORE_BLOBLIMIT},
      {"empty field name", [](Structure& S) { S.Fields[1].SetName("  "); }, STORE_INVALIDFIELDNAME},
      {"RecordID in lower case", [](Structure& S) { S.Fields[1].SetName("recordid"); },
       STORE_INVALIDFIELDNAME},
      {"RecordHash", [](Structure& S) { S.Fields[1].SetName("RECORDHASH"); },
       STORE_INVALIDFIELDNAME},
      {"name starting with a digit", [](Structure& S) { S.Fields[1].SetName("2nd"); },
       STORE_INVALIDFIELDNAME},
      {"duplicate name after trimming", [](Structure& S) { S.Fields[3].SetName(" name "); },
       STORE_INVALIDFIELDNAME},
      {"duplicate number", [](Structure& S) { S.Fields[3].SetFieldNumber(2); },
       STORE_INVALIDFLDTYPE},
      {"type 0", [](Structure& S) { S.Fields[3].SetFieldType(0); }, STORE_INVALIDFLDTYPE},
      {"string of 513", [](Structure& S) { S.Fields[1].SetSize(513); }, STORE_INVALIDFLDTYPE},
      {"string of 512",
       [](Structure& S) {
         // Name is also the field of ByName, so its key grows to 512 + 1 + 1 bytes and 4 for the
         // RecordID, 518 in all. That does not fit a page of 1024, and the case would fail on the
         // key and not test the field size.
         S.Settings.IndexPageSize = 4096;
         S.Fields[1].SetSize(512);
       },
       0},
      {"string of 0", [](Structure& S) { S.Fields[1].SetSize(0); }, STORE_INVALIDFLDTYPE},
      {"wide string of 257",
       [](Structure& S) {
         S.Fields[1].SetSubType(kSubTypeWideString);
         // The limit for a wide string is 256, half that of a plain one, so a size that a plain
         // string could have is refused here.
         S.Fields[1].SetSize(257);
       },
       STORE_INVALIDFLDTYPE},
      {"wide string of 256",
       [](Structure& S) {
         S.Settings.IndexPageSize = 4096;
         S.Fields[1].SetSubType(kSubTypeWideString);
         S.Fields[1].SetSize(256);
       },
       0},
      {"bytes of 513",
       [](Structure& S) { S.Fields.push_back(Field("B", 5, kFieldTypeBytes, 513)); },
       STORE_INVALIDFLDTYPE},
      {"compression on an integer", [](Structure& S) { S.Fields[0].SetCompressionLevel(1); },
       STORE_INVALIDFLDTYPE},
      {"BLOB compression 10", [](Structure& S) { S.Fields[2].SetCompressionLevel(10); },
       STORE_INVALIDFLDTYPE},
      {"BLOB compression 9", [](Structure& S) { S.Fields[2].SetCompressionLevel(9); }, 0},
      {"computed field", [](Structure& S) { S.Fields[3].SetCalculated(true); },
       STORE_INVALIDFLDTYPE},
      {"default not an integer", [](Structure& S) { S.Fields[0].SetDefaultValue("ten"); },
       STORE_INVALIDVCHKSTRUCT},
      {"maximum not a number", [](Structure& S) { S.Fields[3].SetMaxValue("1,2,3"); },
       STORE_INVALIDVCHKSTRUCT},
      {"field error before index error",
       [](Structure& S) {
         // A bad field type and an empty index name together: fields are checked before indexes.
         S.Fields[3].SetFieldType(0);
         S.Indexes[1].SetName("");
       },
       STORE_INVALIDFLDTYPE},
      {"empty index name", [](Structure& S) { S.Indexes[1].SetName(" "); }, STORE_INVALIDINDEXNAME},
      {"index name starting with a digit", [](Structure& S) { S.Indexes[1].SetName("1st"); },
       STORE_INVALIDINDEXNAME},
      {"duplicate index names",
       [](Structure& S) {
         // Differs from ByName in case alone, which does not make it another name. The count goes
         // to 2 so that slot 2 is among the secondary indexes.
         S.Indexes[2] = Index("BYNAME", {1}, true);
         S.SecondaryCount = 2;
       },
       STORE_INDEXEXISTS},
      {"unknown field number", [](Structure& S) { S.Indexes[1].SetFieldNumber(0, 9); },
       STORE_INVALIDIDXDESC},
      {"gap in the field list",
       [](Structure& S) {
         // A single zero with a field number after it is a gap and is refused, unlike the two
         // zeros of the next case.
         S.Indexes[1] = Index("ByName", {2, 0, 1}, false);
       },
       STORE_INVALIDIDXDESC},
      {"two zeros end the list",
       [](Structure& S) {
         // The list ends at the two zeros, so the 1 behind them is no part of the key. The
         // verification below checks that it does no harm in the created table.
         S.Indexes[1] = Index("ByName", {2, 0, 0, 1}, false);
       },
       0},
      {"BLOB in an index", [](Structure& S) { S.Indexes[1].SetFieldNumber(0, 3); },
       STORE_SEARCHCOLREQD},
      {"integer in the full-text index",
       [](Structure& S) { S.Indexes[kTextIndexSlot].SetFieldNumber(1, 1); }, STORE_SEARCHCOLREQD},
      {"unknown field in the full-text index",
       [](Structure& S) { S.Indexes[kTextIndexSlot].SetFieldNumber(1, 7); }, STORE_INVALIDIDXDESC},
      {"memo in the full-text index",
       [](Structure& S) { S.Indexes[kTextIndexSlot].SetFieldNumber(1, 3); }, 0},
      {"secondary index without fields", [](Structure& S) { S.Indexes[1] = Index("E", {}, false); },
       STORE_INVALIDKEY},
      {"key of 4106 unique on 16384",
       [&](Structure& S) {
         S.Settings.IndexPageSize = 16384;
         // Seven strings of 512 give 7 * 514 = 3598, and the last one 506 + 2 = 508, together
         // 4106, the longest key accepted on this page size.
         strings(S, 8, 506);
       },
       0},
      {"key of 4106 not unique on 16384",
       [&](Structure& S) {
         S.Settings.IndexPageSize = 16384;
         strings(S, 8, 506);
         // A key that is not unique has the 4 bytes of the RecordID added, so the same fields now
         // need 4110 and exceed the limit of 4106.
         S.Indexes[1].SetUnique(false);
       },
       STORE_INVALIDKEY},
      {"key of 4107 unique on 16384",
       [&](Structure& S) {
         S.Settings.IndexPageSize = 16384;
         // One character more in the last string makes 3598 + 509 = 4107, one byte too many.
         strings(S, 8, 507);
       },
       STORE_INVALIDKEY},
      {"key of 1362 on 4096",
       [&](Structure& S) {
         S.Settings.IndexPageSize = 4096;
         // Works out to 332: two strings at 514 and the last at 334 make 1362. The case after it,
         // with 331, ends at the 1361 that is still accepted.
         strings(S, 3, 1362 - 2 * 514 - 2);
       },
       STORE_INVALIDKEY},
      {"key of 1361 on 4096",
       [&](Structure& S) {
         S.Settings.IndexPageSize = 4096;
         strings(S, 3, 1361 - 2 * 514 - 2);
       },
       0},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Structure s;
    c.Change(s);
    // The position in the list makes the name, so a table created by an earlier case cannot turn a
    // later one into STORE_TABLEEXISTS.
    const std::string name = "T" + std::to_string(&c - cases.data());
    EXPECT_EQ(Create(s, name), c.Code);
    // A refused structure leaves no file behind.
    EXPECT_EQ(FileThere(name + ".dat"), c.Code == 0);
    EXPECT_EQ(FileThere(name + ".idx"), c.Code == 0);
    if (c.Code == 0) {
      // What the checks took is a table that verifies sound: nothing left past a list's end.
      TDataCursor verifier(*database_);
      verifier.SetTableName(name);
      verifier.SetExclusive(true);
      EXPECT_TRUE(verifier.RepairTable(true, false, false, false, false));
    }
  }
}

TEST_F(CreateTableTest, MessagesNameTheFailingItem) {
  // Field and Index are the names the error must carry, with an empty text where it names none. An
  // unknown field has no name, so its number is expected instead, and the two indexes without
  // names of their own appear as Primary and Sys Text.
  struct NamedCase {
    const char* Name;
    std::function<void(Structure&)> Change;
    int32_t Code;
    const char* Field;
    const char* Index;
  };
  const std::vector<NamedCase> cases = {
      {"primary key on an unknown field", [](Structure& S) { S.Indexes[0].SetFieldNumber(0, 8); },
       STORE_INVALIDIDXDESC, "8", "Primary"},
      {"full-text index on an unknown field",
       [](Structure& S) { S.Indexes[kTextIndexSlot].SetFieldNumber(0, 8); }, STORE_INVALIDIDXDESC,
       "8", "Sys Text"},
      {"primary key too long",
       [](Structure& S) {
         // The key takes 402 bytes, too long for the page of 1024. ByName lies on the same field
         // and would be longer still with its RecordID, so the expected name also shows that the
         // primary key is checked first.
         S.Fields[1].SetSize(400);
         S.Indexes[0] = Index("", {2}, true);
       },
       STORE_INVALIDKEY, "", "Primary"},
      {"BLOB in a secondary index", [](Structure& S) { S.Indexes[1].SetFieldNumber(0, 3); },
       STORE_SEARCHCOLREQD, "Notes", "ByName"},
      {"trimmed field name", [](Structure& S) { S.Fields[1].SetName("  1x  "); },
       STORE_INVALIDFIELDNAME, "1x", ""},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Structure s;
    c.Change(s);
    // Calls CreateTable directly and not through Create, which would give back the code without
    // the names in the error.
    TDataCursor cursor(*database_);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    try {
      cursor.CreateTable(s.Settings, s.Fields, s.SecondaryCount, s.Indexes);
      // Reached when nothing was thrown, which would otherwise let the case pass without a single
      // check.
      ADD_FAILURE() << "created";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      EXPECT_EQ(e.FieldName(), c.Field);
      EXPECT_EQ(e.IndexName(), c.Index);
      EXPECT_EQ(e.TableName(), "T");
    }
  }
}

TEST_F(CreateTableTest, TheCreatedTableHoldsTheCompletedDefinitions) {
  Structure s;
  // This name has 63 characters, of which the first 60 are kept.
  s.Fields[1].SetName("Name of a field that is longer than sixty characters, cut there");
  s.Fields[3].SetName("   Amount  ");
  // An integer has neither decimals nor a size, so both values must come back as 0 and not be
  // stored as given.
  s.Fields[0].SetDecimals(3);
  s.Fields[0].SetSize(9);
  // A negative last value is not kept: the opened table must report 0.
  s.Settings.LastAutoInc = -1;
  s.Settings.Encrypted = true;
  s.Settings.Password = "secret";
  s.Settings.UserMajorVersion = 3;
  s.Settings.UserMinorVersion = 7;
  // Neither size is a multiple of 8. They are rounded up, 2047 to 2048 and the BLOB block of 100
  // to 104.
  s.Settings.IndexPageSize = 2047;
  s.Settings.BlobBlockSize = 100;
  s.Indexes[1] = Index("  ByName  ", {2, 1}, false);
  s.Indexes[2] = Index("ById", {1}, true);
  s.SecondaryCount = 2;
  TStringList words;
  words.Add("zeta");
  words.Add("alpha");
  words.Add("zeta");
  // The settings hold a pointer to the list, so words has to live until the creation is over. It
  // is unsorted and has zeta twice on purpose, to show what is stored.
  s.Settings.StopWords = &words;
  TCharSet spaces{};
  IncludeChar(spaces, '#');
  s.Settings.SpaceChars = spaces;
  ASSERT_EQ(Create(s), 0);
  // Creating an encrypted table leaves its password with the session, and Open below gives none of
  // its own.
  EXPECT_TRUE(session_.HasPassword("secret"));
  const std::string cut = "Name of a field that is longer than sixty characters, cut th";
  // From here on the caller's own structure is examined: names trimmed and cut, sizes and offsets
  // filled in by the creation.
  EXPECT_EQ(s.Fields[1].Name(), cut);
  EXPECT_EQ(s.Fields[3].Name(), "Amount");
  EXPECT_EQ(s.Fields[0].Decimals(), 0);
  EXPECT_EQ(s.Fields[0].Size(), 0);
  EXPECT_EQ(s.Fields[3].Decimals(), 4);
  EXPECT_EQ(s.Fields[3].Scale(), 4);
  EXPECT_EQ(s.Fields[3].DataSize(), 34);
  // Each offset is the one before plus the space of that field: 25 + 5 for the integer, 30 + 22
  // for the string of 20, 52 + 9 for the BLOB. A change in any field's space moves all the offsets
  // after it.
  const std::vector<uint16_t> offsets = {25, 30, 52, 61};
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(s.Fields[i].Offset(), offsets[i]);

  // A second cursor reads the definitions from the files, so these checks cover what was written
  // and not what the creation left in memory.
  std::unique_ptr<TDataCursor> cursor = Open();
  EXPECT_EQ(cursor->GetIndexPageSize(), 2048);
  EXPECT_EQ(cursor->GetBlobBlockSize(), 104);
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 0);
  EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 7);
  EXPECT_TRUE(cursor->GetTableEncrypted());
  EXPECT_EQ(cursor->GetTableDescription(), "Created");
  // Fields are numbered from 1 here, so 2 is the entry at position 1 of the vector.
  EXPECT_EQ(cursor->GetFieldDefAt(2).Name(), cut);
  EXPECT_EQ(cursor->GetFieldDefAt(4).Offset(), 61);
  // Counts the secondary indexes alone, though GetIndexDef also gives the primary key at 0 and the
  // full-text index at its slot.
  EXPECT_EQ(cursor->GetIndexCount(), 2);
  const IndexDescriptor& primary = cursor->GetIndexDef(0);
  EXPECT_EQ(primary.KeySize(), 5);
  EXPECT_TRUE(primary.Unique());
  EXPECT_EQ(primary.FieldCount(), 1);
  const IndexDescriptor& byName = cursor->GetIndexDef(1);
  EXPECT_EQ(byName.Name(), "ByName");
  // 21 + 1 and 4 + 1, and the RecordID of a key that is not unique.
  EXPECT_EQ(byName.KeySize(), 31);
  EXPECT_EQ(byName.FieldCount(), 2);
  // ById is unique, so its key is the integer's 4 + 1 bytes without a RecordID.
  EXPECT_EQ(cursor->GetIndexDef(2).KeySize(), 5);
  const IndexDescriptor& text = cursor->GetIndexDef(kTextIndexSlot);
  EXPECT_EQ(text.Name(), "Sys Text");
  EXPECT_EQ(text.KeySize(), 68);
  EXPECT_EQ(text.Compression(), kKeyCompressionBoth);
  EXPECT_TRUE(text.NoCounts());
  EXPECT_EQ(text.FieldCount(), 1);
  // The given stop words, sorted and once each; the given space characters; the default
  // include characters.
  TLocaleStringList& stored = cursor->GetTextIndexStopWords();
  ASSERT_EQ(stored.Count(), 2);
  EXPECT_EQ(stored.Strings(0), "alpha");
  EXPECT_EQ(stored.Strings(1), "zeta");
  EXPECT_EQ(cursor->GetTextIndexSpaceChars(), spaces);
  TStringList defaultWords;
  TCharSet defaultSpaces{};
  TCharSet defaultIncludes{};
  // Fills all three arguments. The include characters were not set in this test, so they are
  // compared with the default, while the words and spaces were given.
  TDataEngine::GetTextIndexDefaults(defaultWords, defaultSpaces, defaultIncludes);
  EXPECT_EQ(cursor->GetTextIndexIncludeChars(), defaultIncludes);
  cursor->VerifyFileStructures();
}

TEST_F(CreateTableTest, WithoutAPrimaryKeyTheIndexIsOnRecordIdAndDefaultsAreTaken) {
  Structure s;
  // A descriptor without fields means that no primary key is wanted. The name and the descending
  // flag set on it must not survive: the whole entry is replaced by the default one.
  s.Indexes[0] = IndexDescriptor();
  s.Indexes[0].SetName("Ignored");
  s.Indexes[0].SetDescending(true);
  ASSERT_EQ(Create(s), 0);
  EXPECT_EQ(s.Indexes[0], IndexDescriptor::DefaultPrimary());
  std::unique_ptr<TDataCursor> cursor = Open();
  EXPECT_TRUE(cursor->HasDefaultPrimaryIndex());
  TStringList defaultWords;
  TCharSet defaultSpaces{};
  TCharSet defaultIncludes{};
  TDataEngine::GetTextIndexDefaults(defaultWords, defaultSpaces, defaultIncludes);
  // No stop words or space characters were set, so the table must have taken those of the engine.
  EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), defaultWords.Count());
  EXPECT_EQ(cursor->GetTextIndexSpaceChars(), defaultSpaces);
}

TEST_F(CreateTableTest, EntryChecks) {
  Structure s;
  // Stays without exclusive access on purpose, so the sound structure is refused for that reason
  // and no file appears.
  TDataCursor shared(*database_);
  shared.SetTableName("T");
  EXPECT_EQ(
      ErrorCodeOf([&] { shared.CreateTable(s.Settings, s.Fields, s.SecondaryCount, s.Indexes); }),
      STORE_NEEDEXCLACCESS);
  EXPECT_FALSE(FileThere("T.dat"));
  ASSERT_EQ(Create(s), 0);
  // An open cursor holds a table already: refused, and closed as every creation leaves it.
  std::unique_ptr<TDataCursor> open = Open();
  // With exclusive access asked for, the refusal can be put down to the open table and not to the
  // check above.
  open->SetExclusive(true);
  EXPECT_EQ(
      ErrorCodeOf([&] { open->CreateTable(s.Settings, s.Fields, s.SecondaryCount, s.Indexes); }),
      STORE_TABLEOPEN);
  EXPECT_FALSE(open->IsOpen());
}

TEST_F(CreateTableTest, AnExistingTableIsKeptWithoutOverwriteAndReplacedWithIt) {
  Structure first;
  ASSERT_EQ(Create(first), 0);
  ASSERT_TRUE(FileThere("T.blb"));
  // Without BLOB fields the replacement has no BLOB file.
  Structure second;
  // Removing Notes moves Amount to position 2 and leaves a gap in the numbers, which the next line
  // closes by giving Amount the number 3.
  second.Fields.erase(second.Fields.begin() + 2);
  second.Fields[2].SetFieldNumber(3);
  second.Indexes[kTextIndexSlot] = IndexDescriptor();
  second.Settings.Description = "Second";
  EXPECT_EQ(Create(second), STORE_TABLEEXISTS);
  // The old description shows that the refused creation left the existing table as it was.
  EXPECT_EQ(Open()->GetTableDescription(), "Created");
  {
    // In use: refused before anything is built.
    std::unique_ptr<TDataCursor> user = Open();
    // Overwrite is now set, so the refusal comes from the user cursor. That cursor closes at the
    // end of this block, and the flag stays set for the creation after it.
    second.Settings.Overwrite = true;
    EXPECT_EQ(Create(second), STORE_OSEACCES);
  }
  EXPECT_EQ(Create(second), 0);
  EXPECT_FALSE(FileThere("T.blb"));
  std::unique_ptr<TDataCursor> cursor = Open();
  EXPECT_EQ(cursor->GetTableDescription(), "Second");
  EXPECT_EQ(cursor->GetFieldCount(), 3);
  // Nothing of the build is left beside the table.
  TStringList names;
  // Should a table built under another name remain in the directory, it would be listed as a
  // second one.
  database_->GetTableNames(names);
  EXPECT_EQ(names.Count(), 1);
}

// Every file operation of a replacing creation failing in turn: the table is the old one or the
// new one, whole, and nothing of the build is left.
TEST_F(CreateTableTest, AFailedReplacementLeavesTheOldTableWhole) {
  // Starts as true so that the loop is entered. It ends with the first round in which no operation
  // failed, that is, once n has passed the last file operation of the creation; no count of
  // operations has to be kept here.
  bool faulted = true;
  bool oldSeen = false;
  bool newSeen = false;
  for (int64_t n = 0; faulted; ++n) {
    SCOPED_TRACE(n);
    // A name of its own gives each round an untouched old table, created before the fault plan is
    // in force.
    const std::string name = "R" + std::to_string(n);
    Structure first;
    ASSERT_EQ(Create(first, name), 0);
    Structure second;
    second.Fields.erase(second.Fields.begin() + 2);
    second.Fields[2].SetFieldNumber(3);
    second.Indexes[kTextIndexSlot] = IndexDescriptor();
    second.Settings.Description = "Second";
    second.Settings.Overwrite = true;
    int32_t code = 0;
    {
      // The plan is confined to this block, so the opening and verifying below run without
      // injected failures.
      testing_support::TScopedFaultPlan plan(TOsFaultPlan{n, true, EIO, osfoAll});
      code = Create(second, name);
      // Read while the plan still stands, and kept apart from code: an operation can fail and the
      // creation still succeed.
      faulted = OsFaultFailureCount() > 0;
    }
    // A failure reported leaves the old table; success (also when only the tidying up of the
    // old files failed) leaves the new one.
    std::unique_ptr<TDataCursor> cursor = Open(name);
    cursor->VerifyFileStructures();
    const std::string description = cursor->GetTableDescription();
    if (code != 0) {
      oldSeen = true;
      EXPECT_EQ(description, "Created");
      EXPECT_EQ(cursor->GetFieldCount(), 4);
      EXPECT_TRUE(FileThere(name + ".blb"));
    } else {
      newSeen = true;
      EXPECT_EQ(description, "Second");
      EXPECT_EQ(cursor->GetFieldCount(), 3);
      EXPECT_FALSE(FileThere(name + ".blb"));
    }
    cursor.reset();
    TStringList names;
    database_->GetTableNames(names);
    // Rounds 0 to n have each left one table, so there must be n + 1 names; round 2 expects 3. A
    // leftover of the build would raise the number.
    EXPECT_EQ(names.Count(), n + 1);
  }
  // Both outcomes must have occurred. Without these two checks the loop would also pass if no
  // failure had ever been reported.
  EXPECT_TRUE(oldSeen);
  EXPECT_TRUE(newSeen);
}

// Every file operation of a new table's creation failing in turn: a failure leaves no table,
// and the journal holds nothing of the files it wrote and deleted again, so that no later
// commit or undo reaches for them.
TEST_F(CreateTableTest, AFailedCreationLeavesTheJournalIdle) {
  bool faulted = true;
  for (int64_t n = 0; faulted; ++n) {
    SCOPED_TRACE(n);
    // A new name each round means that there is no table to replace and that files of a round that
    // succeeded do not disturb the next.
    const std::string name = "N" + std::to_string(n);
    Structure structure;
    int32_t code = 0;
    {
      testing_support::TScopedFaultPlan plan(TOsFaultPlan{n, true, EIO, osfoAll});
      code = Create(structure, name);
      faulted = OsFaultFailureCount() > 0;
    }
    // Checked for a reported failure alone, since a round that succeeds, such as the last one
    // without a fault, does leave its table.
    if (code != 0) EXPECT_FALSE(FileThere(name + ".dat"));
    const TDatabaseJournal* journal = database_->Journal();
    // A database without a journal has nothing pending and counts as idle. The check runs in each
    // round, whether the creation failed or not.
    EXPECT_TRUE(journal == nullptr || journal->Idle());
  }
}

}  // namespace
}  // namespace data_cursor_create_test
}  // namespace tablestore
