// The settings the engine component starts a database server with until they are changed: its
// name and description, the two ports and their thread caches, the passwords and the
// configuration file in the current directory. The storesrv program starts from them too.
#pragma once

#include "tablestore/storage/server_interface.h"

namespace tablestore {

inline TServerSettings DefaultServerSettings() {
  TServerSettings settings;
  settings.ServerName = "STORESRV";
  settings.ServerDescription = "Table Store Database Server";
  settings.ServerMainPort = 12005;
  settings.ServerMainThreadCacheSize = 10;
  settings.ServerAdminPort = 12006;
  settings.ServerAdminThreadCacheSize = 1;
  settings.ServerEncryptionPassword = "quortemanix";
  settings.ServerConfigFileName = "storesrv.scf";
  settings.ServerConfigPassword = "quortemanix";
  return settings;
}

}  // namespace tablestore
