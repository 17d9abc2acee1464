// The header and definition checks of the data and BLOB files: the quick structure check and
// the verify-and-repair report with its corrections, in both modes.
#include "tablestore/storage/table_file_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tablestore/storage/table_file_headers.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"

namespace tablestore {
namespace table_file_checks_test {
namespace {

using testing_support::FakeCursor;
using testing_support::MakeField;

// A sound data file's definitions: Name (string 20), Amount (float), Notes (memo) and Code
// (bytes 10), with the given number of records and no deleted ones.
struct DataDefinitions {
  // Header, Fields and FileLength have to agree with one another. A case damages one of them, and
  // the others are what the checks hold against it.
  DataFileHeader Header;
  std::vector<FieldDescriptor> Fields;
  // No file stands behind this number; the checks take the length as a plain argument, so a case
  // can add a few bytes to it.
  int64_t FileLength = 0;

  explicit DataDefinitions(int32_t Records = 0) {
    // The cases below pick fields by position, so a change of this order changes what they damage.
    // Code comes last, so its size can grow without moving the offset of another field.
    Fields = {MakeField("Name", kFieldTypeString, 20), MakeField("Amount", kFieldTypeFloat),
              MakeField("Notes", kFieldTypeBlob, 0, 22), MakeField("Code", kFieldTypeBytes, 10)};
    // The layout gives the offsets as well as the record size. Each field takes its data bytes and
    // one more, behind 25 bytes at the start of the record, which puts the four fields at 25, 47,
    // 56 and 65.
    const int32_t recordSize = testing_support::LayOutFields(Fields);
    Header.SetVersion(kTableFileVersion);
    Header.SetFieldCount(static_cast<uint16_t>(Fields.size()));
    // Notes is the one BLOB field of the list, and the check counts the fields to compare.
    Header.SetBlobFieldCount(1);
    Header.SetRecordSize(static_cast<uint16_t>(recordSize));
    // This is the number that the next new record would take, so it is one past the record count:
    // 1 for an empty file, 4 for three records.
    Header.SetNextUnit(Records + 1);
    // A header of 512 bytes and a descriptor of 768 bytes for each of the four fields come before
    // the records. An empty file is thus 3584 bytes long, and one with three records of 80 bytes
    // is 3824.
    FileLength = 512 + 768 * 4 + static_cast<int64_t>(recordSize) * Records;
  }
};

TEST(DataFileChecksTest, RecordSizeOfTheSoundDefinitions) {
  DataDefinitions d;
  // The sum of 76 goes up to the next multiple of 8. The record size cases further down expect
  // this same 80 back after a repair.
  EXPECT_EQ(d.Header.RecordSize(), 80) << "25 + 21 + 1 + 8 + 1 + 8 + 1 + 10 + 1 = 76, rounded";
  EXPECT_EQ(CheckDataStructure(d.Header, d.Fields, d.FileLength), STORE_NONE);
  FakeCursor cursor;
  TCheckReport report(&cursor, false);
  // It starts at 0, which would be a real length to cut to, so the -1 found below shows that the
  // check itself wrote its answer for "nothing to cut".
  int64_t cutTo = 0;
  // The report is in repair mode here, and sound definitions still give no message and no cut.
  EXPECT_TRUE(VerifyDataDefinitions(d.Header, d.Fields, d.FileLength, report, cutTo));
  EXPECT_TRUE(cursor.Log.empty());
  EXPECT_EQ(cutTo, -1);
}

struct DataFault {
  const char* Name;
  // Records before the damage is done. The cases about alignment, the record count and the free
  // pointer need some; for most definition faults an empty file is enough.
  int32_t Records;
  std::function<void(DataDefinitions&)> Damage;
  // The whole expected log, in order, of a run that only verifies; Repaired is the same for a run
  // that corrects. One damage can give several messages, since a wrong field size also makes the
  // record length wrong.
  std::vector<std::string> Verified;
  std::vector<std::string> Repaired;
  // Looks at the corrected values after a repair. It is null where the general checks of the loop
  // already cover the result.
  std::function<void(const DataDefinitions&, int64_t CutTo)> Check;
};

// The longest name that a repair leaves in place.
const std::string kLongName(60, 'N');

TEST(DataFileChecksTest, EachFaultIsReportedInBothModesAndRepaired) {
  const std::string h = " in table header";
  const std::string fixed = " in table header, error fixed";
  // Repaired names keep what they can. A name starting with a digit gets an underscore in front, a
  // blank third field becomes Repaired_Fld3, and of two equal names the earlier field is renamed
  // with its number, so Name becomes _1Name.
  const DataFault faults[] = {
      {"blank name",
       0,
       [](DataDefinitions& D) { D.Fields[2].SetName(""); },
       {"Invalid field name (blank) for field # 3" + h},
       {"Invalid field name (blank) for field # 3" + fixed},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[2].Name(), "Repaired_Fld3"); }},
      {"first character",
       0,
       [](DataDefinitions& D) { D.Fields[1].SetName("9Amount"); },
       {"Invalid field name (first character) for field 9Amount" + h},
       {"Invalid field name (first character) for field 9Amount" + fixed},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[1].Name(), "_9Amount"); }},
      {"name too long",
       0,
       [](DataDefinitions& D) {
         // The name fills its 60 characters, and byte 2 of the descriptor, the stored name length,
         // then claims 70. The message still shows 60 characters, and the repair puts the length
         // byte back to 60.
         D.Fields[1].SetName(kLongName);
         D.Fields[1].Bytes()[2] = 70;
       },
       {"Invalid field name (too long) for field " + kLongName + h},
       {"Invalid field name (too long) for field " + kLongName + fixed},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[1].Bytes()[2], 60); }},
      {"duplicate name",
       0,
       [](DataDefinitions& D) { D.Fields[3].SetName("name "); },
       {"Invalid field name (duplicate) for field Name" + h},
       {"Invalid field name (duplicate) for field Name" + fixed},
       [](const DataDefinitions& D, int64_t) {
         // "name " counts as a duplicate of "Name", so the comparison ignores case and the
         // trailing blank. Only the earlier field changes; the later one keeps its text, blank
         // included.
         EXPECT_EQ(D.Fields[0].Name(), "_1Name");
         EXPECT_EQ(D.Fields[3].Name(), "name ");
       }},
      {"unknown type",
       0,
       [](DataDefinitions& D) { D.Fields[3].SetFieldType(0); },
       {"Invalid field data type (Unknown) for field Code" + h,
        "Invalid field length for field Code" + h,
        "Invalid physical record length in table header"},
       {"Invalid field data type (Unknown) for field Code in table header, error cannot be fixed",
        "Invalid field length for field Code" + fixed,
        "Invalid physical record length in table "
        "header, error fixed"},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[3].Size(), 0); }},
      {"string too long",
       0,
       [](DataDefinitions& D) { D.Fields[3].SetSize(600); },
       {"Invalid field length for field Code in table header (600)",
        "Invalid physical record length in table header"},
       {"Invalid field length for field Code in table header (600), error fixed",
        "Invalid physical record length in table header, error fixed"},
       [](const DataDefinitions& D, int64_t) {
         // The size of 600 is cut to the limit of 512. Code starts at 65, so the record becomes 65
         // + 512 + 1 = 578, rounded to 584; that is why the record length is reported too.
         EXPECT_EQ(D.Fields[3].Size(), 512);
         EXPECT_EQ(D.Fields[3].DataSize(), 512);
         EXPECT_EQ(D.Header.RecordSize(), 584);
       }},
      {"wide string too long",
       0,
       [](DataDefinitions& D) {
         // A wide string may have 256 characters, half the limit of the other strings, so 257 is
         // the first size refused. The subtype has to be set along with the type, or the limit of
         // 512 would apply.
         D.Fields[3].SetFieldType(kFieldTypeString);
         D.Fields[3].SetSubType(kSubTypeWideString);
         D.Fields[3].SetSize(257);
       },
       {"Invalid field length for field Code in table header (257)",
        "Invalid physical record length in table header"},
       {"Invalid field length for field Code in table header (257), error fixed",
        "Invalid physical record length in table header, error fixed"},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[3].Size(), 256); }},
      {"string without a size",
       0,
       [](DataDefinitions& D) { D.Fields[3].SetSize(0); },
       {"Invalid field length for field Code in table header (0)",
        "Invalid physical record length in table header"},
       {"Invalid field length for field Code in table header (0), error cannot be fixed",
        "Invalid physical record length in table header, error fixed"},
       nullptr},
      {"size on a float",
       0,
       [](DataDefinitions& D) { D.Fields[1].SetSize(8); },
       {"Invalid field length for field Amount" + h},
       {"Invalid field length for field Amount" + fixed},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[1].Size(), 0); }},
      {"value texts",
       0,
       [](DataDefinitions& D) {
         // None of the three reads as a number; "1e" has an exponent sign without digits. The
         // messages come in the order default, minimum, maximum, and the repair empties the texts.
         D.Fields[1].SetDefaultValue("abc");
         D.Fields[1].SetMinValue("1e");
         D.Fields[1].SetMaxValue("x");
       },
       {"Invalid default value for field Amount" + h, "Invalid minimum value for field Amount" + h,
        "Invalid maximum value for field Amount" + h},
       {"Invalid default value for field Amount" + fixed,
        "Invalid minimum value for field Amount" + fixed,
        "Invalid maximum value for field Amount" + fixed},
       [](const DataDefinitions& D, int64_t) {
         EXPECT_EQ(D.Fields[1].DefaultValue(), "");
         EXPECT_EQ(D.Fields[1].MaxValue(), "");
       }},
      {"decimals",
       0,
       [](DataDefinitions& D) { D.Fields[1].SetDecimals(2); },
       {"Invalid field decimals for field Amount" + h},
       {"Invalid field decimals for field Amount" + fixed},
       [](const DataDefinitions& D, int64_t) {
         // The damage touches the decimals only, but the scale is expected to be 0 after the
         // repair as well.
         EXPECT_EQ(D.Fields[1].Decimals(), 0);
         EXPECT_EQ(D.Fields[1].Scale(), 0);
       }},
      {"offset",
       0,
       [](DataDefinitions& D) { D.Fields[2].SetOffset(3); },
       {"Invalid field offset for field Notes" + h},
       {"Invalid field offset for field Notes" + fixed},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[2].Offset(), 56); }},
      {"field number",
       0,
       [](DataDefinitions& D) { D.Fields[0].SetFieldNumber(7); },
       {"Invalid field number for field Name" + h},
       {"Invalid field number for field Name" + fixed},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Fields[0].FieldNumber(), 1); }},
      {"record size",
       2,
       [](DataDefinitions& D) { D.Header.SetRecordSize(61); },
       {"Invalid physical record length in table header"},
       {"Invalid physical record length in table header, error fixed"},
       [](const DataDefinitions& D, int64_t CutTo) {
         // The two records take 160 bytes, which 61 does not divide. No alignment message is
         // expected all the same, because the file is measured with the size worked out from the
         // fields, 80, and not with the stored one. The next case relies on this too: a stored
         // size of 0 could not divide anything.
         EXPECT_EQ(D.Header.RecordSize(), 80);
         EXPECT_EQ(CutTo, -1);
       }},
      {"record size 0",
       2,
       [](DataDefinitions& D) { D.Header.SetRecordSize(0); },
       {"Invalid physical record length in table header"},
       {"Invalid physical record length in table header, error fixed"},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Header.RecordSize(), 80); }},
      {"trailing partial record",
       3,
       [](DataDefinitions& D) { D.FileLength += 10; },
       {"Physical records not aligned on even record size boundaries"},
       {"Physical records not aligned on even record size boundaries, error fixed"},
       [](const DataDefinitions& D, int64_t CutTo) { EXPECT_EQ(CutTo, D.FileLength - 10); }},
      {"record count",
       3,
       [](DataDefinitions& D) { D.Header.SetNextUnit(2); },
       {"Physical record count not correct"},
       {"Physical record count not correct, error fixed"},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Header.NextUnit(), 4); }},
      {"free record pointer",
       3,
       [](DataDefinitions& D) { D.Header.SetFreeHead(4); },
       {"Invalid next free record pointer"},
       {"Invalid next free record pointer, error fixed"},
       nullptr},
      {"BLOB field count",
       0,
       [](DataDefinitions& D) { D.Header.SetBlobFieldCount(0); },
       {"Invalid BLOB field count in table header"},
       {"Invalid BLOB field count in table header, error fixed"},
       [](const DataDefinitions& D, int64_t) { EXPECT_EQ(D.Header.BlobFieldCount(), 1); }},
  };
  for (const DataFault& fault : faults) {
    for (bool verifyOnly : {true, false}) {
      // Each mode starts from new definitions, so a repair cannot hide the fault from the other
      // run.
      DataDefinitions d(fault.Records);
      // With records present the deleted chain starts at record 1, which is a valid head. Without
      // it the reset of the chain that is checked after a repair would show nothing.
      d.Header.SetFreeHead(fault.Records > 0 ? 1 : 0);
      fault.Damage(d);
      const DataDefinitions damaged = d;
      FakeCursor cursor;
      TCheckReport report(&cursor, verifyOnly);
      int64_t cutTo = 0;
      // The answer is false in both modes: a fault that was corrected still counts as found.
      EXPECT_FALSE(VerifyDataDefinitions(d.Header, d.Fields, d.FileLength, report, cutTo))
          << fault.Name;
      // The logs are compared as whole lists, so an additional message or another order fails the
      // case.
      EXPECT_EQ(cursor.Log, verifyOnly ? fault.Verified : fault.Repaired)
          << fault.Name << (verifyOnly ? " verifying" : " repairing");
      // A verifying run has to leave header and fields byte for byte as they were, and may not ask
      // for a cut even when it reports a partial record.
      if (verifyOnly) {
        EXPECT_EQ(cutTo, -1) << fault.Name;
        EXPECT_EQ(d.Header, damaged.Header) << fault.Name;
        EXPECT_EQ(d.Fields, damaged.Fields) << fault.Name;
        continue;
      }
      EXPECT_EQ(d.Header.FreeHead(), 0) << fault.Name << ": repair resets the deleted chain";
      // The mark tells that the header differs from the stored one and has to be written.
      EXPECT_TRUE(d.Header.HeaderChangedMark()) << fault.Name;
      if (fault.Check) fault.Check(d, cutTo);
      // What a repair leaves passes the quick check, unless it could not fix everything.
      DataDefinitions repaired = d;
      // The check only names the length to cut to, so the cut is carried out here on the number.
      if (cutTo >= 0) repaired.FileLength = cutTo;
      // Only the first message is searched. A new case with an error that cannot be fixed has to
      // give that message first, or the quick check below would run on definitions that are still
      // wrong.
      const bool unfixable = fault.Repaired.front().find("cannot") != std::string::npos;
      if (!unfixable) {
        EXPECT_EQ(CheckDataStructure(repaired.Header, repaired.Fields, repaired.FileLength),
                  STORE_NONE)
            << fault.Name;
      }
    }
  }
}

