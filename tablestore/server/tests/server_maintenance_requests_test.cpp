// The server's table maintenance and backup requests on the wire: the user's right checked before
// anything else of the request is read, table names and files kept inside the database, table
// definitions whose counts do not hold together refused before the engine runs, and a table
// created with the default full-text parameters.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/string_list.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

// Bits 0 to 10 set, 2047 in all. The tests build narrower users from it by masking out single
// bits, as in kAllRights & ~RightBit(RightCreate).
constexpr int32_t kAllRights = (1 << 11) - 1;

// The user who has every right on "Books" but Right.
std::string UserWithout(int32_t Right) {
  // UserWithout(3) gives "no3". SetUp registers the users under these names and the rights test
  // logs in with them, so both must go through this function.
  return "no" + std::to_string(Right);
}

// What a CREATETABLE or ALTERTABLE carries after the table name (and CREATETABLE's temporary
// byte), with the counts a test may spoil.
struct TWireDefinition {
  // Sent as it stands and not derived from StopWords, so a test can announce more words than
  // follow. -1 asks for the server's default full-text parameters and goes with an empty word
  // list.
  int32_t StopWordCount = -1;
  std::vector<std::string> StopWords;
  std::string SpaceChars;
  // ALTERTABLE carries two more bytes after the part it shares with CREATETABLE. Without this flag
  // the field count would sit two bytes too early for an ALTERTABLE.
  bool Alter = false;
  // Field and secondary-index counts as sent; the descriptors sent are those of the test table.
  int32_t FieldCount = -1;
  // WriteDefinition sends no secondary-index descriptor, so 0 is the one count that agrees with
  // the data; 2 already promises descriptors that never come.
  int32_t SecondaryCount = 0;
};

// Writes the fields in the order the request carries them, so the lines cannot be moved. The
// counts come from Definition while the descriptors come from the Accounts table, which is how a
// spoiled count ends up contradicting the data behind it. With a default Definition the result is
// valid.
void WriteDefinition(TFrameWriter& W, const TWireDefinition& Definition) {
  const TTableDefinition table = testing_support::AccountsDefinition();
  W.WriteValue<int32_t>(0);
  W.WriteValue<uint16_t>(1);
  W.WriteValue<uint16_t>(2);
  W.WriteValue<uint8_t>(0);
  W.WriteString("");
  W.WriteString("Made over the wire");
  W.WriteValue<int32_t>(1024);
  W.WriteValue<int32_t>(512);
  W.WriteValue<int32_t>(0);
  // The count and the words are independent here: a count of 5 with the words "a" and "b" leaves a
  // reader that trusts the count to run on into the space characters and what follows them.
  W.WriteValue<int32_t>(Definition.StopWordCount);
  for (const std::string& word : Definition.StopWords) W.WriteString(word);
  W.WriteString(Definition.SpaceChars);
  W.WriteString("");
  W.WriteValue<uint8_t>(0);
  if (Definition.Alter) {
    W.WriteValue<uint8_t>(0);
    W.WriteValue<uint8_t>(0);
  }
  // A negative FieldCount stands for the true number of fields. A test's own number replaces only
  // the count on the wire; the loop below still sends exactly the descriptors Accounts has.
  const int32_t fields =
      Definition.FieldCount < 0 ? int32_t(table.Fields.size()) : Definition.FieldCount;
  W.WriteValue<uint16_t>(uint16_t(fields));
  for (const FieldDescriptor& field : table.Fields) W.WriteParam(field.Bytes().data(), 768);
  W.WriteValue<uint8_t>(uint8_t(Definition.SecondaryCount));
  // The primary index comes before the text index, and both are sent whatever SecondaryCount says.
  // Descriptors are 768 bytes each, as for the fields.
  W.WriteParam(table.Indexes[kPrimaryIndexSlot].Bytes().data(), 768);
  W.WriteParam(table.Indexes[kTextIndexSlot].Bytes().data(), 768);
}

// Fixture for requests that depend on rights. It adds "keeper", who may do everything on Books,
// and one user per right who lacks just that one; "reader", "writer" and "clerk", also used below,
// are not made here and come from the base fixture. The helpers write request parameters in wire
// order, so that a test spells out only what it varies.
class TMaintenanceRequestsTest : public TCursorRequestsTest {
 protected:
  // The base SetUp has to run first: the users added here are given rights on Books, which that
  // call sets up along with the configuration.
  void SetUp() override {
    TCursorRequestsTest::SetUp();
    TConfiguration& configuration = Configuration();
    configuration.AddUser("keeper", "pw", 20, false, "");
    configuration.AddDatabaseUser("Books", "keeper", kAllRights);
    // Walks the rights as consecutive numbers from RightRead to RightRestore. A right placed
    // outside that range would get no user here, and a test case naming it could not log in.
    for (int32_t right = RightRead; right <= RightRestore; ++right) {
      configuration.AddUser(UserWithout(right), "pw", 20, false, "");
      // Every bit but one stays set, so when such a user is refused where keeper is not, the
      // missing right is the only difference between them.
      configuration.AddDatabaseUser("Books", UserWithout(right), kAllRights & ~RightBit(right));
    }
  }

