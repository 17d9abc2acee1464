#include "tablestore/server/server_session.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/clock.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/connection_thread.h"
#include "tablestore/server/data_server.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

// The name of a session's private folder starts so, for the operator who looks into the
// temporary directory.
constexpr const char* kPrivateFolderPrefix = "storesrv-session-";

}  // namespace

// ---- TBaseSession -------------------------------------------------------------------------------

TBaseSession::TBaseSession(TDataServer& Server, int32_t Handle)
    : server_(Server), handle_(Handle), created_(Now()), lastActivity_(created_) {}

TBaseSession::~TBaseSession() = default;

void TBaseSession::Attach(TBaseThread& Thread) {
  Thread.SetSession(this);
  thread_ = &Thread;
  connectAddress_ = Thread.ClientAddress();
  lastConnectAddress_ = connectAddress_;
  clientIdentity_ = Thread.ClientIdentity();
  clientThreadId_ = Thread.ClientThreadId();
  isEncrypted_ = Thread.IsEncrypted();
  lastActivity_ = Now();
}

void TBaseSession::Detach() {
  if (userName_.empty()) {
    DoLogout();
    if (thread_ == nullptr) return;
  } else if (thread_ != nullptr) {
    DoDisconnect();
  }
  if (thread_ != nullptr) {
    thread_->CloseConnection();
    thread_->SetSession(nullptr);
  }
  lastActivity_ = Now();
  connectAddress_.clear();
  isEncrypted_ = false;
  thread_ = nullptr;
  action_ = TSessionAction::None;
}

void TBaseSession::RequestAction(TSessionAction Action) {
  TSessionAction current = action_.load();
  while (static_cast<uint8_t>(Action) > static_cast<uint8_t>(current) &&
         !action_.compare_exchange_weak(current, Action)) {
  }
}

// ---- TServerSession -----------------------------------------------------------------------------

TServerSession::TServerSession(TDataServer& Server, int32_t Handle) : TBaseSession(Server, Handle) {
  const std::string parent = ExpandDirectoryName(Server.Configuration().TempDirectory());
  privateFolder_ = OsCreatePrivateDirectory(parent, kPrivateFolderPrefix, &folderLock_);
  if (privateFolder_.empty()) {
    DataEngine()->RaiseError(static_cast<uint16_t>(OsErrorToEngineError()), {.Table = parent});
  }
  Server.DiskAllowance().Follow(this, privateFolder_);
  try {
    dataSession_ = static_cast<TDataSession*>(DataEngine()->CreateSession());
    dataSession_->SetPrivateDir(privateFolder_);
  } catch (...) {
    Close();
    throw;
  }
}

TServerSession::~TServerSession() {
  try {
    Close();
  } catch (...) {
    // The engine session is gone from the engine's list whatever its end raised.
  }
}

void TServerSession::Close() {
  Server().DiskAllowance().Forget(this);
  TDataSession* session = std::exchange(dataSession_, nullptr);
  // The folder goes however the end of the engine session went: its files are closed by then.
  // Its lock is let go once it is gone.
  struct TFolderRemover {
    std::string Folder;
    TOsFileHandle Lock;
    ~TFolderRemover() {
      if (!Folder.empty()) OsRemoveDirectoryTree(Folder);
      OsUnlockDirectory(Lock);
    }
  } remover{std::exchange(privateFolder_, std::string()),
            std::exchange(folderLock_, kOsInvalidFileHandle)};
  // So do the in-memory databases that no other session uses, once this one's tables are closed.
  struct TMemoryLeaver {
    TDataServer& Server;
    std::vector<std::string> Folders;
    ~TMemoryLeaver() {
      for (const std::string& folder : Folders) Server.LeaveMemoryFolder(folder);
    }
  } leaver{Server(), std::exchange(memoryFolders_, {})};
  if (session != nullptr && DataEngine() != nullptr) DataEngine()->FreeSession(session);
}

void TServerSession::RemoveAbandonedFolders(const std::string& TempDirectory) {
  OsRemoveAbandonedDirectories(TempDirectory, kPrivateFolderPrefix);
}

std::string TServerSession::MemoryFolder() {
  std::string folder = TDataServer::MemoryFolder(UserName(), ClientIdentity());
  if (std::find(memoryFolders_.begin(), memoryFolders_.end(), folder) == memoryFolders_.end()) {
    Server().UseMemoryFolder(folder);
    memoryFolders_.push_back(folder);
  }
  return folder;
}

void TServerSession::DoConnect() {
  userData_ = Server().CallConnectHook(IsEncrypted(), ConnectAddress());
}

void TServerSession::DoReconnect() {
  Server().CallReconnectHook(IsEncrypted(), ConnectAddress(), userData_);
}

void TServerSession::DoLogin() {
  Server().CallLoginHook(UserName(), userData_);
}

void TServerSession::DoLogout() {
  Server().CallLogoutHook(userData_);
}

void TServerSession::DoDisconnect() {
  Server().CallDisconnectHook(userData_, LastConnectAddress());
}

// ---- Handles ------------------------------------------------------------------------------------

uint32_t TServerSession::AddHandle(TSafeObject& Object) {
  if (handles_.size() >= handleSweepAt_) {
    DropStaleHandles();
    handleSweepAt_ = std::max<size_t>(64, handles_.size() * 2);
  }
  handles_[Object.Handle()] = &Object;
  return Object.Handle();
}

TSafeObject* TServerSession::FindHandle(uint32_t Handle) {
  const auto found = handles_.find(Handle);
  if (found == handles_.end()) return nullptr;
  // The registry still lists the object under its handle: it is the one handed out and alive
  // (handles are not given again while the object lives, and not soon after it is gone).
  if (TSafeObject::FromHandle(Handle) != found->second) {
    handles_.erase(found);
    return nullptr;
  }
  return found->second;
}

std::vector<TSafeObject*> TServerSession::HandedOutObjects() const {
  std::vector<TSafeObject*> objects;
  for (const auto& [handle, object] : handles_) {
    if (TSafeObject::FromHandle(handle) == object) objects.push_back(object);
  }
  return objects;
}

bool TServerSession::HasHandleRoom() {
  if (handles_.size() < kMaxSessionObjects) return true;
  // The table may still list objects the client has freed.
  DropStaleHandles();
  return handles_.size() < kMaxSessionObjects;
}

void TServerSession::DropStaleHandles() {
  std::erase_if(handles_, [](const auto& Entry) {
    return TSafeObject::FromHandle(Entry.first) != Entry.second;
  });
}

void TServerSession::SetPositionMark(int32_t CursorHandle, bool Marked) {
  if (Marked) {
    positionMarks_.insert(CursorHandle);
  } else {
    positionMarks_.erase(CursorHandle);
  }
}

bool TServerSession::TakePositionMark(int32_t CursorHandle) {
  return positionMarks_.erase(CursorHandle) > 0;
}

}  // namespace tablestore
