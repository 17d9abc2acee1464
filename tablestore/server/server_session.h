// Server sessions: what outlives one connection of a client. TBaseSession holds who the client is
// and which connection thread serves it now; TServerSession (main port) adds the engine session
// through which every request of the client works and the host's object for it; TAdminSession
// (administration port) adds nothing.
//
// A session is attached to the connection thread that serves it, or detached. A detached session
// that is logged in is a dead session, which a RECONNECT may take over on a new connection.
//
// Ownership: the server object's session lists own the sessions; a TServerSession owns its engine
// session (freed through the engine object). Threads: a session's fields are changed only under
// the lock of the list that holds it, by its own connection thread while attached or by the
// server while detached; another thread asks an attached session to end through its pending
// action and shuts its connection down, and the session's own thread then ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/datetime.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/safe_object.h"

namespace tablestore {

// The most objects (databases, cursors, statements and their results, filters) one session may
// hold handed out at once. Each costs memory and most keep files open, a canned result several;
// without a bound one client could take all the process's file descriptors, and then no user
// could open a table.
constexpr size_t kMaxSessionObjects = 4096;

class TBaseThread;
class TDataServer;
class TDataSession;

// What another thread asked of an attached session; its own thread carries it out when its
// connection ends.
enum class TSessionAction : uint8_t { None = 0, Disconnect = 1, Remove = 2 };

class TBaseSession : public TSafeObject {
 public:
  TBaseSession(TDataServer& Server, int32_t Handle);
  ~TBaseSession() override;

  // Frees what the session holds before it is destroyed; a failure is the caller's to log.
  virtual void Close() {}

  // The host's events of the session; empty here.
  virtual void DoConnect() {}
  virtual void DoReconnect() {}
  virtual void DoLogin() {}
  virtual void DoLogout() {}
  virtual void DoDisconnect() {}

  // Takes the thread's client data, becomes its session and marks the activity.
  void Attach(TBaseThread& Thread);
  // Runs the logout hook (not logged in) or the disconnect hook (logged in), shuts the
  // connection down and leaves the thread without a session.
  void Detach();
  bool IsAttached() const { return thread_ != nullptr; }
  TBaseThread* Thread() const { return thread_; }

  TDataServer& Server() const { return server_; }
  // The handle on the wire: a positive number no other live session has.
  int32_t SessionHandle() const { return handle_; }
  TDateTime Created() const { return created_; }
  TDateTime LastActivity() const { return lastActivity_; }
  void SetLastActivity(TDateTime Value) { lastActivity_ = Value; }
  // Empty until a LOGIN succeeds.
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& Value) { userName_ = Value; }
  const std::string& ConnectAddress() const { return connectAddress_; }
  const std::string& LastConnectAddress() const { return lastConnectAddress_; }
  const std::string& ClientIdentity() const { return clientIdentity_; }
  int32_t ClientThreadId() const { return clientThreadId_; }
  bool IsEncrypted() const { return isEncrypted_; }

  // Raises the pending action (a removal outranks a disconnection).
  void RequestAction(TSessionAction Action);
  // The pending action, cleared.
  TSessionAction TakeAction() { return action_.exchange(TSessionAction::None); }

 private:
  TDataServer& server_;
  const int32_t handle_;
  TDateTime created_;
  TDateTime lastActivity_;
  TBaseThread* thread_ = nullptr;
  std::string userName_;
  std::string connectAddress_;
  std::string lastConnectAddress_;
  std::string clientIdentity_;
  int32_t clientThreadId_ = 0;
  bool isEncrypted_ = false;
  std::atomic<TSessionAction> action_{TSessionAction::None};
};

// A session of the main port.
class TServerSession : public TBaseSession {
 public:
  // Makes the session's own private folder inside the configuration's temporary directory (open
  // to the server's account only, so that no other session and no other local user reaches
  // what the client keeps there) and the engine session, whose private directory it is; what the
  // folder holds counts in the server's disk allowance until the session closes. The server's
  // process holds the folder locked while the session lives, so that a server started later
  // tells it from one a killed server left (RemoveAbandonedFolders). Raises the system's error
  // when the folder cannot be made.
  TServerSession(TDataServer& Server, int32_t Handle);
  ~TServerSession() override;

  // Frees the engine session (its databases, tables and cursors close), then removes the
  // private folder with everything in it and leaves the in-memory folders it used.
  void Close() override;

  // Removes from the temporary directory the private folders of sessions whose server no longer
  // runs (killed, or cut off by a power failure, before its sessions ended), with everything in
  // them; the folders of every running server's sessions stay.
  static void RemoveAbandonedFolders(const std::string& TempDirectory);

  // The private folder, with its trailing delimiter; empty once the session is closed.
  const std::string& PrivateFolder() const { return privateFolder_; }
  // The folder of the client's in-memory database under its present login
  // (TDataServer::MemoryFolder); the session is counted among its users until it closes.
  std::string MemoryFolder();

  // Each calls the host's event of the same purpose under the server's hook lock.
  void DoConnect() override;
  void DoReconnect() override;
  void DoLogin() override;
  void DoLogout() override;
  void DoDisconnect() override;

  TDataSession& DataSession() const { return *dataSession_; }
  TObject* UserData() const { return userData_; }

  // ---- Handles of the engine objects (databases, cursors, statements, BLOBs) handed out -------
  // A client names such an object by the handle it was given; a request may only reach an object
  // that was handed out to this session and still lives. A freed object's handle needs no
  // withdrawing: the registry no longer lists it. Used by the session's own connection thread
  // only.

  // Notes the object as handed out to this session's client; its handle on the wire.
  uint32_t AddHandle(TSafeObject& Object);
  // The live object that this session handed out under Handle; nil for a handle of another
  // session, of a freed object or one never handed out. The object itself is not read.
  TSafeObject* FindHandle(uint32_t Handle);
  // Every live object handed out to this session.
  std::vector<TSafeObject*> HandedOutObjects() const;
  // Whether one more object may be handed out: fewer than kMaxSessionObjects live ones are.
  bool HasHandleRoom();

  // ---- Cursors whose client reads ahead ------------------------------------------------------
  // After a read of several records the client walks the extra ones from its own cache, and the
  // next position it sends is applied once.
  void SetPositionMark(int32_t CursorHandle, bool Marked);
  // Whether the cursor was marked; the mark is cleared.
  bool TakePositionMark(int32_t CursorHandle);

 private:
  // Forgets the handles whose objects are gone.
  void DropStaleHandles();

  std::string privateFolder_;
  // Holds the private folder locked; kOsInvalidFileHandle when it is not.
  TOsFileHandle folderLock_ = kOsInvalidFileHandle;
  TDataSession* dataSession_ = nullptr;
  // The in-memory folders the session is counted among the users of (more than one after a
  // LOGIN of another user). Used by the session's own connection thread, and by Close.
  std::vector<std::string> memoryFolders_;
  TObject* userData_ = nullptr;
  std::unordered_map<uint32_t, TSafeObject*> handles_;
  std::unordered_set<int32_t> positionMarks_;
  // DropStaleHandles runs when the table outgrows this.
  size_t handleSweepAt_ = 64;
};

// A session of the administration port: the host hears nothing of it.
class TAdminSession : public TBaseSession {
 public:
  using TBaseSession::TBaseSession;
};

}  // namespace tablestore