  // Returns the whole reply, though callers mostly look at Status. The byte after the name is the
  // temporary flag, 0 for a lasting table, which lets the tests look for its files on disk.
  TReply CreateTable(TRawClient& Client, int32_t Cursor, const std::string& Name,
                     const TWireDefinition& Definition = {}) {
    return Client.Call(REQUEST_CREATETABLE, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Cursor);
      W.WriteString(Name);
      W.WriteValue<uint8_t>(0);
      WriteDefinition(W, Definition);
    });
  }
  // The parameters of an IMPORTTABLE or EXPORTTABLE after the cursor's position: File, comma
  // delimited, the fields of Accounts, the names line, no progress relay.
  static void WriteTransfer(TFrameWriter& W, const std::string& File) {
    // The count and the descriptors below come from the same list, so the transfer is well formed
    // and a refusal has to come from the file name or the user's rights.
    const std::vector<FieldDescriptor> fields = testing_support::AccountsDefinition().Fields;
    W.WriteString(File);
    W.WriteValue<uint8_t>(',');
    W.WriteValue<uint16_t>(uint16_t(fields.size()));
    for (const FieldDescriptor& field : fields) W.WriteParam(field.Bytes().data(), 768);
    W.WriteString("yyyy-mm-dd");
    W.WriteString("hh:nn:ss");
    W.WriteValue<uint8_t>('.');
    W.WriteValue<uint8_t>(1);
    W.WriteValue<uint8_t>(0);
  }
  // A BACKUP, BACKUPINFO or RESTORE of File, of the one table Table (none for BACKUPINFO, all
  // the backup holds when Table is empty).
  static void WriteBackup(TFrameWriter& W, uint16_t Code, int32_t Database, const std::string& File,
                          const std::string& Table) {
    // The three requests share the database handle and the file, then part ways. BACKUPINFO ends
    // there. A BACKUP of Accounts goes on with "description", 0, the table count 1, "Accounts", 0,
    // 0. A RESTORE with an empty Table goes on with the count 0 and two zero bytes.
    W.WriteValue<int32_t>(Database);
    W.WriteString(File);
    if (Code == REQUEST_BACKUP) {
      W.WriteString("description");
      W.WriteValue<uint8_t>(0);
    }
    if (Code != REQUEST_BACKUPINFO) {
      W.WriteValue<int32_t>(Table.empty() ? 0 : 1);
      if (!Table.empty()) W.WriteString(Table);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    }
  }
  // Looks at the disk and not at the server's answer, so a table left behind by a request that
  // reported failure is noticed too.
  bool TableFileExists(const std::string& Name) {
    return std::filesystem::exists(booksDir_ + "/" + Name + ".dat");
  }
  // Opens a fresh cursor for every count, so cursors the test already holds keep their state. A
  // failed open gives -1, which no expected count can equal, so a missing or damaged table fails
  // the comparison.
  int32_t AccountsCount(TRawClient& Client, int32_t Database) {
    const int32_t cursor = CreateCursor(Client, Database);
    TReply opened = OpenCursor(Client, cursor);
    if (opened.Status != 0) return -1;
    return MoveToBegin(Client, cursor).RecordCount;
  }
};