TEST(DataFileChecksTest, StructureCheckRefusesEachFault) {
  // The quick check gives one code for all of these and no message. Several values sit right at a
  // limit: with one record the next number is 2, so 3 is refused, a string may have 512
  // characters, so 513 is refused, and Code belongs at offset 65, so 66 is refused.
  const std::pair<const char*, std::function<void(DataDefinitions&)>> faults[] = {
      {"blank name", [](DataDefinitions& D) { D.Fields[0].SetName(""); }},
      {"duplicate number", [](DataDefinitions& D) { D.Fields[1].SetFieldNumber(1); }},
      {"type 0", [](DataDefinitions& D) { D.Fields[1].SetFieldType(0); }},
      {"size on a date", [](DataDefinitions& D) { D.Fields[1].SetSize(1); }},
      {"string too long", [](DataDefinitions& D) { D.Fields[0].SetSize(513); }},
      {"value text", [](DataDefinitions& D) { D.Fields[1].SetMaxValue("max"); }},
      {"decimals", [](DataDefinitions& D) { D.Fields[0].SetDecimals(1); }},
      {"offset", [](DataDefinitions& D) { D.Fields[3].SetOffset(66); }},
      {"record size", [](DataDefinitions& D) { D.Header.SetRecordSize(88); }},
      {"partial record", [](DataDefinitions& D) { D.FileLength += 1; }},
      {"next record", [](DataDefinitions& D) { D.Header.SetNextUnit(3); }},
      {"free pointer", [](DataDefinitions& D) { D.Header.SetFreeHead(-1); }},
  };
  for (const auto& [name, damage] : faults) {
    // One record is there, so that the partial record and next record cases have something to
    // measure.
    DataDefinitions d(1);
    damage(d);
    EXPECT_EQ(CheckDataStructure(d.Header, d.Fields, d.FileLength), STORE_HEADERCORRUPT) << name;
  }
  DataDefinitions d;
  // A locale that cannot be loaded has a code of its own, apart from the one for a corrupt header.
  d.Header.SetLocaleId(0x7FFF0409);
  EXPECT_EQ(CheckDataStructure(d.Header, d.Fields, d.FileLength), STORE_CANNOTLOADLDDRV);
}

