// What the engine object needs of the database server: the server object that a server engine
// creates when it starts, and the log record that the server hands to the engine's hooks.
//
// The server layer implements IDataServer and registers a factory at start-up
// (SetDataServerFactory); TDataEngine::Start calls it on a server engine and the engine owns
// the server object until TDataEngine::Stop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tablestore {

// The settings a server engine passes to its server object.
struct TServerSettings {
  std::string ServerName;
  std::string ServerDescription;
  std::string ServerMainAddress;
  int32_t ServerMainPort = 0;
  int32_t ServerMainThreadCacheSize = 0;
  std::string ServerAdminAddress;
  int32_t ServerAdminPort = 0;
  int32_t ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword;
  std::string ServerConfigFileName;
  std::string ServerConfigPassword;
};

// One logged event of the server. Its fields are the server's; the engine only passes the record
// between the server and its hooks.
constexpr size_t kServerLogRecordSize = 416;
using TServerLogRecord = std::array<uint8_t, kServerLogRecordSize>;

class IDataServer {
 public:
  // Stops both listeners and saves the configuration.
  virtual ~IDataServer() = default;

  virtual void StartAdminServer() = 0;
  virtual void StartMainServer() = 0;
};

using TDataServerFactory = std::function<std::unique_ptr<IDataServer>(const TServerSettings&)>;

// Registers the factory (an empty one removes it) and returns the one registered before.
// Thread-safe.
TDataServerFactory SetDataServerFactory(TDataServerFactory Factory);

}  // namespace tablestore
