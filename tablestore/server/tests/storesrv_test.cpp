// The storesrv program as its users run it: started in a fresh directory with free ports, it
// announces both ports on one line, serves a client session and an administrator, and saves the
// administrator's change when SIGTERM stops it; a port already taken or a bad command line ends
// it with its exit code. Every wait has a deadline; a child left running is killed and reaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"

// POSIX defines this variable but leaves its declaration to the program; the TStoresrv constructor
// walks it to build the child's environment.
extern char** environ;

namespace tablestore::server_testing {
namespace {

// Each ReadLine and each WaitExit counts its own 15 seconds from the moment it is called, so a
// test with several waits can run longer than this. It is also the remote timeout of the SQL
// session below.
constexpr int kDeadlineMs = 15000;

// One run of storesrv: its stdout on a pipe, its stderr in a file.
class TStoresrv {
 public:
  // Leaves pid_ at -1 when the pipe or the spawn fails, so a caller must check Started() before it
  // relies on the process.
  TStoresrv(const std::vector<std::string>& Arguments, const std::string& ErrorFile) {
    int out[2] = {-1, -1};
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in the order they are added: the write end has to become
    // stdout before both original pipe descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The strings in words own the bytes that argv points at, so the vector must not change once
    // argv is filled and must outlive the spawn. The null pointer at the end is how the child
    // finds the end of its arguments.
    std::vector<std::string> words = {STORE_STORESRV_PATH};
    words.insert(words.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child gets this process's environment except its STORESRV_ variables, which are dropped
    // so that settings of the shell running the tests cannot alter the outcome. The one such
    // variable it does get is the test password given here.
    std::vector<std::string> variables = {"STORESRV_ENCRYPTION_PASSWORD=" +
                                          kTestEncryptionPassword};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::string(*variable).rfind("STORESRV_", 0) != 0) variables.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
    // explicit reset to -1.
    if (posix_spawn(&pid_, STORE_STORESRV_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, the child's exit closes the pipe and
    // ReadLine sees the end of output at once. Left open, it would keep ReadLine waiting until its
    // deadline.
    close(out[1]);
    output_ = out[0];
  }
  ~TStoresrv() {
    // Still positive only when WaitExit has not reaped the child. SIGKILL cannot be caught or
    // ignored, so the blocking waitpid that follows needs no deadline.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }
  TStoresrv(const TStoresrv&) = delete;
  TStoresrv& operator=(const TStoresrv&) = delete;

  bool Started() const { return pid_ > 0; }

  // The first line on stdout; empty when none came before the deadline or the output closed.
  std::string ReadLine() {
    std::string line;
    // One deadline covers the whole line, not each byte: every pass gives poll only the time that
    // is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{output_, POLLIN, 0};
      // A poll result of 0 is a timeout and a negative one an error. A closed pipe counts as
      // ready, and the read below then returns 0. In all these cases the part of a line read so
      // far is dropped.
      if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) return {};
      char c = 0;
      // Reading single bytes stops exactly after the newline, so later output stays in the pipe
      // for the next call.
      if (read(output_, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line += c;
    }
  }

  void Signal(int Number) {
    // The guard matters because kill with a pid of -1 would signal every process this user may
    // signal.
    if (pid_ > 0) kill(pid_, Number);
  }

  // The exit code once the program ended by itself; -1 when it did not end before the deadline
  // or ended by a signal.
  int WaitExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child runs, so the loop checks about every 10 ms
      // and can still give up at the deadline.
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // Once reaped, the pid may be given to another process; forgetting it keeps Signal and the
        // destructor from hitting that one.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child still runs and pid_ is kept, so the destructor kills and reaps it.
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// Gives the whole file as one string, and an empty string when the file cannot be opened.
std::string FileText(const std::string& Path) {
  std::ifstream file(Path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test a fresh directory and a data engine in the test process itself, which the tests
// need to read and write configuration files and to open a client session.
class StoresrvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An engine that already exists is used as it is and left alone; TearDown frees only one that
    // this fixture created.
    if (DataEngine() == nullptr) {
      CreateDataEngine();
      createdEngine_ = true;
    }
  }
  void TearDown() override {
    if (createdEngine_) FreeDataEngine();
  }

  // Port 0 lets the system pick a free port, which the tests then learn from the ready line. The
  // value of --config must stay at index 1, because the session folder test replaces it there; the
  // server adds .scf, so "server" becomes the server.scf the tests load.
  std::vector<std::string> LocalArguments(int32_t MainPort = 0) {
    return {"--config",        dir_.file("server"),
            "--main-address",  "127.0.0.1",
            "--main-port",     std::to_string(MainPort),
            "--admin-address", "127.0.0.1",
            "--admin-port",    "0",
            "--name",          "Harbour"};
  }

  ::testing_support::TempDir dir_;
  bool createdEngine_ = false;
};

TEST_F(StoresrvTest, ServesUntilSigtermAndSavesWhatTheAdministratorChanged) {
  TStoresrv server(LocalArguments(), dir_.file("stderr.txt"));
  ASSERT_TRUE(server.Started());
  std::istringstream ready(server.ReadLine());
  std::string word[5];
  int32_t mainPort = 0;
  int32_t adminPort = 0;
  ready >> word[0] >> word[1] >> word[2] >> word[3] >> mainPort >> word[4];
  ASSERT_EQ(word[0] + " " + word[1] + " " + word[2] + " " + word[3],
            "storesrv ready main 127.0.0.1");
  std::string adminAddress;
  ready >> adminAddress >> adminPort;
  EXPECT_EQ(word[4] + " " + adminAddress, "admin 127.0.0.1");
  ASSERT_GT(mainPort, 0);
  ASSERT_GT(adminPort, 0);

  {
    // A client session: its name comes from the command line, and it works on its own tables.
    TRawClient client(mainPort);
    ASSERT_EQ(client.Connect(), 0);
    ASSERT_EQ(client.Login(), 0);
    TReply name = client.Call(REQUEST_GETSERVERNAME);
    ASSERT_EQ(name.Status, 0);
    EXPECT_EQ(name.Params.ReadString(), "Harbour");
    TReply database =
        client.Call(REQUEST_OPENDATADIR, [](TFrameWriter& W) { W.WriteString("Memory"); });
    ASSERT_EQ(database.Status, 0);
    // The reply to opening the database carries a handle, which the next request must send ahead
    // of the table name.
    const int32_t handle = database.Params.ReadValue<int32_t>();
    TReply exists = client.Call(REQUEST_TABLEEXISTS, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(handle);
      W.WriteString("Nothing");
    });
    ASSERT_EQ(exists.Status, 0);
    EXPECT_EQ(exists.Params.ReadValue<uint8_t>(), 0);
  }
  {
    // A session runs SQL on its database: a table made, filled, changed and read back.
    TDataSession session(*DataEngine());
    session.SetRemoteAddress("127.0.0.1");
    session.SetRemotePort(mainPort);
    session.SetRemoteEncryptionPassword(kTestEncryptionPassword);
    session.SetRemoteTimeout(kDeadlineMs);
    session.SetRemote(true);
    session.SetRemoteUser("Admin");
    session.SetRemotePassword("Vornith");
    session.Connect();
    session.Login();
    TDataDirectory* database = session.OpenDataDirectory("Memory", "");
    // Runs one statement and returns its outcome as text: "rows", the affected count, then the
    // first column of each result row. A statement without a result set returns just the count.
    const auto run = [&](const std::string& Text) {
      TQueryStatement statement(*database);
      statement.Prepare(Text, 1, 1);
      TDataCursor* result = nullptr;
      statement.Execute(result, 0, {}, {}, false, false, false);
      std::string answer = "rows " + std::to_string(statement.RowsAffected());
      if (result == nullptr) return answer;
      std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
      // Four bytes hold one 32-bit integer, so the first selected column has to be an INTEGER.
      std::vector<uint8_t> value(4);
      result->SetToBegin();
      // GetNextRecord returns 0 as long as it delivered a record; any other value ends the loop.
      while (result->GetNextRecord(record) == 0) {
        answer += result->GetFieldValue(1, record, value)
                      ? " " + std::to_string(ReadLE<int32_t>(value.data()))
                      : " null";
      }
      return answer;
    };
    // The steps build on each other and must keep their order. Ids 1, 2 and 3 go in and the delete
    // takes 2, so the descending select finds two rows, 3 and then 1: "rows 2 3 1".
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"CREATE TABLE Harbour (Id INTEGER, Berth VARCHAR(10), PRIMARY KEY (Id))", "rows 0"},
        {"INSERT INTO Harbour (Id, Berth) VALUES (1, 'north')", "rows 1"},
        {"INSERT INTO Harbour (Id, Berth) VALUES (2, 'south')", "rows 1"},
        {"INSERT INTO Harbour (Id, Berth) VALUES (3, 'east')", "rows 1"},
        {"DELETE FROM Harbour WHERE Berth = 'south'", "rows 1"},
        {"SELECT Id FROM Harbour ORDER BY Id DESC", "rows 2 3 1"},
    };
    for (const auto& [text, answer] : steps) EXPECT_EQ(run(text), answer) << text;
    session.CloseDataDirectory(database, false);
    session.Logout();
  }
  {
    TRawClient admin(adminPort);
    ASSERT_EQ(admin.Connect(40900, true), 0);
    ASSERT_EQ(admin.Login(), 0);
    EXPECT_EQ(admin.Status(REQUEST_ADDUSER,
                           [](TFrameWriter& W) {
                             // The fields are read by position. The three strings are the name,
                             // password and description that the saved configuration must give
                             // back after the stop.
                             W.WriteString("ann");
                             W.WriteString("pw");
                             W.WriteString("Clerk");
                             W.WriteValue<uint8_t>(0);
                             W.WriteValue<uint16_t>(3);
                           }),
              0);
    // The log queries answer from the records the program keeps.
    TReply count = admin.Call(REQUEST_GETLOGCOUNT);
    ASSERT_EQ(count.Status, 0);
    EXPECT_GT(count.Params.ReadValue<int32_t>(), 0);
  }

  // The clients above live in their own blocks, so they are destroyed before the server is told to
  // stop.
  server.Signal(SIGTERM);
  // Waiting for the exit comes before reading the log and the configuration, since the stop lines
  // and the saved change are only sure to be there once the process has ended.
  EXPECT_EQ(server.WaitExit(), 0);
  // The start and stop lines name the ports the system picked for port 0.
  const std::string log = FileText(dir_.file("stderr.txt"));
  for (const std::string& line :
       {"Starting server on address 127.0.0.1 and port " + std::to_string(mainPort),
        "Starting admin server on address 127.0.0.1 and port " + std::to_string(adminPort),
        "Stopping server on address 127.0.0.1 and port " + std::to_string(mainPort),
        "Stopping admin server on address 127.0.0.1 and port " + std::to_string(adminPort)}) {
    // The newline in the search pins the whole port number: without it, port 4000 would also be
    // found in a line that names 40001.
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
  }
  // A picked port never begins with 0, so any match would mean the requested port was logged in
  // place of the real one.
  EXPECT_EQ(log.find("port 0"), std::string::npos);
  // Loads the file afresh in the test process, so the checks see what was written to disk, not the
  // server's memory.
  TConfiguration saved(*DataEngine(), {});
  saved.SetFileName(dir_.file("server.scf"));
  saved.LoadConfiguration();
  std::string password;
  std::string description;
  bool administrator = true;
  uint16_t connections = 0;
  ASSERT_TRUE(saved.GetUser("ann", password, description, administrator, connections));
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(description, "Clerk");
}

// The dead-session settings and the share of one address among the connections waiting to log
// in that an operator gives on the command line are in force at once (the administration reads
// the first back) and stored into the configuration file for later starts.
TEST_F(StoresrvTest, TheConfigurationOptionsAreStoredIntoTheConfiguration) {
  std::vector<std::string> arguments = LocalArguments();
  for (const char* word : {"--dead-session-expiry", "300", "--dead-session-interval", "10",
                           "--max-waiting-per-address", "3"}) {
    arguments.emplace_back(word);
  }
  TStoresrv server(arguments, dir_.file("stderr.txt"));
  ASSERT_TRUE(server.Started());
  std::istringstream ready(server.ReadLine());
  std::string word;
  int32_t adminPort = 0;
  // Skips "storesrv ready main", the main address, the main port and "admin"; the next two reads
  // take the admin address into word and then its port.
  for (int i = 0; i < 6; ++i) ready >> word;
  ready >> word >> adminPort;
  ASSERT_GT(adminPort, 0);
  {
    TRawClient admin(adminPort);
    ASSERT_EQ(admin.Connect(40900, true), 0);
    ASSERT_EQ(admin.Login(), 0);
    TReply config = admin.Call(REQUEST_GETCONFIG);
    ASSERT_EQ(config.Status, 0);
    // Values come out of the reply in order, so the three ahead of the interval must be read with
    // their exact widths and dropped. The interval precedes the expiry here, the reverse of the
    // command line above.
    config.Params.ReadValue<uint8_t>();
    config.Params.ReadValue<uint16_t>();
    config.Params.ReadValue<uint16_t>();
    EXPECT_EQ(config.Params.ReadValue<uint16_t>(), 10) << "the interval";
    EXPECT_EQ(config.Params.ReadValue<uint16_t>(), 300) << "the expiry";
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
  TConfiguration saved(*DataEngine(), {});
  saved.SetFileName(dir_.file("server.scf"));
  saved.LoadConfiguration();
  EXPECT_EQ(saved.DeadSessionExpiry(), 300);
  EXPECT_EQ(saved.DeadSessionInterval(), 10);
  // This setting is checked only through the stored file; the reply above is read no further than
  // the expiry.
  EXPECT_EQ(saved.MaxWaitingPerAddress(), 3);
}

// A server killed with its sessions open leaves their private folders in the temporary
// directory: the next server started there removes them, and never those of a server that still
// runs, whose session goes on.
TEST_F(StoresrvTest, AStartingServerRemovesTheSessionFoldersOfKilledServers) {
  namespace fs = std::filesystem;
  const std::string temp = dir_.file("temp");
  fs::create_directory(temp);
  // The servers take their temporary directory from their configuration files, so both files are
  // prepared before either server starts, and both name the same directory.
  for (const char* name : {"killed.scf", "running.scf"}) {
    TConfiguration configuration(*DataEngine(), {});
    configuration.SetFileName(dir_.file(name));
    configuration.LoadConfiguration();
    TConfigSettings settings = configuration.GetConfig();
    settings.TempDirectory = temp;
    configuration.SetConfig(settings);
  }
  const auto start = [&](const std::string& Name) {
    std::vector<std::string> arguments = LocalArguments();
    // Replaces the value of --config, so the name "killed" selects killed.scf. Starting the same
    // name again reuses that configuration and truncates its stderr file.
    arguments[1] = dir_.file(Name);
    return std::make_unique<TStoresrv>(arguments, dir_.file(Name + ".txt"));
  };
  // The main port its ready line announces; 0 when none came.
  const auto mainPort = [](TStoresrv& Server) {
    std::istringstream ready(Server.ReadLine());
    std::string word;
    for (int i = 0; i < 4; ++i) ready >> word;
    int32_t port = 0;
    ready >> port;
    return port;
  };
  // Takes a snapshot of the session folders by name prefix; other entries in the directory are
  // ignored.
  const auto folders = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("storesrv-session-")) names.insert(name);
    }
    return names;
  };
  auto killed = start("killed");
  auto running = start("running");
  // Both ready lines are awaited before any client logs in, so both servers have finished starting
  // before the first session folder appears.
  const int32_t killedPort = mainPort(*killed);
  const int32_t runningPort = mainPort(*running);
  ASSERT_GT(killedPort, 0);
  ASSERT_GT(runningPort, 0);
  TRawClient lost(killedPort);
  ASSERT_EQ(lost.Connect(), 0);
  ASSERT_EQ(lost.Login(), 0);
  // The folder names do not tell the test which server owns them, so the logins are done one at a
  // time: the single folder present now belongs to the server about to be killed.
  const std::set<std::string> killedFolders = folders();
  ASSERT_EQ(killedFolders.size(), 1u);
  TRawClient kept(runningPort);
  ASSERT_EQ(kept.Connect(), 0);
  ASSERT_EQ(kept.Login(), 0);
  std::set<std::string> runningFolders = folders();
  // Taking away the folder already known leaves the one made by the second login, which belongs to
  // the running server.
  for (const std::string& name : killedFolders) runningFolders.erase(name);
  ASSERT_EQ(runningFolders.size(), 1u);