TEST(DataFileChecksTest, OversizedRecordCannotBeFixedNorMeasured) {
  DataDefinitions d(2);
  // Each of these fields takes 514 bytes, 512 characters and two more, so 70 of them add 35980 to
  // the 76 of the sound fields. The record of 36056 bytes would fit the 16-bit header field, but
  // it is more than the check accepts.
  for (int i = 0; i < 70; ++i) {
    d.Fields.push_back(MakeField("S" + std::to_string(i), kFieldTypeString, 512));
  }
  // The fields get correct offsets, and the returned size is left out of the header, so that the
  // record length is the one thing to report.
  testing_support::LayOutFields(d.Fields);
  d.Header.SetFieldCount(static_cast<uint16_t>(d.Fields.size()));
  // These three bytes would be reported as a partial record if the records were measured at all.
  d.FileLength += 3;
  FakeCursor cursor;
  TCheckReport report(&cursor, false);
  int64_t cutTo = 0;
  EXPECT_FALSE(VerifyDataDefinitions(d.Header, d.Fields, d.FileLength, report, cutTo));
  // One message alone shows that the alignment and count checks were skipped: without a usable
  // record size there is nothing to divide the file by.
  EXPECT_EQ(cursor.Log, std::vector<std::string>{"Invalid physical record length in table header, "
                                                 "error cannot be fixed"});
  EXPECT_EQ(cutTo, -1) << "no file is cut by a record size that cannot be";
  // The stored size stays as it was, since there is no valid one to put in its place.
  EXPECT_EQ(d.Header.RecordSize(), 80);
}

