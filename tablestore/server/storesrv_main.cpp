// storesrv: the database server as a console program in the foreground.
//
//   storesrv [--config FILE] [--main-address A] [--main-port P] [--admin-address A]
//            [--admin-port P] [--name N] [--description D] [--encrypted-only]
//            [--dead-session-expiry SECONDS] [--dead-session-interval SECONDS]
//            [--max-waiting-per-address COUNT]
//
// The two dead-session options (0 to 65535), and the most connections of one client address
// that may wait to log in on a port (1 to 256), are stored into the configuration file, as the
// administration's MODIFYCONFIG stores its settings, and stay there for later starts.
//
// The passwords come from the environment (STORESRV_ENCRYPTION_PASSWORD for the frames,
// STORESRV_CONFIG_PASSWORD for the configuration file), never from the command line, and are
// removed from the environment once read. Once both listeners listen the program prints one line
// "storesrv ready main ADDR PORT admin ADDR PORT" on stdout; every log record goes to stderr as
// one line, the latest 1,000 kept for the administration's log queries. SIGINT or SIGTERM stops
// the server (listeners down, configuration saved) and the program exits with 0; a start that
// fails prints the engine's error and exits with 1; a bad command line prints what is wrong with
// it (a bad value with its option; the usage besides for an unknown option or a missing value)
// and exits with 2.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/server_defaults.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_listener.h"
#include "tablestore/server/server_log.h"
#include "tablestore/storage/data_engine.h"

