/*
 * Checks that journal records survive encoding and decoding, that damage is told apart from a
 * write cut short, and that the right changes are chosen for undoing. Small builders make the
 * records, Journal() puts them behind a salted header, DecodeJournal turns the bytes into a state
 * and a list of records, and GatherJournalUndo reduces that list to files, renames and litter in
 * the order they are to be handled. Everything happens in memory, without a file being opened.
 * Records refer to tables and files by number, so the record that names a number has to come
 * before those that use it.
 */
#include "tablestore/storage/journal_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tablestore {
namespace {

// The salt tells the generations of a journal apart: it goes into the header and the writing of
// each record, and records written with another salt are not read as part of this journal.
constexpr uint32_t kSalt = 0x5EED;

TJournalRecord TableRecord(uint16_t Table, const std::string& Name) {
  TJournalRecord r;
  r.Kind = TJournalRecordKind::Table;
  r.Table = Table;
  r.Name = Name;
  return r;
}

TJournalRecord FileRecord(uint16_t File, uint16_t Table, const std::string& Name) {
  TJournalRecord r;
  r.Kind = TJournalRecordKind::File;
  r.File = File;
  r.Table = Table;
  r.Name = Name;
  return r;
}

// The length a file had before its changes travels in Offset; GatherJournalUndo hands it on as
// OldSize.
TJournalRecord SizeRecord(uint16_t File, int64_t Size) {
  TJournalRecord r;
  r.Kind = TJournalRecordKind::Size;
  r.File = File;
  r.Offset = Size;
  return r;
}

// Bytes holds what stood at Offset before the change, so writing it back there undoes the change.
TJournalRecord UndoRecord(uint16_t File, int64_t Offset, const std::string& Bytes) {
  TJournalRecord r;
  r.Kind = TJournalRecordKind::Undo;
  r.File = File;
  r.Offset = Offset;
  r.Bytes = Bytes;
  return r;
}

// Ends the open changes of the tables listed by number; what was recorded for them before this
// point is no longer undone.
TJournalRecord CommitRecord(std::vector<uint16_t> Tables) {
  TJournalRecord r;
  r.Kind = TJournalRecordKind::Commit;
  r.Tables = std::move(Tables);
  return r;
}

// Renames are in the order they are carried out: t.dat must give up its name before 1.dat can take
// it. Built lists what to delete if the swap is taken back, Litter what to delete once it is done.
TJournalRecord RenamesRecord(uint16_t Table) {
  TJournalRecord r;
  r.Kind = TJournalRecordKind::Renames;
  r.Table = Table;
  r.Renames = {{"t.dat", "t.dbk"}, {"1.dat", "t.dat"}};
  r.Litter = {"x.tmp"};
  r.Built = {"1.dat"};
  return r;
}

TJournalRecord SwapDoneRecord(uint16_t Table) {
  TJournalRecord r;
  r.Kind = TJournalRecordKind::SwapDone;
  r.Table = Table;
  return r;
}

std::string Journal(const std::vector<TJournalRecord>& Records, uint32_t Salt = kSalt) {
  std::string bytes = EncodeJournalHeader(Salt);
  for (const TJournalRecord& r : Records) AppendJournalRecord(bytes, Salt, r);
  return bytes;
}

// Two tables: A with a data file changed and committed, then changed again; B with its index file
// changed and never committed.
std::vector<TJournalRecord> TwoTables() {
  // No Size record follows the commit, so A.dat's later change carries no old length. B has no
  // commit at all, so its length and both its images count.
  return {TableRecord(1, "A"),          FileRecord(1, 1, "A.dat"),   SizeRecord(1, 1024),
          UndoRecord(1, 0, "old head"), CommitRecord({1}),           UndoRecord(1, 512, "old unit"),
          TableRecord(2, "B"),          FileRecord(2, 2, "B.idx"),   SizeRecord(2, 4096),
          UndoRecord(2, 0, "b head"),   UndoRecord(2, 600, "b page")};
}

TEST(JournalFormatTest, RecordsOfEveryKindComeBackAsWritten) {
  std::vector<TJournalRecord> records = TwoTables();
  records.push_back(RenamesRecord(2));
  records.push_back(SwapDoneRecord(2));
  const TJournalContents contents = DecodeJournal(Journal(records));
  ASSERT_EQ(contents.State, TJournalState::Sound);
  EXPECT_EQ(contents.Salt, kSalt);
  ASSERT_EQ(contents.Records.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // Fields that a kind does not use are compared too; they must come back with their default
    // values.
    const TJournalRecord& a = records[i];
    const TJournalRecord& b = contents.Records[i];
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Table, b.Table);
    EXPECT_EQ(a.File, b.File);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Offset, b.Offset);
    EXPECT_EQ(a.Bytes, b.Bytes);
    EXPECT_EQ(a.Tables, b.Tables);
    EXPECT_EQ(a.Renames, b.Renames);
    EXPECT_EQ(a.Litter, b.Litter);
    EXPECT_EQ(a.Built, b.Built);
  }
  // End is the offset just behind the last record, here the length of the whole journal.
  EXPECT_EQ(contents.End, static_cast<int64_t>(Journal(records).size()));
}