// ---- BLOB file ---------------------------------------------------------------------------------

struct BlobFault {
  const char* Name;
  // The length includes the 512-byte header, so 512 + 3 * 512 is a file of three blocks and its
  // sound next block is 4.
  int64_t FileLength;
  int32_t NextBlock;
  int32_t FreeHead;
  std::vector<std::string> Verified;
  std::vector<std::string> Repaired;
  // The length a repair asks for, or -1 when no block has to go. The two fields after it are the
  // header values it leaves.
  int64_t CutTo;
  int32_t RepairedNext;
  int32_t RepairedFree;
};

TEST(BlobFileChecksTest, EachFaultIsReportedInBothModesAndRepaired) {
  // In the sound case the free head of 2 survives a repairing run, so the chain is dropped only
  // where its head is wrong. A head equal to the next block, 4 of 4 or 1 of 1, is already past the
  // last block and becomes 0.
  const BlobFault faults[] = {
      {"sound", 512 + 3 * 512, 4, 2, {}, {}, -1, 4, 2},
      {"trailing partial block",
       512 + 3 * 512 + 7,
       4,
       0,
       {"BLOB blocks not aligned on even block size boundaries"},
       {"BLOB blocks not aligned on even block size boundaries, error fixed"},
       512 + 3 * 512,
       4,
       0},
      {"block count",
       512 + 3 * 512,
       6,
       0,
       {"Physical BLOB block count not correct"},
       {"Physical BLOB block count not correct, error fixed"},
       -1,
       4,
       0},
      {"free block pointer",
       512 + 3 * 512,
       4,
       4,
       {"Invalid free BLOB block pointer in header"},
       {"Invalid free BLOB block pointer in header, error fixed"},
       -1,
       4,
       0},
      {"free pointer in an empty file",
       512,
       1,
       1,
       {"Invalid free BLOB block pointer in header"},
       {"Invalid free BLOB block pointer in header, error fixed"},
       -1,
       1,
       0},
  };
  for (const BlobFault& fault : faults) {
    for (bool verifyOnly : {true, false}) {
      BlobFileHeader header;
      header.SetNextUnit(fault.NextBlock);
      header.SetFreeHead(fault.FreeHead);
      const BlobFileHeader damaged = header;
      FakeCursor cursor;
      TCheckReport report(&cursor, verifyOnly);
      int64_t cutTo = 0;
      // The answer is true only for the case without messages, in either mode.
      EXPECT_EQ(VerifyBlobHeader(header, 512, fault.FileLength, report, cutTo),
                fault.Verified.empty())
          << fault.Name;
      EXPECT_EQ(cursor.Log, verifyOnly ? fault.Verified : fault.Repaired) << fault.Name;
      if (verifyOnly) {
        // The copy was taken after the damage, so this holds the wrong values to staying wrong
        // while only verifying.
        EXPECT_EQ(header, damaged) << fault.Name;
        EXPECT_EQ(cutTo, -1) << fault.Name;
      } else {
        EXPECT_EQ(cutTo, fault.CutTo) << fault.Name;
        EXPECT_EQ(header.NextUnit(), fault.RepairedNext) << fault.Name;
        EXPECT_EQ(header.FreeHead(), fault.RepairedFree) << fault.Name;
        EXPECT_EQ(header.Version(), kTableFileVersion) << fault.Name;
      }
    }
  }
}