namespace {

using namespace tablestore;

constexpr int kExitStopped = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kKeptLogRecords = 1000;

void PrintUsage() {
  std::fputs(
      "usage: storesrv [--config FILE] [--main-address A] [--main-port P]\n"
      "                [--admin-address A] [--admin-port P] [--name N] [--description D]\n"
      "                [--encrypted-only] [--dead-session-expiry SECONDS]\n"
      "                [--dead-session-interval SECONDS] [--max-waiting-per-address COUNT]\n"
      "environment: STORESRV_ENCRYPTION_PASSWORD, STORESRV_CONFIG_PASSWORD\n",
      stderr);
}

// A number from 0 to 65535 in decimal digits (a port, or seconds of a 16-bit setting).
bool ParseWord(std::string_view Text, int32_t& Word) {
  if (Text.empty() || Text.size() > 5) return false;
  int32_t value = 0;
  for (const char c : Text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  Word = value;
  return true;
}

// What the command line asks for besides the engine's server settings.
struct TCommandLine {
  TServerSettings Settings;
  // -1: the configuration's value stays.
  int32_t DeadSessionExpiry = -1;
  int32_t DeadSessionInterval = -1;
  int32_t MaxWaitingPerAddress = -1;
};

// What is wrong with the command line: empty when nothing is. An unknown option or one without its
// value asks for the usage besides (Usage); a bad value is named with its option.
std::string ParseCommandLine(int Argc, char** Argv, TCommandLine& Line, bool& Usage) {
  TServerSettings& Settings = Line.Settings;
  Usage = false;
  for (int i = 1; i < Argc; ++i) {
    const std::string option = Argv[i];
    if (option == "--encrypted-only") {
      Settings.ServerEncryptedOnly = true;
      continue;
    }
    const bool known =
        option == "--config" || option == "--main-address" || option == "--main-port" ||
        option == "--admin-address" || option == "--admin-port" ||
        option == "--dead-session-expiry" || option == "--dead-session-interval" ||
        option == "--max-waiting-per-address" || option == "--name" || option == "--description";
    Usage = true;
    if (!known) return "unknown option " + option;
    if (i + 1 >= Argc) return "the option " + option + " needs a value";
    Usage = false;
    const std::string value = Argv[++i];
    const auto word = [&](int32_t& Into, int32_t Least = 0, int32_t Most = 65535) {
      return ParseWord(value, Into) && Into >= Least && Into <= Most
                 ? std::string()
                 : "the option " + option + " has the value \"" + value +
                       "\", not a whole number from " + std::to_string(Least) + " to " +
                       std::to_string(Most);
    };
    std::string wrong;
    if (option == "--config") {
      if (value.empty()) wrong = "the option --config has an empty value, not a file name";
      Settings.ServerConfigFileName = value;
    } else if (option == "--main-address") {
      Settings.ServerMainAddress = value;
    } else if (option == "--main-port") {
      wrong = word(Settings.ServerMainPort);
    } else if (option == "--admin-address") {
      Settings.ServerAdminAddress = value;
    } else if (option == "--admin-port") {
      wrong = word(Settings.ServerAdminPort);
    } else if (option == "--dead-session-expiry") {
      wrong = word(Line.DeadSessionExpiry);
    } else if (option == "--dead-session-interval") {
      wrong = word(Line.DeadSessionInterval);
    } else if (option == "--max-waiting-per-address") {
      wrong = word(Line.MaxWaitingPerAddress, 1, TServerListener::kMaxWaitingConnections);
    } else if (option == "--name") {
      Settings.ServerName = value;
    } else {
      Settings.ServerDescription = value;
    }
    if (!wrong.empty()) return wrong;
  }
  return {};
}

// The variable's value (Default when it is not set), taken out of the environment.
std::string TakePassword(const char* Variable, const std::string& Default) {
  const char* value = std::getenv(Variable);
  std::string password = value != nullptr ? value : Default;
  unsetenv(Variable);
  return password;
}

const char* CategoryText(uint8_t Category) {
  switch (Category) {
    case kLogWarning:
      return "warning";
    case kLogError:
      return "error";
    default:
      return "info";
  }
}

// The server's log: each record printed on stderr as it comes, the latest kept for the queries.
class TConsoleLog {
 public:
  void Add(const TServerLogRecord& Record) {
    std::string request;
    const TLogEntry entry = DecodeLogRecord(Record, &request);
    std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", entry.DateTime) + " " +
                       CategoryText(entry.Category) + " " + entry.Message;
    if (!entry.ClientAddress.empty()) line += " [" + entry.ClientAddress + "]";
    if (!entry.UserName.empty()) line += " user " + entry.UserName;
    if (entry.RequestCode != 0 && !request.empty()) line += " request " + request;
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    records_.push_back(Record);
    if (records_.size() > kKeptLogRecords) records_.pop_front();
  }
  int32_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int32_t>(records_.size());
  }
  // The Number-th kept record, the oldest first; nothing for a number out of range.
  void Record(int32_t Number, TServerLogRecord& Record) {
    std::lock_guard<std::mutex> guard(lock_);
    if (Number >= 0 && Number < static_cast<int32_t>(records_.size())) {
      Record = records_[static_cast<size_t>(Number)];
    }
  }

 private:
  std::mutex lock_;
  std::deque<TServerLogRecord> records_;
};

std::string ListenAddress(const std::string& Address) {
  return Address.empty() ? "0.0.0.0" : Address;
}

// Stores the settings the command line gives into the server's configuration (which saves
// itself) and puts the sweep on the interval.
void ApplyConfigurationOptions(const TCommandLine& Line, TDataServer& Server) {
  if (Line.DeadSessionExpiry < 0 && Line.DeadSessionInterval < 0 && Line.MaxWaitingPerAddress < 0) {
    return;
  }
  TConfigSettings config = Server.Configuration().GetConfig();
  if (Line.DeadSessionExpiry >= 0) config.DeadSessionExpiry = uint16_t(Line.DeadSessionExpiry);
  if (Line.DeadSessionInterval >= 0) {
    config.DeadSessionInterval = uint16_t(Line.DeadSessionInterval);
  }
  if (Line.MaxWaitingPerAddress >= 0) {
    config.MaxWaitingPerAddress = uint16_t(Line.MaxWaitingPerAddress);
  }
  Server.Configuration().SetConfig(config);
  Server.ResetDeadSessionTimer();
}

int RunServer(const TCommandLine& Line, const sigset_t& StopSignals) {
  const TServerSettings& Settings = Line.Settings;
  TConsoleLog log;
  CreateDataEngine();
  TDataEngine& engine = *DataEngine();
  engine.SetEngineType(etServer);
  RegisterDataSessionFactory();
  RegisterDataServerFactory();
  engine.SetServerLogEventHandler([&log](const TServerLogRecord& Record) { log.Add(Record); });
  engine.SetServerLogCountHandler([&log](int32_t& Count) { Count = log.Count(); });
  engine.SetServerLogRecordHandler(
      [&log](int32_t Number, TServerLogRecord& Record) { log.Record(Number, Record); });
  int exitCode = kExitStopped;
  try {
    engine.Start(Settings);
    auto& server = *static_cast<TDataServer*>(engine.Server());
    ApplyConfigurationOptions(Line, server);
    engine.StartAdminServer();
    engine.StartMainServer();
    std::printf("storesrv ready main %s %d admin %s %d\n",
                ListenAddress(Settings.ServerMainAddress).c_str(), server.MainListenerPort(),
                ListenAddress(Settings.ServerAdminAddress).c_str(), server.AdminListenerPort());
    std::fflush(stdout);
    int signal = 0;
    while (sigwait(&StopSignals, &signal) != 0) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "storesrv: %s\n", e.what());
    exitCode = kExitStartFailed;
  }
  try {
    engine.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "storesrv: %s\n", e.what());
    if (exitCode == kExitStopped) exitCode = kExitStartFailed;
  }
  engine.SetServerLogEventHandler({});
  engine.SetServerLogCountHandler({});
  engine.SetServerLogRecordHandler({});
  FreeDataEngine();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // The stop signals wait for the main thread's sigwait: blocked before any thread starts, so
  // that every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The engine component's settings, unless the command line says otherwise.
  TCommandLine line;
  line.Settings = DefaultServerSettings();
  bool usage = false;
  const std::string wrong = ParseCommandLine(argc, argv, line, usage);
  if (!wrong.empty()) {
    std::fprintf(stderr, "storesrv: %s\n", wrong.c_str());
    if (usage) PrintUsage();
    return kExitUsage;
  }
  TServerSettings& settings = line.Settings;
  settings.ServerEncryptionPassword =
      TakePassword("STORESRV_ENCRYPTION_PASSWORD", settings.ServerEncryptionPassword);
  settings.ServerConfigPassword =
      TakePassword("STORESRV_CONFIG_PASSWORD", settings.ServerConfigPassword);
  return RunServer(line, stopSignals);
}