// A damaged journal is either read up to the write a crash cut short, or refused whole: it is
// never used in part.
TEST(JournalFormatTest, DamagedJournals) {
  const std::vector<TJournalRecord> records = TwoTables();
  const std::string whole = Journal(records);
  const size_t recordCount = records.size();
  // Where the last record starts.
  const size_t lastStart = Journal({records.begin(), records.end() - 1}).size();
  // Where the third record starts (inside the journal, whole records after it).
  const size_t thirdStart = Journal({records.begin(), records.begin() + 2}).size();
  // Flips one bit, so the byte is certain to change, and works on a copy, so whole stays intact
  // for the other cases.
  const auto flip = [](std::string Bytes, size_t At) {
    Bytes[At] = static_cast<char>(Bytes[At] ^ 0x40);
    return Bytes;
  };
  // A journal's room is made before its first write: zeros follow its records, and a first
  // write that did not finish leaves zeros in the header's first word.
  const std::string room(4096, '\0');
  std::string firstWordMissing = whole + room;
  firstWordMissing.replace(0, 8, 8, '\0');
  // Both journals hold the same records, so the older one's fourth record starts exactly where the
  // newer one's third ends. Nothing but the salt shows that it does not belong there.
  std::string older = Journal(TwoTables(), kSalt - 1);
  std::string newerOverOlder = Journal({records.begin(), records.begin() + 3});
  newerOverOlder += older.substr(newerOverOlder.size());
  struct Case {
    const char* Name;
    std::string Bytes;
    TJournalState State;
    size_t Records;
  };
  // What lies behind the damage decides. A bad record at the end, or with only zeros after it, is
  // taken for a write cut short: the journal is Sound with 10 of its 11 records. With whole
  // records after it the journal is Damaged and gives none. In the same way the flip at byte 20 of
  // the header means Empty when nothing follows and Damaged when records do.
  const Case cases[] = {
      {"empty file", "", TJournalState::Empty, 0},
      {"header cut short", whole.substr(0, 10), TJournalState::Empty, 0},
      {"foreign file", std::string(100, 'x'), TJournalState::Foreign, 0},
      {"foreign file shorter than a header", "hello", TJournalState::Foreign, 0},
      {"another format version", flip(whole, 8), TJournalState::Foreign, 0},
      {"header torn in its first write", flip(EncodeJournalHeader(kSalt), 20), TJournalState::Empty,
       0},
      {"header damaged with records behind it", flip(whole, 20), TJournalState::Damaged, 0},
      {"last record cut short", whole.substr(0, whole.size() - 3), TJournalState::Sound,
       recordCount - 1},
      {"last record with a bad checksum", flip(whole, lastStart + 10), TJournalState::Sound,
       recordCount - 1},
      {"a record inside with a bad checksum", flip(whole, thirdStart + 12), TJournalState::Damaged,
       0},
      {"a length running past the end", flip(whole, lastStart + 7), TJournalState::Sound,
       recordCount - 1},
      {"records of an older generation behind the end", newerOverOlder, TJournalState::Sound, 3},
      {"room never written", room, TJournalState::Empty, 0},
      {"records with unused room behind them", whole + room, TJournalState::Sound, recordCount},
      {"first write stopped before the header's first word", firstWordMissing, TJournalState::Empty,
       0},
      {"a record inside with a bad checksum, room behind", flip(whole, thirdStart + 12) + room,
       TJournalState::Damaged, 0},
      {"last record cut short, room behind",
       whole.substr(0, whole.size() - 3) + std::string(3 + 4096, '\0'), TJournalState::Sound,
       recordCount - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJournalContents contents = DecodeJournal(c.Bytes);
    EXPECT_EQ(contents.State, c.State);
    EXPECT_EQ(contents.Records.size(), c.Records);
    if (c.State == TJournalState::Foreign || c.State == TJournalState::Damaged) {
      EXPECT_FALSE(contents.Problem.empty());
    }
  }
}

// The commit ends A's Size and its image at 0 but not the naming of A.dat, so the image at 512
// still finds its file. An OldSize of -1 means that no length was recorded since the commit and
// the file is not to be cut.
TEST(JournalFormatTest, UndoTakesWhatNoCommitEnded) {
  TJournalUndo undo;
  std::string problem;
  ASSERT_TRUE(GatherJournalUndo(DecodeJournal(Journal(TwoTables())), undo, problem));
  EXPECT_EQ(undo.Tables, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(undo.Files.size(), 2u);
  // The file named last goes back first. B's changes go back the last first, and B.idx is cut to
  // its old length.
  EXPECT_EQ(undo.Files[0].Name, "B.idx");
  EXPECT_EQ(undo.Files[0].OldSize, 4096);
  EXPECT_EQ(undo.Files[0].Images,
            (std::vector<std::pair<int64_t, std::string>>{{600, "b page"}, {0, "b head"}}));
  // A's first change was committed: only the later one is undone, and A.dat keeps its length.
  EXPECT_EQ(undo.Files[1].Name, "A.dat");
  EXPECT_EQ(undo.Files[1].OldSize, -1);
  EXPECT_EQ(undo.Files[1].Images,
            (std::vector<std::pair<int64_t, std::string>>{{512, "old unit"}}));
}

// Files are told apart by number, not by name, so A.dat appears twice. In the opposite order it
// would end with 2048 bytes and "second", the state in the middle of the scope.
TEST(JournalFormatTest, AFileNamedAgainAfterItsReopeningGoesBackByItsLaterRecordsFirst) {
  // One scope over the closing and reopening of A.dat: the reopened file has a number of its own.
  const std::vector<TJournalRecord> records = {TableRecord(1, "A"),       FileRecord(1, 1, "A.dat"),
                                               SizeRecord(1, 1024),       UndoRecord(1, 0, "first"),
                                               FileRecord(2, 1, "A.dat"), SizeRecord(2, 2048),
                                               UndoRecord(2, 0, "second")};
  TJournalUndo undo;
  std::string problem;
  ASSERT_TRUE(GatherJournalUndo(DecodeJournal(Journal(records)), undo, problem));
  ASSERT_EQ(undo.Files.size(), 2u);
  // Put back in this order, the file ends as it was before the scope: 1024 bytes, "first".
  EXPECT_EQ(undo.Files[0].OldSize, 2048);
  EXPECT_EQ(undo.Files[0].Images, (std::vector<std::pair<int64_t, std::string>>{{0, "second"}}));
  EXPECT_EQ(undo.Files[1].OldSize, 1024);
  EXPECT_EQ(undo.Files[1].Images, (std::vector<std::pair<int64_t, std::string>>{{0, "first"}}));
}

// Number 1 keeps its name after the commit, while the length 1024 and the image "first" are
// dropped. The new Size record makes 1536 the length to return to.
TEST(JournalFormatTest, ALaterScopeOfAFileNamedBeforeGoesBackToItsOwnLength) {
  // The commits of a generation name a file once: the later scope has only its Size and Undo.
  const std::vector<TJournalRecord> records = {
      TableRecord(1, "A"),        FileRecord(1, 1, "A.dat"),  SizeRecord(1, 1024),
      UndoRecord(1, 0, "first"),  CommitRecord({1}),          SizeRecord(1, 1536),
      UndoRecord(1, 0, "second"), UndoRecord(1, 1024, "unit")};
  TJournalUndo undo;
  std::string problem;
  ASSERT_TRUE(GatherJournalUndo(DecodeJournal(Journal(records)), undo, problem));
  EXPECT_EQ(undo.Tables, std::vector<std::string>{"A"});
  ASSERT_EQ(undo.Files.size(), 1u);
  EXPECT_EQ(undo.Files[0].Name, "A.dat");
  EXPECT_EQ(undo.Files[0].OldSize, 1536);
  EXPECT_EQ(undo.Files[0].Images,
            (std::vector<std::pair<int64_t, std::string>>{{1024, "unit"}, {0, "second"}}));
}

TEST(JournalFormatTest, ASwapIsTakenBackUntilItIsDone) {
  const std::vector<TJournalRecord> begun = {TableRecord(1, ":swap:t"), RenamesRecord(1)};
  TJournalUndo undo;
  std::string problem;
  ASSERT_TRUE(GatherJournalUndo(DecodeJournal(Journal(begun)), undo, problem));
  // The list is reversed but each pair still reads from, to as recorded, so taking it back means
  // renaming second to first: t.dat to 1.dat, then t.dbk to t.dat. The other way round, t.dat
  // would still be taken.
  EXPECT_EQ(undo.Renames, (std::vector<std::pair<std::string, std::string>>{{"1.dat", "t.dat"},
                                                                            {"t.dat", "t.dbk"}}));
  // The built file is of no use once the swap is taken back, so it becomes the litter.
  EXPECT_EQ(undo.Litter, std::vector<std::string>{"1.dat"});

  std::vector<TJournalRecord> done = begun;
  done.push_back(SwapDoneRecord(1));
  // Starts afresh, so that nothing found below can stem from the call before.
  undo = {};
  ASSERT_TRUE(GatherJournalUndo(DecodeJournal(Journal(done)), undo, problem));
  EXPECT_TRUE(undo.Renames.empty());
  // With the swap done the renames stand, and the record's own Litter is to be deleted in place of
  // Built.
  EXPECT_EQ(undo.Litter, std::vector<std::string>{"x.tmp"});

  // The commit ends the swap as well, and then not even litter remains.
  done.push_back(CommitRecord({1}));
  undo = {};
  ASSERT_TRUE(GatherJournalUndo(DecodeJournal(Journal(done)), undo, problem));
  EXPECT_TRUE(undo.Empty());
}

// Each case uses a number that no earlier record has named. The refusal must come with a text in
// problem.
TEST(JournalFormatTest, RecordsOfUnnamedFilesAreRefused) {
  const struct {
    const char* Name;
    std::vector<TJournalRecord> Records;
  } cases[] = {
      {"an undo of a file never named", {TableRecord(1, "A"), UndoRecord(3, 0, "x")}},
      {"a file of a table never named", {FileRecord(1, 7, "A.dat")}},
      {"a swap of a table never named", {RenamesRecord(4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJournalUndo undo;
    std::string problem;
    EXPECT_FALSE(GatherJournalUndo(DecodeJournal(Journal(c.Records)), undo, problem));
    EXPECT_FALSE(problem.empty());
  }
}

// Every name a journal gives a file is a bare name of the directory: one that leads elsewhere
// would have the recovery write, cut, rename or delete a file there.
TEST(JournalFormatTest, FileNamesThatLeaveTheDirectoryAreRefused) {
  const auto withFile = [](const std::string& Name) {
    return std::vector<TJournalRecord>{TableRecord(1, "A"), FileRecord(1, 1, Name),
                                       UndoRecord(1, 0, "x")};
  };
  // Starts from a swap that is otherwise valid and changes one name, so the refusal can be put
  // down to that name.
  const auto withSwap = [](const std::function<void(TJournalRecord&)>& Change) {
    TJournalRecord renames = RenamesRecord(1);
    Change(renames);
    return std::vector<TJournalRecord>{TableRecord(1, ":swap:t"), renames};
  };
  // Parent and subdirectory paths with either separator, an absolute path and a drive prefix are
  // all covered. The last name is 7 bytes long with a zero inside: a C string call would stop
  // there and see A.dat.
  const std::string names[] = {"../victim.dat", "..",         ".",          "",
                               "sub/A.dat",     "sub\\A.dat", "/etc/A.dat", "C:A.dat",
                               std::string("A.dat\0x", 7)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The five places where a record can carry a file name: the File record, either end of a
    // rename, Litter and Built. Each must be checked by itself.
    const std::vector<TJournalRecord> journals[] = {
        withFile(name),
        withSwap([&](TJournalRecord& R) { R.Renames[0].first = name; }),
        withSwap([&](TJournalRecord& R) { R.Renames[1].second = name; }),
        withSwap([&](TJournalRecord& R) { R.Litter = {name}; }),
        withSwap([&](TJournalRecord& R) { R.Built = {name}; }),
    };
    for (const auto& records : journals) {
      TJournalUndo undo;
      std::string problem;
      EXPECT_FALSE(GatherJournalUndo(DecodeJournal(Journal(records)), undo, problem));
      // Looks for the reason as well, since a journal refused on other grounds would also return
      // false.
      EXPECT_NE(problem.find("outside"), std::string::npos) << problem;
    }
  }
  // Bare names with dots of their own are names like any other.
  TJournalUndo undo;
  std::string problem;
  // Two dots inside a longer name do not lead to the parent directory, so a plain search for ".."
  // would refuse too much.
  EXPECT_TRUE(GatherJournalUndo(DecodeJournal(Journal(withFile("A..b.dat"))), undo, problem))
      << problem;
}

}  // namespace
}  // namespace tablestore