TEST(BlobFileChecksTest, ImpossibleBlockSizesSkipTheBlockChecks) {
  // A block needs more than its 18 header bytes and a size that fits 16 bits, so the possible
  // sizes run from 19 to 65535. These four lie outside, and 0 could not even divide the file.
  for (int32_t blockSize : {0, 18, 65536, -512}) {
    BlobFileHeader header;
    // A next block of 1 means an empty file, while 1000 bytes follow the header below. The true
    // answer is therefore possible only because the block checks are left out.
    header.SetNextUnit(1);
    FakeCursor cursor;
    TCheckReport report(&cursor, false);
    int64_t cutTo = 0;
    EXPECT_TRUE(VerifyBlobHeader(header, blockSize, 512 + 1000, report, cutTo)) << blockSize;
    EXPECT_EQ(cutTo, -1);
  }
  // Both ends of the range belong to it; 19 leaves a single byte of data in a block.
  EXPECT_TRUE(IsPossibleBlockSize(19));
  EXPECT_TRUE(IsPossibleBlockSize(65535));
}

TEST(BlobFileChecksTest, StructureCheckLooksAtTheFreeChainOnly) {
  BlobFileHeader header;
  header.SetNextUnit(3);
  // Blocks 1 and 2 exist when the next one is 3, so 2 is the last valid head and 3 the first one
  // refused. The check gets no file length and cannot compare the block count.
  header.SetFreeHead(2);
  EXPECT_EQ(CheckBlobStructure(header), STORE_NONE);
  header.SetFreeHead(3);
  EXPECT_EQ(CheckBlobStructure(header), STORE_HEADERCORRUPT);
}

}  // namespace
}  // namespace table_file_checks_test
}  // namespace tablestore