TEST_F(TMaintenanceRequestsTest, TheRightIsCheckedBeforeAnythingElseIsRead) {
  struct TCase {
    uint16_t Code;
    // -1: the request needs no right.
    int32_t Right;
    // Tells which handle the request starts with: the backup requests name the open database, the
    // others a cursor on it.
    bool NamesDatabase;
  };
  // Reading a backup's information is under the restore right, not the backup right. Import and
  // load from a stream need the insert right, while their counterparts that only read the table
  // out need none.
  const TCase cases[] = {
      {REQUEST_BACKUP, RightBackup, true},
      {REQUEST_BACKUPINFO, RightRestore, true},
      {REQUEST_RESTORE, RightRestore, true},
      {REQUEST_CREATETABLE, RightCreate, false},
      {REQUEST_ALTERTABLE, RightAlter, false},
      {REQUEST_REPAIRTABLE, RightMaintain, false},
      {REQUEST_UPGRADETABLE, RightMaintain, false},
      {REQUEST_EMPTYTABLE, RightDelete, false},
      {REQUEST_DELETETABLE, RightDrop, false},
      {REQUEST_RENAMETABLE, RightRename, false},
      {REQUEST_OPTIMIZETABLE, RightMaintain, false},
      {REQUEST_COPYTABLE, RightCreate, false},
      {REQUEST_IMPORTTABLE, RightInsert, false},
      {REQUEST_EXPORTTABLE, -1, false},
      {REQUEST_LOADFROMSTREAM, RightInsert, false},
      {REQUEST_SAVETOSTREAM, -1, false},
      {REQUEST_ADDPRIMARYINDEX, RightCreate, false},
      {REQUEST_ADDSECONDARYINDEX, RightCreate, false},
      {REQUEST_DELETEINDEX, RightDrop, false},
      {REQUEST_DELETEALLINDEXES, RightDrop, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    // The request carries its handle and nothing else: only a refused right answers 11288.
    const auto send = [&](const std::string& User) {
      // Each call logs in anew, because rights belong to the user of the session. Opening Books
      // must succeed for every user tried, so that the handle is valid and cannot be the cause of
      // the refusal.
      auto client = LoggedInClient(User, "pw");
      const int32_t database = OpenBooks(*client);
      // The cursor is created but never opened. A handler that looked at the cursor's state before
      // the right would answer with some other code and fail the test.
      const int32_t handle = c.NamesDatabase ? database : CreateCursor(*client, database);
      return client->Status(c.Code, [&](TFrameWriter& W) { W.WriteValue<int32_t>(handle); });
    };
    // For requests that need no right there is no user to take it from, so "reader" stands in: the
    // truncated request may fail, but not for lack of authorization.
    if (c.Right >= 0) {
      EXPECT_EQ(send(UserWithout(c.Right)), STORE_REMOTENOTAUTH);
    } else {
      EXPECT_NE(send("reader"), STORE_REMOTENOTAUTH);
    }
    // The counterpart with every right. It must get past the rights check, yet must not succeed
    // either: with all parameters after the handle absent, a status of 0 would mean the server
    // acted on a request it had not fully received.
    const uint16_t granted = send("keeper");
    EXPECT_NE(granted, STORE_REMOTENOTAUTH);
    EXPECT_NE(granted, 0);
  }
}

TEST_F(TMaintenanceRequestsTest, TablesAndFilesOutsideTheDatabaseAreRefused) {
  auto client = LoggedInClient("keeper", "pw");
  const int32_t database = OpenBooks(*client);
  // Two cursors, because the requests differ in what they need: those that name a table go through
  // the cursor left closed, while transfers and the copy work on the open one's table.
  const int32_t closed = CreateCursor(*client, database);
  const int32_t open = CreateCursor(*client, database);
  ASSERT_EQ(OpenCursor(*client, open).Status, 0);
  // Every transfer below is sent with this one position.
  const TState begin = MoveToBegin(*client, open);
  const std::string outside = Dir().file("outside");
  // The files of the idle table Notes, a dead process's journal and a backup, whose bytes no
  // request below may change: a name with a NUL inside stops there for the operating system
  // ("Notes.dat\0.csv" would be Notes.dat), and the part after it must not pass the checks.
  namespace fs = std::filesystem;
  std::ofstream(booksDir_ + "/store-9-9.jnl") << "journal of a dead process";
  std::ofstream(booksDir_ + "/x.bak") << "a backup";
  const auto bytesOf = [](const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Path and contents of each file, taken before the first hostile name is sent. The last loop of
  // the test compares against these, so a write through any of the names shows up as changed
  // bytes.
  std::vector<std::pair<std::string, std::string>> kept;
  for (const char* file : {"Notes.dat", "Notes.idx", "Notes.blb", "store-9-9.jnl", "x.bak"}) {
    kept.emplace_back(booksDir_ + "/" + file, bytesOf(booksDir_ + "/" + file));
  }
  // Joins the parts around a real NUL character. nul("Notes.dat", ".csv") is 9 + 1 + 4 = 14
  // characters long; the literal "Notes.dat\0.csv" turned into a string directly would end after
  // the first 9 and never test the case.
  const auto nul = [](const char* Before, const char* After) {
    return std::string(Before) + '\0' + After;
  };
  // Builds a sender for later use and sends nothing yet. Code, Names and More are captured by
  // value, since they are gone once this call returns; only client, which outlives the cases, is
  // held by reference. More adds what follows the names and may be left empty.
  const auto named = [&](uint16_t Code, std::vector<std::string> Names,
                         std::function<void(TFrameWriter&)> More = {}) {
    return [=, this, &client] {
      return client->Status(Code, [&](TFrameWriter& W) {
        W.WriteValue<int32_t>(closed);
        for (const std::string& name : Names) W.WriteString(name);
        if (More) More(W);
      });
    };
  };
  // The file name is copied into the returned function: the argument is often a temporary that
  // dies while the table of cases is being built, long before Send is called.
  const auto transfer = [&](uint16_t Code, const std::string& File) {
    return [=, this, &client] {
      return WithPosition(*client, Code, open, begin,
                          [&](TFrameWriter& W) { WriteTransfer(W, File); })
          .Status;
    };
  };
  const auto backup = [&](uint16_t Code, const std::string& File, const std::string& Table) {
    return [=, &client] {
      return client->Status(Code,
                            [&](TFrameWriter& W) { WriteBackup(W, Code, database, File, Table); });
    };
  };
  // Count zero bytes to complete a request after its names: five for a repair, two for an upgrade
  // or an optimize. With them the request is whole, so the name is what gets it refused.
  const auto flags = [](int Count) {
    return [Count](TFrameWriter& W) {
      for (int i = 0; i < Count; ++i) W.WriteValue<uint8_t>(0);
    };
  };
  struct TCase {
    const char* Label;
    std::function<uint16_t()> Send;
  };
  // Filling this table only creates the functions; the requests go out one by one in the loop
  // below. Each case spoils a single name and keeps the rest of the request well formed.
  const TCase cases[] = {
      {"create above", [&] { return CreateTable(*client, closed, "../Escaped").Status; }},
      {"create below", [&] { return CreateTable(*client, closed, "sub/Escaped").Status; }},
      {"alter with a drive",
       [&] {
         return client->Status(REQUEST_ALTERTABLE, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(closed);
           W.WriteString("C:Accounts");
           TWireDefinition definition;
           // Needed for the two additional bytes of ALTERTABLE. The definition is otherwise the
           // valid default, which leaves the drive letter in the name as the reason for the
           // refusal.
           definition.Alter = true;
           WriteDefinition(W, definition);
         });
       }},
      {"repair above", named(REQUEST_REPAIRTABLE, {"..\\Accounts"}, flags(5))},
      {"upgrade absolute", named(REQUEST_UPGRADETABLE, {outside + "/Accounts"}, flags(2))},
      {"delete above", named(REQUEST_DELETETABLE, {"../books/Accounts"})},
      {"rename to above", named(REQUEST_RENAMETABLE, {"Accounts", "../Moved"})},
      {"rename from a path", named(REQUEST_RENAMETABLE, {booksDir_ + "/Accounts", "Moved"})},
      {"optimize below", named(REQUEST_OPTIMIZETABLE, {"x/Accounts", ""}, flags(2))},
      {"copy above",
       [&] {
         return client->Status(REQUEST_COPYTABLE, [&](TFrameWriter& W) {
           W.WriteValue<int32_t>(open);
           W.WriteString("");
           W.WriteString("../Copied");
           W.WriteValue<uint8_t>(1);
           W.WriteValue<uint8_t>(0);
         });
       }},
      {"export absolute", transfer(REQUEST_EXPORTTABLE, outside + ".txt")},
      {"export above", transfer(REQUEST_EXPORTTABLE, "../out.txt")},
      {"export over a table", transfer(REQUEST_EXPORTTABLE, "Accounts.dat")},
      {"export over the lock file", transfer(REQUEST_EXPORTTABLE, "store.lck")},
      {"export over a lock file being made", transfer(REQUEST_EXPORTTABLE, "store.lck-1-0")},
      {"export over a journal", transfer(REQUEST_EXPORTTABLE, "store-1-0.jnl")},
      {"import of a journal", transfer(REQUEST_IMPORTTABLE, "store-1-0.jnl")},
      {"export over a journal's repairs", transfer(REQUEST_EXPORTTABLE, "store-1-0.jnl.repaired")},
      {"import with a drive", transfer(REQUEST_IMPORTTABLE, "C:in.txt")},
      {"backup above", backup(REQUEST_BACKUP, "../books.bak", "Accounts")},
      {"backup over an index", backup(REQUEST_BACKUP, "Accounts.IDX", "Accounts")},
      {"backup of a table above", backup(REQUEST_BACKUP, "books.bak", "../Accounts")},
      {"backup information absolute", backup(REQUEST_BACKUPINFO, outside + ".bak", "")},
      {"restore above", backup(REQUEST_RESTORE, "../books.bak", "Accounts")},
      {"restore of a table below", backup(REQUEST_RESTORE, "books.bak", "sub\\Accounts")},
      {"export over a table through a NUL",
       transfer(REQUEST_EXPORTTABLE, nul("Notes.dat", ".csv"))},
      {"export over an index through a NUL",
       transfer(REQUEST_EXPORTTABLE, nul("Notes.idx", ".csv"))},
      {"export over BLOBs through a NUL", transfer(REQUEST_EXPORTTABLE, nul("Notes.blb", ".csv"))},
      {"export over a journal through a NUL",
       transfer(REQUEST_EXPORTTABLE, nul("store-9-9.jnl", ".csv"))},
      {"export with a control character", transfer(REQUEST_EXPORTTABLE, "out\x01.txt")},
      {"import of a journal through a NUL",
       transfer(REQUEST_IMPORTTABLE, nul("store-9-9.jnl", ".csv"))},
      {"backup over a table through a NUL",
       backup(REQUEST_BACKUP, nul("Notes.dat", ".bak"), "Accounts")},
      {"backup information of a journal through a NUL",
       backup(REQUEST_BACKUPINFO, nul("store-9-9.jnl", ".bak"), "")},
      {"restore from a journal through a NUL",
       backup(REQUEST_RESTORE, nul("store-9-9.jnl", ".bak"), "")},
      {"backup of a table with a NUL", backup(REQUEST_BACKUP, "books.bak", nul("Accounts", "x"))},
      {"create over a backup through a NUL",
       [&] { return CreateTable(*client, closed, nul("x.bak", "y")).Status; }},
      {"create with a control character",
       [&] { return CreateTable(*client, closed, "Made\x1f").Status; }},
      {"open a table with a NUL",
       [&] { return OpenCursor(*client, closed, nul("Notes", "x")).Status; }},
      {"delete a table through a NUL", named(REQUEST_DELETETABLE, {nul("Notes", ".x")})},
      {"rename to a backup through a NUL",
       named(REQUEST_RENAMETABLE, {"Notes", nul("x.bak", "y")})},
  };
  // All cases run on one session, so each refusal must also leave the connection and both cursors
  // usable for the next request.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(c.Send(), STORE_REMOTENOTAUTH);
  }
  // Nothing was made, moved or written anywhere.
  EXPECT_FALSE(std::filesystem::exists(Dir().file("Escaped.dat")));
  // The names with ".." would resolve to the folder above the database's, so that is where a table
  // or text file that slipped through would appear.
  EXPECT_FALSE(std::filesystem::exists(Dir().file("Moved.dat")));
  EXPECT_FALSE(std::filesystem::exists(Dir().file("Copied.dat")));
  EXPECT_FALSE(std::filesystem::exists(Dir().file("out.txt")));
  EXPECT_FALSE(std::filesystem::exists(outside + ".txt"));
  EXPECT_FALSE(std::filesystem::exists(Dir().file("books.bak")));
  // "books.bak" in the database's own folder is a permitted file name. The backups using it were
  // refused for their table names, and this shows that the refusal came before the backup file was
  // created.
  EXPECT_FALSE(std::filesystem::exists(booksDir_ + "/books.bak"));
  // An export that opened the lock file for writing would have truncated it, even if it had failed
  // afterwards.
  EXPECT_EQ(std::filesystem::file_size(booksDir_ + "/store.lck") > 0, true);
  // Still the fixture's four records: Accounts was neither deleted nor renamed away, and no import
  // appended to it.
  EXPECT_EQ(AccountsCount(*client, database), 4);
  for (const auto& [path, bytes] : kept) EXPECT_EQ(bytesOf(path), bytes) << path;
  EXPECT_FALSE(fs::exists(booksDir_ + "/Made\x1f.dat"));
}