  // SIGKILL gives the process no chance to clean up, unlike the SIGTERM used in the other tests.
  killed->Signal(SIGKILL);
  EXPECT_EQ(killed->WaitExit(), -1) << "ended by the signal";
  ASSERT_EQ(folders().size(), 2u) << "the killed server's session left its folder";
  auto restarted = start("killed");
  // The ready line is the sign that startup is done, so the directory is compared only after it.
  ASSERT_GT(mainPort(*restarted), 0);
  // Comparing whole sets checks both sides at once: the killed server's folder is gone and the
  // running server's folder is still there.
  EXPECT_EQ(folders(), runningFolders);
  EXPECT_EQ(kept.Status(REQUEST_GETSERVERNAME), 0) << "the running server's session goes on";
}

TEST_F(StoresrvTest, APortTakenOrABadCommandLineEndsTheProgram) {
  // A listener of this process holds the port.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  // Zero initialisation leaves the port at 0, so bind picks a free one and getsockname below
  // reports which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int32_t port = ntohs(address.sin_port);
  // What the program says first on stderr (any line for a start that fails), and whether the
  // usage follows: a bad value is named with its option, without the whole usage.
  struct TCase {
    const char* Label;
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string FirstLine;
    bool Usage;
  };
  // Begins with the quote that closes the value: "12x" followed by this text completes the message
  // for --main-port.
  const std::string range = "\", not a whole number from 0 to 65535";
  // A start that fails on a taken port exits with 1, a rejected command line with 2. Several
  // values sit just outside their range, such as 65536 and 257. The 70000 case gives a valid
  // --main-port first, so the message must name the second option.
  const TCase cases[] = {
      {"main port taken", LocalArguments(port), 1, "", false},
      {"unknown option", {"--verbose"}, 2, "storesrv: unknown option --verbose", true},
      {"option without its value",
       {"--config"},
       2,
       "storesrv: the option --config needs a value",
       true},
      {"port that is no number",
       {"--main-port", "12x"},
       2,
       "storesrv: the option --main-port has the value \"12x" + range,
       false},
      {"port out of range",
       {"--main-port", "1", "--admin-port", "70000"},
       2,
       "storesrv: the option --admin-port has the value \"70000" + range,
       false},
      {"dead-session expiry below 0",
       {"--dead-session-expiry", "-1"},
       2,
       "storesrv: the option --dead-session-expiry has the value \"-1" + range,
       false},
      {"dead-session interval out of range",
       {"--dead-session-interval", "65536"},
       2,
       "storesrv: the option --dead-session-interval has the value \"65536" + range,
       false},
      {"a share of waiting connections of none",
       {"--max-waiting-per-address", "0"},
       2,
       "storesrv: the option --max-waiting-per-address has the value \"0\", not a whole number "
       "from 1 to 256",
       false},
      {"a share of waiting connections past their bound",
       {"--max-waiting-per-address", "257"},
       2,
       "storesrv: the option --max-waiting-per-address has the value \"257\", not a whole number "
       "from 1 to 256",
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each run reuses the same stderr file, which is truncated when the child opens it, so the
    // text read below comes from this case alone.
    TStoresrv server(c.Arguments, dir_.file("stderr.txt"));
    ASSERT_TRUE(server.Started());
    // A program that exits closes its output, so this returns as soon as that happens and does not
    // use up the deadline.
    EXPECT_EQ(server.ReadLine(), "") << "no ready line";
    EXPECT_EQ(server.WaitExit(), c.ExitCode);
    const std::string text = FileText(dir_.file("stderr.txt"));
    EXPECT_FALSE(text.empty());
    // An empty FirstLine means that any message will do; the check above still demands some text.
    if (!c.FirstLine.empty()) {
      EXPECT_EQ(text.substr(0, text.find('\n')), c.FirstLine);
    }
    // Checks both directions: the usage must appear where expected and must be absent elsewhere.
    EXPECT_EQ(text.find("usage:") != std::string::npos, c.Usage);
  }
  // The listener has to stay open until the loop is done, or the first case would find its port
  // free.
  close(taken);
}

}  // namespace
}  // namespace tablestore::server_testing
