// Test support of the database server: a host that records what the server tells it, a small raw
// client that speaks frames to a server on 127.0.0.1, and a fixture that runs an in-process server
// engine with short time-outs. Every wait here is bounded; nothing sleeps to wait for something.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_log.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {

// The longest any test waits for the server.
constexpr int kWaitMs = 5000;
// Seconds in a day, to move a TDateTime clock on by seconds.
constexpr double kSecondsPerDay = 86400;

// The host application as the server sees it: every log record, every session event, and the
// scheduled events it is asked to run.
class THostRecorder {
 public:
  void Install(TDataEngine& Engine, bool WithLogQueries) {
    Engine.SetServerLogEventHandler(
        [this](const TServerLogRecord& Record) { Add([&] { records_.push_back(Record); }); });
    if (WithLogQueries) {
      Engine.SetServerLogCountHandler([this](int32_t& Count) {
        std::lock_guard<std::mutex> guard(lock_);
        Count = static_cast<int32_t>(records_.size());
      });
      Engine.SetServerLogRecordHandler([this](int32_t Number, TServerLogRecord& Record) {
        std::lock_guard<std::mutex> guard(lock_);
        if (Number >= 0 && Number < static_cast<int32_t>(records_.size())) {
          Record = records_[static_cast<size_t>(Number)];
        }
      });
    }
    Engine.SetServerConnectHandler(
        [this](bool, const std::string& Address, TObject*&) { Event("connect " + Address); });
    Engine.SetServerReconnectHandler(
        [this](bool, const std::string& Address, TObject*) { Event("reconnect " + Address); });
    Engine.SetServerLoginHandler(
        [this](const std::string& User, TObject*) { Event("login " + User); });
    Engine.SetServerLogoutHandler([this](TObject*&) { Event("logout"); });
    Engine.SetServerDisconnectHandler(
        [this](TObject*, const std::string& Address) { Event("disconnect " + Address); });
    Engine.SetServerStartHandler([this] { Event("start"); });
    Engine.SetServerStopHandler([this] { Event("stop"); });
    Engine.SetServerScheduledEventHandler([this](const std::string& Name, bool& Completed) {
      std::function<void(const std::string&, bool&)> run;
      {
        std::lock_guard<std::mutex> guard(lock_);
        run = onScheduledEvent_;
      }
      Event("event " + Name);
      if (run) run(Name, Completed);
    });
  }

  static void Uninstall(TDataEngine& Engine) {
    Engine.SetServerLogEventHandler({});
    Engine.SetServerLogCountHandler({});
    Engine.SetServerLogRecordHandler({});
    Engine.SetServerConnectHandler({});
    Engine.SetServerReconnectHandler({});
    Engine.SetServerLoginHandler({});
    Engine.SetServerLogoutHandler({});
    Engine.SetServerDisconnectHandler({});
    Engine.SetServerStartHandler({});
    Engine.SetServerStopHandler({});
    Engine.SetServerScheduledEventHandler({});
  }

  std::vector<TLogEntry> Log() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TLogEntry> entries;
    for (const auto& record : records_) entries.push_back(DecodeLogRecord(record));
    return entries;
  }
  std::vector<TServerLogRecord> Records() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }
  size_t CountLog(const std::string& Message) {
    size_t count = 0;
    for (const TLogEntry& entry : Log()) count += entry.Message == Message ? 1 : 0;
    return count;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  size_t CountEvents(const std::string& Event) {
    size_t count = 0;
    for (const std::string& e : Events()) count += e == Event ? 1 : 0;
    return count;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
    events_.clear();
  }
  void SetOnScheduledEvent(std::function<void(const std::string&, bool&)> Run) {
    std::lock_guard<std::mutex> guard(lock_);
    onScheduledEvent_ = std::move(Run);
  }

  // True as soon as Condition holds, re-checked whenever the host hears something and at least
  // every 10 milliseconds; false after Milliseconds. The condition runs without the recorder's
  // lock, so it may ask the server anything.
  bool WaitFor(const std::function<bool()>& Condition, int Milliseconds = kWaitMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    for (;;) {
      uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> guard(lock_);
        seen = changes_;
      }
      if (Condition()) return true;
      std::unique_lock<std::mutex> guard(lock_);
      if (std::chrono::steady_clock::now() >= deadline) return false;
      signal_.wait_for(guard, std::chrono::milliseconds(10), [&] { return changes_ != seen; });
    }
  }

 private:
  template <typename TChange>
  void Add(TChange&& Change) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      Change();
      ++changes_;
    }
    signal_.notify_all();
  }
  void Event(const std::string& Text) {
    Add([&] { events_.push_back(Text); });
  }

  std::mutex lock_;
  std::condition_variable signal_;
  uint64_t changes_ = 0;
  std::vector<TServerLogRecord> records_;
  std::vector<std::string> events_;
  std::function<void(const std::string&, bool&)> onScheduledEvent_;
};