// Symbolic links planted in the database's folder lead nowhere: a file reached through a linked
// folder or that is itself a link, and a table whose file is a link, are refused like a path
// that escapes, and nothing outside is read, made or overwritten. A database folder that is
// itself a link still serves the files inside it.
TEST_F(TMaintenanceRequestsTest, SymbolicLinksInTheDatabaseFolderAreNotFollowed) {
  namespace fs = std::filesystem;
  const std::string elsewhere = Dir().file("elsewhere");
  fs::create_directories(elsewhere);
  const std::string victim = elsewhere + "/victim.txt";
  std::ofstream(victim) << "kept";
  // With victim.txt this makes two files in the folder, the number checked after the cases.
  fs::copy_file(booksDir_ + "/Accounts.dat", elsewhere + "/Stolen.dat");
  auto client = LoggedInClient("keeper", "pw");
  const int32_t database = OpenBooks(*client);
  const int32_t closed = CreateCursor(*client, database);
  // A backup of a table that is gone again, and whose data file becomes a dangling link.
  ASSERT_EQ(CreateTable(*client, closed, "Made").Status, 0);
  // The backup has to be taken while Made is still an ordinary table. The restore case later needs
  // a valid backup whose table would be written to the name the link occupies.
  ASSERT_EQ(client->Status(REQUEST_BACKUP,
                           [&](TFrameWriter& W) {
                             WriteBackup(W, REQUEST_BACKUP, database, "made.bak", "Made");
                           }),
            0);
  // Frees the name Made.dat. Creating a symbolic link over an existing file fails, so the delete
  // must come before the links are planted.
  ASSERT_EQ(client->Status(REQUEST_DELETETABLE,
                           [&](TFrameWriter& W) {
                             W.WriteValue<int32_t>(closed);
                             W.WriteString("Made");
                           }),
            0);
  fs::create_directory_symlink(elsewhere, booksDir_ + "/linkdir");
  fs::create_symlink(victim, booksDir_ + "/out.txt");
  fs::create_symlink(victim, booksDir_ + "/linked.bak");
  fs::create_symlink(elsewhere + "/Stolen.dat", booksDir_ + "/Stolen.dat");
  // The target does not exist, so an existence check that follows links would report the name as
  // free. Creating the table through it would then make Made.dat in the other folder and raise its
  // count from two to three.
  fs::create_symlink(elsewhere + "/Made.dat", booksDir_ + "/Made.dat");

  const int32_t open = CreateCursor(*client, database);
  ASSERT_EQ(OpenCursor(*client, open).Status, 0);
  const TState begin = MoveToBegin(*client, open);
  // Unlike the helpers of the same name in the test before, this one sends at once. The cases wrap
  // the call in a function to put it off until the loop.
  const auto transfer = [&](uint16_t Code, const std::string& File) {
    return WithPosition(*client, Code, open, begin,
                        [&](TFrameWriter& W) { WriteTransfer(W, File); })
        .Status;
  };
  const auto backup = [&](uint16_t Code, const std::string& File,
                          const std::string& Table = "Accounts") {
    return client->Status(Code,
                          [&](TFrameWriter& W) { WriteBackup(W, Code, database, File, Table); });
  };
  struct TCase {
    const char* Label;
    std::function<uint16_t()> Send;
  };
  const TCase cases[] = {
      {"export into a linked folder",
       [&] { return transfer(REQUEST_EXPORTTABLE, "linkdir/out.txt"); }},
      {"export over a link", [&] { return transfer(REQUEST_EXPORTTABLE, "out.txt"); }},
      {"import from a linked folder",
       [&] { return transfer(REQUEST_IMPORTTABLE, "linkdir\\victim.txt"); }},
      {"backup into a linked folder", [&] { return backup(REQUEST_BACKUP, "linkdir/books.bak"); }},
      {"backup over a link", [&] { return backup(REQUEST_BACKUP, "linked.bak"); }},
      {"backup information through a link",
       [&] { return backup(REQUEST_BACKUPINFO, "linked.bak"); }},
      {"restore from a linked folder",
       [&] { return backup(REQUEST_RESTORE, "linkdir/books.bak"); }},
      {"open a table whose file is a link",
       [&] { return OpenCursor(*client, closed, "Stolen").Status; }},
      {"create a table over a dangling link",
       [&] { return CreateTable(*client, closed, "Made").Status; }},
      {"restore a backup's table over a dangling link",
       [&] { return backup(REQUEST_RESTORE, "made.bak", ""); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(c.Send(), STORE_REMOTENOTAUTH);
  }
  // Counts the folder's entries: victim.txt and Stolen.dat, and nothing that a followed link would
  // have added.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2)
      << "nothing made outside";
  std::string kept;
  // Reads a single word, which is the file's whole content. Exported text or a truncated file
  // would give something other than "kept".
  std::ifstream(victim) >> kept;
  EXPECT_EQ(kept, "kept");

  // A database whose configured folder is a link serves what lies inside its real folder.
  const std::string linkedBooks = Dir().file("linked-books");
  fs::create_directory_symlink(booksDir_, linkedBooks);
  bool invalid = false;
  Configuration().AddDatabase("Linked", "", invalid, linkedBooks);
  Configuration().AddDatabaseUser("Linked", "keeper", kAllRights);
  // Logs in after the database and the right have been added to the running server's
  // configuration. The earlier session is left alone.
  auto other = LoggedInClient("keeper", "pw", "otherhost");
  TReply opened =
      other->Call(REQUEST_OPENDATADIR, [](TFrameWriter& W) { W.WriteString("Linked"); });
  ASSERT_EQ(opened.Status, 0);
  const int32_t linked = opened.Params.ReadValue<int32_t>();
  // The file name is plain and relative, so the one link on its path is the configured folder
  // itself. Refusing links there as well would make such a database unusable for backups.
  EXPECT_EQ(other->Status(REQUEST_BACKUP,
                          [&](TFrameWriter& W) {
                            WriteBackup(W, REQUEST_BACKUP, linked, "fine.bak", "Notes");
                          }),
            0);
  // Looked up through the real folder, which proves that the backup went where the link points.
  EXPECT_TRUE(fs::exists(booksDir_ + "/fine.bak"));
}

// A local user who may write in the database's folder exchanges a file and a link to another
// folder's file (or a folder and a link to another folder) over and over, while a client exports
// under the file's name: whichever moment the exchange hits, nothing is written through the link.
TEST_F(TMaintenanceRequestsTest, ALinkExchangedForANamedFileIsNeverWrittenThrough) {
  namespace fs = std::filesystem;
  // Holds victim.txt alone, so one entry is what the final count expects.
  const std::string elsewhere = Dir().file("elsewhere");
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere + "/victim.txt") << "kept";
  // Each pair consists of a real entry and a link that trade names: race.txt with race.alt, and
  // the folder racedir with racedir.alt. The first covers a link as the file itself, the second a
  // link as the folder on the way to it.
  std::ofstream(booksDir_ + "/race.txt") << "mine";
  fs::create_symlink(elsewhere + "/victim.txt", booksDir_ + "/race.alt");
  fs::create_directories(booksDir_ + "/racedir");
  fs::create_directory_symlink(elsewhere, booksDir_ + "/racedir.alt");
  auto client = LoggedInClient("keeper", "pw");
  const int32_t database = OpenBooks(*client);
  const int32_t cursor = CreateCursor(*client, database);
  ASSERT_EQ(OpenCursor(*client, cursor).Status, 0);
  const TState begin = MoveToBegin(*client, cursor);
  const std::vector<FieldDescriptor> fields = testing_support::AccountsDefinition().Fields;
  struct TCase {
    const char* File;
    const char* Exchanged;
    const char* Link;
  };
  const TCase cases[] = {{"race.txt", "race.txt", "race.alt"},
                         {"racedir/made.txt", "racedir", "racedir.alt"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string exchanged = booksDir_ + "/" + c.Exchanged;
    const std::string link = booksDir_ + "/" + c.Link;
    // Shared between the test and the exchanging thread, hence atomic. It is declared inside the
    // loop, so each case starts with it unset.
    std::atomic<bool> stop{false};
    std::thread exchanger([&] {
      for (int64_t round = 0; round < 50'000'000 && !stop; ++round) {
        // Swaps the two names in one atomic step, so the exported name exists at every moment and
        // is either the real entry or the link. Two plain renames would leave gaps in which the
        // name is missing, and exports falling into them would test nothing.
        renameat2(AT_FDCWD, exchanged.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    });
    int32_t written = 0;
    // Whichever comes first ends the case: 600 exports or four seconds. The time limit keeps a
    // slow machine from stretching the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int32_t i = 0; i < 600 && std::chrono::steady_clock::now() < deadline; ++i) {
      const TReply reply =
          WithPosition(*client, REQUEST_EXPORTTABLE, cursor, begin, [&](TFrameWriter& W) {
            W.WriteString(c.File);
            W.WriteValue<uint8_t>(',');
            W.WriteValue<uint16_t>(uint16_t(fields.size()));
            for (const FieldDescriptor& field : fields) W.WriteParam(field.Bytes().data(), 768);
            W.WriteString("yyyy-mm-dd");
            W.WriteString("hh:nn:ss");
            W.WriteValue<uint8_t>('.');
            W.WriteValue<uint8_t>(1);
            W.WriteValue<uint8_t>(0);
          });
      // A refusal is a fair outcome when the export meets the link, but the server has to answer
      // every request; a dropped connection is a failure.
      ASSERT_TRUE(reply.Received);
      written += reply.Status == 0 ? 1 : 0;
    }
    // The thread must be finished before the next case begins and before the victim is inspected,
    // so that no exchange is still changing the names.
    stop = true;
    exchanger.join();
    // Without at least one export that succeeded, the case would pass even if the server refused
    // everything, and would say nothing about the race.
    EXPECT_GT(written, 0) << "the exports ran";
  }
  std::string kept;
  std::ifstream(elsewhere + "/victim.txt") >> kept;
  EXPECT_EQ(kept, "kept");
  // An export that followed the exchanged folder would have left made.txt here, making two
  // entries. The victim's contents alone would not reveal that.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
      << "nothing made outside";
}

// An export needs no right, so a user who may not change the database exports to a new file
// only: a file that exists (a backup, another user's export) is refused and kept as it was. A
// user who may change records or create tables replaces it as before.
TEST_F(TMaintenanceRequestsTest, AUserWhoMayNotChangeTheDatabaseExportsOnlyToANewFile) {
  Configuration().AddUser("maker", "pw", 20, false, "");
  // Apart from reading, maker can only create tables. The case thus shows that the create right is
  // enough to replace a file, without any right to change records.
  Configuration().AddDatabaseUser("Books", "maker", RightBit(RightRead) | RightBit(RightCreate));
  const auto bytesOf = [](const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct TCase {
    const char* User;
    const char* File;
    // Whether the file exists before the export.
    bool Exists;
    uint16_t Status;
  };
  // A status of 0 means that the export must have written the file. The reader appears with both
  // existing and new files, so existence alone decides between refusal and success for that user.
  const TCase cases[] = {
      {"reader", "reader.bak", true, STORE_REMOTENOTAUTH},
      {"reader", "sub/reader.bak", true, STORE_REMOTENOTAUTH},
      {"reader", "reader.txt", false, 0},
      {"writer", "writer.bak", true, 0},
      {"clerk", "clerk.bak", true, 0},
      {"maker", "maker.bak", true, 0},
  };
  // The folder must be there before sub/reader.bak can be planted in it; otherwise that case would
  // not be about an existing file.
  std::filesystem::create_directories(booksDir_ + "/sub");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.User) + " " + c.File);
    const std::string path = booksDir_ + "/" + c.File;
    if (c.Exists) std::ofstream(path) << "a backup";
    auto client = LoggedInClient(c.User, "pw");
    const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
    ASSERT_EQ(OpenCursor(*client, cursor).Status, 0);
    const TState begin = MoveToBegin(*client, cursor);
    // Kept as a function because the reader's new file is exported twice, with the same request
    // and a different outcome.
    const auto exported = [&] {
      return WithPosition(*client, REQUEST_EXPORTTABLE, cursor, begin,
                          [&](TFrameWriter& W) { WriteTransfer(W, c.File); })
          .Status;
    };
    EXPECT_EQ(exported(), c.Status);
    if (c.Status != 0) {
      // The refusal has to come before the file is opened for writing, since opening alone could
      // already have emptied it.
      EXPECT_EQ(bytesOf(path), "a backup");
      continue;
    }
    const std::string written = bytesOf(path);
    // "four" is text from the exported records and does not occur in the planted "a backup", so
    // finding it proves that the table was written out.
    EXPECT_NE(written.find("four"), std::string::npos) << written;
    // Once made, the reader's own export is a file like any other.
    if (!c.Exists) {
      // The request that was just answered with 0 is now refused, the only change being that its
      // own file exists.
      EXPECT_EQ(exported(), STORE_REMOTENOTAUTH);
      EXPECT_EQ(bytesOf(path), written);
    }
  }
}

// A copy's destination database is one the server lists, named as the client opens it: never a
// directory of the server's disk, and only one in which the user may create tables. The new
// table's name is checked in the destination's folder: a link there under that name is refused,
// one in the source's folder is no matter.
TEST_F(TMaintenanceRequestsTest, ACopyGoesOnlyToAListedDatabaseTheUserMayCreateIn) {
  const std::string ledgerDir = Dir().file("ledger");
  const std::string spareDir = Dir().file("spare");
  const std::string outside = Dir().file("outside");
  for (const std::string& dir : {ledgerDir, spareDir, outside}) {
    std::filesystem::create_directories(dir);
  }
  bool invalid = false;
  Configuration().AddDatabase("Ledger", "", invalid, ledgerDir);
  // In Books keeper may create tables, in Ledger not. A check made against the source database's
  // rights would let the copy through.
  Configuration().AddDatabaseUser("Ledger", "keeper", kAllRights & ~RightBit(RightCreate));
  Configuration().AddDatabase("Spare", "", invalid, spareDir);
  // The reverse of Ledger: no more than reading and creating, which must be enough for a copy to
  // arrive.
  Configuration().AddDatabaseUser("Spare", "keeper", RightBit(RightRead) | RightBit(RightCreate));
  std::filesystem::create_symlink(outside + "/Linked.dat", spareDir + "/Linked.dat");
  // A link in the source's folder under the name that the copy gets in Spare. Checking the name in
  // the wrong folder would refuse the last case.
  std::filesystem::create_symlink(outside + "/Fine.dat", booksDir_ + "/Fine.dat");
  auto client = LoggedInClient("keeper", "pw");
  const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
  ASSERT_EQ(OpenCursor(*client, cursor).Status, 0);
  struct TCase {
    std::string Destination;
    std::string Table;
    uint16_t Status;
    // Where the data file would turn up if the copy were made: for the link case this is the
    // folder the link points to, not the destination's.
    std::string MadeIn;
  };
  const TCase cases[] = {
      {outside, "Copied", STORE_REMOTENODB, outside},
      {"Ledger", "Copied", STORE_REMOTENOTAUTH, ledgerDir},
      {"Spare", "Linked", STORE_REMOTENOTAUTH, outside},
      {"Spare", "Copied", 0, spareDir},
      {"Spare", "Fine", 0, spareDir},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Destination + " " + c.Table);
    const uint16_t status = client->Status(REQUEST_COPYTABLE, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(cursor);
      W.WriteString(c.Destination);
      W.WriteString(c.Table);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
    EXPECT_EQ(status, c.Status);
    // One comparison for both outcomes: the file must exist after a status of 0 and must be absent
    // after a refusal.
    EXPECT_EQ(std::filesystem::exists(c.MadeIn + "/" + c.Table + ".dat"), c.Status == 0);
  }
  // Covers the successful copies too: Fine.dat here would mean that the copy had gone through the
  // link in the source's folder.
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing made outside";
}

TEST_F(TMaintenanceRequestsTest, TableDefinitionsThatDoNotHoldTogetherAreRefusedBeforeTheEngine) {
  auto client = LoggedInClient("keeper", "pw");
  const int32_t cursor = CreateCursor(*client, OpenBooks(*client));
  struct TCase {
    const char* Label;
    TWireDefinition Definition;
  };
  // The bad counts come in two sorts: values refused for themselves, such as 1025 fields or a
  // stop-word count of -2, and believable ones that promise more than the request carries, such as
  // 3 fields or 2 secondary indexes.
  TWireDefinition tooManyFields;
  tooManyFields.FieldCount = 1025;
  TWireDefinition fieldsPastTheData;
  fieldsPastTheData.FieldCount = 3;
  TWireDefinition tooManyIndexes;
  tooManyIndexes.SecondaryCount = 31;
  TWireDefinition indexesPastTheData;
  indexesPastTheData.SecondaryCount = 2;
  TWireDefinition badStopWordCount;
  badStopWordCount.StopWordCount = -2;
  TWireDefinition stopWordsPastTheData;
  stopWordsPastTheData.StopWordCount = 5;
  stopWordsPastTheData.StopWords = {"a", "b"};
  const TCase cases[] = {
      {"1025 fields", tooManyFields},           {"fields past the data", fieldsPastTheData},
      {"31 secondary indexes", tooManyIndexes}, {"indexes past the data", indexesPastTheData},
      {"stop-word count -2", badStopWordCount}, {"stop words past the data", stopWordsPastTheData},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Every case uses the same name and cursor, as does the valid create at the end. That last one
    // can only succeed if no refused request left a table or a half-used cursor behind.
    EXPECT_EQ(CreateTable(*client, cursor, "Broken", c.Definition).Status, STORE_UNCOMPRESS);
    EXPECT_FALSE(TableFileExists("Broken"));
  }
  // The same definition whole is taken.
  EXPECT_EQ(CreateTable(*client, cursor, "Broken").Status, 0);
  EXPECT_TRUE(TableFileExists("Broken"));
}

TEST_F(TMaintenanceRequestsTest, AStopWordCountOfMinusOneCreatesTheDefaultFullTextParameters) {
  TStringList defaults;
  TCharSet defaultSpace{};
  TCharSet defaultInclude{};
  TDataEngine::GetTextIndexDefaults(defaults, defaultSpace, defaultInclude);
  // With an empty default list, a server that stored no stop words at all would pass the
  // comparison below.
  ASSERT_GT(defaults.Count(), 0);
  struct TCase {
    const char* Table;
    TWireDefinition Definition;
    std::vector<std::string> Words;
    std::string SpaceChars;
  };
  std::vector<std::string> defaultWords;
  for (int32_t i = 0; i < defaults.Count(); ++i) defaultWords.push_back(defaults.Strings(i));
  TWireDefinition own;
  own.StopWordCount = 2;
  // Sent out of order on purpose: the case expects "alpha" before "zeta", so the words come back
  // sorted and not in the order of the request.
  own.StopWords = {"zeta", "alpha"};
  own.SpaceChars = " -";
  // The first case sends an empty string of space characters along with the count -1 and still
  // expects the engine's default set, so -1 stands for the space characters as well as for the
  // words.
  const TCase cases[] = {
      {"Defaulted", TWireDefinition{}, defaultWords, CharSetToString(defaultSpace)},
      {"Listed", own, {"alpha", "zeta"}, " -"},
  };
  auto client = LoggedInClient("keeper", "pw");
  const int32_t database = OpenBooks(*client);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    // A new cursor for each case, because the previous one is still open on the table made before.
    const int32_t cursor = CreateCursor(*client, database);
    ASSERT_EQ(CreateTable(*client, cursor, c.Table, c.Definition).Status, 0);
    // Opening the new table first means that the parameters are read back from what was created,
    // not from the definition the request carried.
    ASSERT_EQ(OpenCursor(*client, cursor, c.Table).Status, 0);
    TReply params = client->Call(REQUEST_TEXTINDEXPARAMS,
                                 [&](TFrameWriter& W) { W.WriteValue<int32_t>(cursor); });
    ASSERT_EQ(params.Status, 0);
    // The reply is read front to back: the count, that many words, then the space characters. The
    // check of the latter has to stay behind the loop, which moves the reading position up to
    // them.
    const int32_t count = params.Params.ReadValue<int32_t>();
    std::vector<std::string> words;
    for (int32_t i = 0; i < count; ++i) words.push_back(params.Params.ReadString());
    EXPECT_EQ(words, c.Words);
    EXPECT_EQ(params.Params.ReadString(), c.SpaceChars);
  }
}

}  // namespace
}  // namespace tablestore::server_testing