// A socket listening on 127.0.0.1 at a free port (one pending connection), for fake servers and
// relays that stand between a client and the test server; Port receives the port.
inline int ListenOnLoopback(int32_t& Port) {
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listening, 1);
  socklen_t length = sizeof(address);
  getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
  Port = ntohs(address.sin_port);
  return listening;
}

// The cipher every test server and client uses.
inline const std::string kTestEncryptionPassword = "quortemanix";

inline std::vector<uint8_t> TestCipher() {
  TMD5Digest key;
  MD5OfString(kTestEncryptionPassword, key);
  return DataEngine()->CryptoInit(key.data(), 16);
}

// The status a call gets when no reply arrives.
constexpr uint16_t kNoReply = 0xFFFF;

// A reply as the raw client received it: its status and its decoded parameters.
struct TReply {
  bool Received = false;
  // kNoReply until a reply arrives, so that a missing reply never reads as a success.
  uint16_t Status = kNoReply;
  // The frame as it arrived.
  std::vector<uint8_t> Bytes;
  TFrameReader Params;

  // The plain payload: deciphered and decompressed.
  std::vector<uint8_t> Payload() const {
    const uint8_t* start = Params.Data() + kFrameHeaderSize;
    return std::vector<uint8_t>(start, start + Params.Header().PayloadLength);
  }
};

// The message of an error reply: the sixth of its texts.
inline std::string ErrorMessage(TReply& Reply) {
  for (int i = 0; i < 5; ++i) Reply.Params.ReadString();
  return Reply.Params.ReadString();
}

// The parameters of a PREPARESTMT of Text for the Statement handle (a live result asked when
// Live), with the start of the text at line 1, column 1 as a client of this version sends it.
inline std::function<void(TFrameWriter&)> PrepareStatement(int32_t Statement, std::string Text,
                                                           bool Live = false) {
  return [Statement, Text = std::move(Text), Live](TFrameWriter& W) {
    W.WriteValue<int32_t>(Statement);
    W.WriteValue<int32_t>(int32_t(Text.size()));
    W.WriteParam(Text.data(), int32_t(Text.size()));
    W.WriteValue<uint8_t>(Live ? 1 : 0);
    W.WriteValue<int32_t>(-1);
    W.WriteValue<int32_t>(1);
    W.WriteValue<int32_t>(1);
  };
}

// A client that speaks raw frames to the server over one TCP connection.
class TRawClient {
 public:
  // Connects to 127.0.0.1 from SourceAddress (another loopback address such as "127.0.0.2"
  // stands for another client machine) or, when it is empty, from the system's choice.
  explicit TRawClient(int32_t Port, const std::string& SourceAddress = "") {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool bound = true;
    if (socket_ >= 0 && !SourceAddress.empty()) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      bound = inet_pton(AF_INET, SourceAddress.c_str(), &source.sin_addr) == 1 &&
              bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = socket_ >= 0 && bound &&
                 connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    cipher_ = TestCipher();
  }
  ~TRawClient() {
    if (socket_ >= 0) close(socket_);
  }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  bool Connected() const { return connected_; }
  int32_t Handle() const { return handle_; }
  // Frames are enciphered (after the first reply) once CONNECTPARAMS asked for it.
  bool Encrypted() const { return encrypted_; }
  // For a CONNECTPARAMS sent by hand: frames after the first reply are enciphered.
  void SetEncrypted(bool Value) { encrypted_ = Value; }
  std::vector<uint8_t>& Cipher() { return cipher_; }
  void Close() {
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  }
  // Sends nothing more; replies can still arrive.
  void CloseSending() {
    if (socket_ >= 0) shutdown(socket_, SHUT_WR);
  }
  // The bytes sent that the server's side of the connection has not taken in yet, the end of a
  // closed sending side counting as one; -1 when it cannot be told.
  int Unsent() const {
    int count = 0;
    return socket_ >= 0 && ioctl(socket_, SIOCOUTQ, &count) == 0 ? count : -1;
  }

  bool SendRaw(const uint8_t* Data, size_t Count) {
    size_t sent = 0;
    while (sent < Count) {
      const ssize_t n = send(socket_, Data + sent, Count - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool SendRaw(const std::vector<uint8_t>& Bytes) { return SendRaw(Bytes.data(), Bytes.size()); }

  // The frame of a request as this client would send it now.
  std::vector<uint8_t> Frame(uint16_t Code, const std::function<void(TFrameWriter&)>& Params = {},
                             uint8_t Compression = 0) {
    TFrameWriter writer;
    writer.Begin();
    if (Params) Params(writer);
    writer.Encode(*DataEngine(), Code, Compression, FrameCipher());
    return std::vector<uint8_t>(writer.Frame(), writer.Frame() + writer.Total());
  }
  bool Send(uint16_t Code, const std::function<void(TFrameWriter&)>& Params = {},
            uint8_t Compression = 0) {
    return SendRaw(Frame(Code, Params, Compression));
  }

  // How long the client waits for each part of a reply (kWaitMs unless a test expects a reply
  // that takes the server longer to make).
  void SetReplyWaitMs(int Milliseconds) { replyWaitMs_ = Milliseconds; }

  // The next reply; none when the connection closed or nothing came within the bound.
  TReply Receive() {
    TReply reply;
    uint8_t start[20];
    if (!ReceiveExact(start, 20)) return reply;
    const int32_t total = ReadLE<int32_t>(start + 16);
    if (total < kFrameHeaderSize || total > kMaxFrameSize) return reply;
    reply.Bytes.assign(start, start + 20);
    reply.Bytes.resize(static_cast<size_t>(total));
    if (!ReceiveExact(reply.Bytes.data() + 20, static_cast<size_t>(total - 20))) return reply;
    reply.Params.Reset();
    int32_t room = 0;
    size_t at = 0;
    while (at < reply.Bytes.size()) {
      uint8_t* space = reply.Params.ReceiveSpace(int32_t(reply.Bytes.size() - at), room);
      std::memcpy(space, reply.Bytes.data() + at, static_cast<size_t>(room));
      reply.Params.Received(room);
      at += static_cast<size_t>(room);
    }
    reply.Params.Decode(*DataEngine(), FrameCipher(), kMaxFrameSize);
    reply.Status = reply.Params.Header().Code;
    reply.Received = true;
    firstReply_ = true;
    return reply;
  }

  TReply Call(uint16_t Code, const std::function<void(TFrameWriter&)>& Params = {},
              uint8_t Compression = 0) {
    if (!Send(Code, Params, Compression)) return TReply();
    return Receive();
  }
  uint16_t Status(uint16_t Code, const std::function<void(TFrameWriter&)>& Params = {}) {
    TReply reply = Call(Code, Params);
    return reply.Received ? reply.Status : kNoReply;
  }

  // True when the server closes the connection within the bound (any frame before is skipped).
  bool WaitClosed() {
    uint8_t byte = 0;
    for (;;) {
      if (!WaitReadable()) return false;
      const ssize_t n = recv(socket_, &byte, 1, 0);
      if (n <= 0) return true;
    }
  }
  // Reads what arrives within Milliseconds and drops it: false once the server has closed the
  // connection.
  bool StillOpen(int Milliseconds) {
    pollfd wait{socket_, POLLIN, 0};
    if (poll(&wait, 1, Milliseconds) <= 0) return true;
    uint8_t scratch[4096];
    const ssize_t n = recv(socket_, scratch, sizeof(scratch), MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }
  // True when nothing arrives within Milliseconds.
  bool Silent(int Milliseconds) {
    pollfd wait{socket_, POLLIN, 0};
    return poll(&wait, 1, Milliseconds) == 0;
  }

  // ---- Connection requests ------------------------------------------------------------------

  uint16_t Connect(int64_t Version = 40900, bool Encrypted = false,
                   const std::string& Identity = "testhost4711", int32_t ThreadId = 7) {
    TReply reply = Call(REQUEST_CONNECTPARAMS, [&](TFrameWriter& W) {
      W.WriteValue<int64_t>(Version);
      W.WriteValue<uint8_t>(Encrypted ? 1 : 0);
      W.WriteString(Identity);
      W.WriteValue<int32_t>(ThreadId);
    });
    if (!reply.Received) return kNoReply;
    if (reply.Status == 0) {
      handle_ = reply.Params.ReadValue<int32_t>();
      serverVersion_ = reply.Params.ReadValue<int64_t>();
      encrypted_ = Encrypted;
    }
    return reply.Status;
  }
  uint16_t Reconnect(int32_t Handle, bool Encrypted = false,
                     const std::string& Identity = "testhost4711", int32_t ThreadId = 7) {
    TReply reply = Call(REQUEST_RECONNECT, [&](TFrameWriter& W) {
      W.WriteValue<int64_t>(40900);
      W.WriteValue<int32_t>(Handle);
      W.WriteValue<uint8_t>(Encrypted ? 1 : 0);
      W.WriteString(Identity);
      W.WriteValue<int32_t>(ThreadId);
    });
    if (!reply.Received) return kNoReply;
    if (reply.Status == 0) {
      handle_ = Handle;
      encrypted_ = Encrypted;
    }
    return reply.Status;
  }
  // The login block: the two texts with their length bytes, zero-padded to whole blocks and
  // enciphered with the server's key.
  std::vector<uint8_t> LoginBlock(const std::string& User, const std::string& Password) {
    std::vector<uint8_t> block;
    block.push_back(static_cast<uint8_t>(User.size()));
    block.insert(block.end(), User.begin(), User.end());
    block.push_back(static_cast<uint8_t>(Password.size()));
    block.insert(block.end(), Password.begin(), Password.end());
    block.resize((block.size() + 7) / 8 * 8, 0);
    std::vector<uint8_t> cipher = TestCipher();
    DataEngine()->EncryptBuffer(cipher, block.data(), int32_t(block.size()));
    return block;
  }
  uint16_t Login(const std::string& User = "Admin", const std::string& Password = "Vornith") {
    const std::vector<uint8_t> block = LoginBlock(User, Password);
    return Status(REQUEST_LOGIN, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(int32_t(block.size()));
      W.WriteParam(block.data(), int32_t(block.size()));
    });
  }

 private:
  std::vector<uint8_t>* FrameCipher() { return encrypted_ && firstReply_ ? &cipher_ : nullptr; }

  bool WaitReadable() {
    pollfd wait{socket_, POLLIN, 0};
    return poll(&wait, 1, replyWaitMs_) > 0;
  }
  bool ReceiveExact(uint8_t* Into, size_t Count) {
    size_t got = 0;
    while (got < Count) {
      if (!WaitReadable()) return false;
      const ssize_t n = recv(socket_, Into + got, Count - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  int socket_ = -1;
  bool connected_ = false;
  bool encrypted_ = false;
  bool firstReply_ = false;
  int32_t handle_ = 0;
  int64_t serverVersion_ = 0;
  int replyWaitMs_ = kWaitMs;
  std::vector<uint8_t> cipher_;
};

// How a test server is set up.
struct TServerOptions {
  bool EncryptedOnly = false;
  // Empty: every address.
  std::string MainAddress = "127.0.0.1";
  // Settings written to the configuration file before the server loads it (the defaults, the
  // sweep's timer off, otherwise as given).
  std::function<void(TConfiguration&)> Prepare;
  // Whether the host answers the log queries.
  bool HostLog = true;
  // Handlers of main-port requests, installed before the main listener starts.
  std::map<uint16_t, TRequestHandler> Handlers;
  // Runs on the started server before its main listener starts, after Handlers (a test may
  // wrap a handler installed by the server there).
  std::function<void(TDataServer&)> Adjust;
  TServerTimings Timings{.SecondMs = 20, .ReconnectRetryMs = 200, .EventCheckMs = 60000};
};

// A server engine with an in-process server on 127.0.0.1 (free ports), its configuration file in
// a fresh directory, and a recording host.
class TServerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void TearDown() override {
    StopServer();
    clock_.reset();
  }

  // Sets the clock that every "now" reads, for the rest of the test: the server's threads may read
  // it until the server stops.
  void SetNow(TDateTime Moment) {
    now_ = Moment;
    if (!clock_) clock_ = std::make_unique<TScopedClock>([this] { return now_.load(); });
  }
  void AdvanceSeconds(double Seconds) { now_ = now_.load() + Seconds / 86400; }

  void StartServer(const TServerOptions& Options = {}) {
    if (DataEngine() == nullptr) {
      CreateDataEngine();
      createdEngine_ = true;
    }
    TDataEngine& engine = *DataEngine();
    engine.SetEngineType(etServer);
    RegisterDataSessionFactory();
    RegisterDataServerFactory(Options.Timings);
    Host.Install(engine, Options.HostLog);
    configFile_ = dir_.file("storesrv.scf");
    {
      TConfiguration configuration(engine, {});
      configuration.SetFileName(configFile_);
      configuration.LoadConfiguration();
      TConfigSettings settings = configuration.GetConfig();
      settings.DeadSessionInterval = 0;
      settings.TempDirectory = dir_.dir();
      configuration.SetConfig(settings);
      if (Options.Prepare) Options.Prepare(configuration);
    }
    TServerSettings settings;
    settings.ServerName = "Test server";
    settings.ServerDescription = "The server of the tests";
    settings.ServerMainAddress = Options.MainAddress;
    settings.ServerMainPort = 0;
    settings.ServerMainThreadCacheSize = 2;
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerAdminPort = 0;
    settings.ServerAdminThreadCacheSize = 1;
    settings.ServerEncryptedOnly = Options.EncryptedOnly;
    settings.ServerEncryptionPassword = kTestEncryptionPassword;
    settings.ServerConfigFileName = configFile_;
    engine.Start(settings);
    for (const auto& [code, handler] : Options.Handlers) Server().SetRequestHandler(code, handler);
    if (Options.Adjust) Options.Adjust(Server());
    engine.StartAdminServer();
    engine.StartMainServer();
    running_ = true;
  }

  void StopServer() {
    if (!running_) return;
    running_ = false;
    TDataEngine& engine = *DataEngine();
    engine.Stop();
    THostRecorder::Uninstall(engine);
    engine.SetEngineType(etLocal);
    SetDataServerFactory({});
    if (createdEngine_) {
      FreeDataEngine();
      createdEngine_ = false;
    }
  }

  void RestartServer(const TServerOptions& Options) {
    StopServer();
    Host.Clear();
    StartServer(Options);
  }

  TDataServer& Server() { return *static_cast<TDataServer*>(DataEngine()->Server()); }
  TConfiguration& Configuration() { return Server().Configuration(); }
  int32_t MainPort() { return Server().MainListenerPort(); }
  int32_t AdminPort() { return Server().AdminListenerPort(); }
  const std::string& ConfigFile() const { return configFile_; }
  const ::testing_support::TempDir& Dir() const { return dir_; }

  // A client connected (and logged in) on the main port.
  std::unique_ptr<TRawClient> LoggedInClient(const std::string& User = "Admin",
                                             const std::string& Password = "Vornith",
                                             const std::string& Identity = "testhost4711") {
    auto client = std::make_unique<TRawClient>(MainPort());
    EXPECT_EQ(client->Connect(40900, false, Identity), 0);
    EXPECT_EQ(client->Login(User, Password), 0);
    return client;
  }
  // An administrator logged in on the administration port (always enciphered).
  std::unique_ptr<TRawClient> AdminClient() {
    auto client = std::make_unique<TRawClient>(AdminPort());
    EXPECT_EQ(client->Connect(40900, true), 0);
    EXPECT_EQ(client->Login(), 0);
    return client;
  }

  THostRecorder Host;

 private:
  ::testing_support::TempDir dir_;
  std::atomic<double> now_{0};
  std::unique_ptr<TScopedClock> clock_;
  std::string configFile_;
  bool createdEngine_ = false;
  bool running_ = false;
};

}  // namespace tablestore::server_testing
