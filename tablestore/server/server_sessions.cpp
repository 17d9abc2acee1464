// The server's session lists: sessions made, taken over, detached and removed, their handles,
// and the dead-session sweep.
#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/admin_thread.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/date_time_utils.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

using TListGuard = std::lock_guard<std::recursive_mutex>;

// Compares addresses only and never reads Session, so a caller may ask about a session that has
// already been freed. The list's lock must be held.
template <typename TSession>
auto FindEntry(std::vector<std::unique_ptr<TSession>>& List, const TBaseSession* Session) {
  return std::find_if(List.begin(), List.end(),
                      [Session](const auto& S) { return S.get() == Session; });
}

// Points the engine session's hooks at the connection thread.
void BindHooks(TServerSession& Session, TServerThread& Thread) {
  // The lambdas capture nothing and get the thread back from the Owner pointer registered beside
  // them. The cast is right only while that owner is a TServerThread, so a takeover has to
  // register the new thread in place of the old one.
  TDataSession& data = Session.DataSession();
  data.SetPasswordHandler(&Thread, [](TObject* Owner, TDataSession&) {
    return static_cast<TServerThread*>(Owner)->SendPasswordCallback();
  });
  data.SetDatabasePathHandler(
      &Thread, [](TObject* Owner, const std::string& Name, std::string& Directory) {
        static_cast<TServerThread*>(Owner)->DatabasePathCallback(Name, Directory);
      });
  data.SetDatabaseRightsHandler(
      &Thread, [](TObject* Owner, const std::string& Name, int32_t& Rights) {
        static_cast<TServerThread*>(Owner)->DatabaseRightsCallback(Name, Rights);
      });
  data.SetRightCheckHandler(&Thread, [](TObject* Owner, TDataDirectory& Database, int32_t Right) {
    static_cast<TServerThread*>(Owner)->RightCheckCallback(Database, Right);
  });
  data.SetProcedureProgressHandler(
      &Thread, [](TObject* Owner, const std::string& Status, uint16_t Percent, uint8_t& Abort) {
        static_cast<TServerThread*>(Owner)->SendProcedureProgressCallback(Status, Percent, Abort);
      });
}

// The takeover of a listed session by a new connection; false (Busy set when its old connection
// is still open, which is then shut down) when the session may not be taken over yet.
template <typename TSession>
bool TakeOver(std::vector<std::unique_ptr<TSession>>& List, TBaseThread& Thread, int32_t Handle,
              bool& Busy, TSession*& Found) {
  // Cleared first, so that every refusal except the one for an open old connection leaves it
  // false.
  Busy = false;
  const auto entry = std::find_if(List.begin(), List.end(),
                                  [Handle](const auto& S) { return S->SessionHandle() == Handle; });
  if (entry == List.end()) return false;
  TSession* session = entry->get();
  // The handle alone is not enough: the client identity (compared without regard to case) and the
  // client's thread number must both be those noted when the session was last attached.
  if (AnsiCompareText(session->ClientIdentity(), Thread.ClientIdentity()) != 0 ||
      session->ClientThreadId() != Thread.ClientThreadId()) {
    return false;
  }
  if (session->Thread() != nullptr && session->Thread() != &Thread) {
    // Only shuts the old connection down. The session stays attached until its own thread detaches
    // it, and a later attempt can then succeed.
    session->Thread()->CloseConnection();
    Busy = true;
    return false;
  }
  Found = session;
  return true;
}

// What a client's in-memory file holds, counted in its user's share of the server's budget
// (TBudgetShares) for as long as the file lives. A growth past the share is refused as every
// growth of a share is (15002).
class TMemoryShareCharge : public TMemoryFileCharge {
 public:
  // The count is built from shares_, not from the parameter, which has been moved from by then.
  // This relies on shares_ being declared first.
  TMemoryShareCharge(std::shared_ptr<TBudgetShares> Shares, std::string Holder)
      : shares_(std::move(Shares)), count_(*shares_, std::move(Holder)) {}

  // A negative size counts as 0.
  bool TryCover(int64_t Bytes) override { return count_.CountTo(std::max<int64_t>(Bytes, 0)); }
  bool HasRoom(int64_t Bytes) const override {
    // Bytes is compared with what the holder has left, over all that is counted for it and not
    // this file alone: with a share of 100 and 70 held, 30 more fit and 31 do not.
    return Bytes <= shares_->Share() - shares_->HeldBy(count_.Holder());
  }
  [[noreturn]] void RaiseNoRoom() const override { RefuseBrokenRequest(); }

 private:
  // Kept alive for the count, which is declared after it and so ends first.
  const std::shared_ptr<TBudgetShares> shares_;
  // Used under the file's lock.
  TShareCount count_;
};

}  // namespace

// ---- Handles ------------------------------------------------------------------------------------

int32_t TDataServer::NewSessionHandle() {
  return sessionHandles_.Issue();
}

// LoggedIn tells whether the session had a user name when it ended. A handle whose session could
// not be built ends with false.
void TDataServer::FreeSessionHandle(int32_t Handle, bool LoggedIn) {
  sessionHandles_.End(Handle, LoggedIn);
}

// Decides in two steps: a handle in this port's list is judged by the client identity, any other
// by what the handle source knows of it. The caller holds the list's lock.
template <typename TSession>
bool TDataServer::GuessedHandle(std::vector<std::unique_ptr<TSession>>& List, int32_t Handle,
                                const std::string& ClientIdentity) {
  const auto entry = std::find_if(List.begin(), List.end(),
                                  [Handle](const auto& S) { return S->SessionHandle() == Handle; });
  // A client's own session refuses a RECONNECT from another of its threads (its keep-alive
  // thread may notice the lost connection first): that is no guess.
  if (entry != List.end()) {
    return AnsiCompareText((*entry)->ClientIdentity(), ClientIdentity) != 0;
  }
  switch (sessionHandles_.Kind(Handle)) {
    case TSessionHandles::TKind::Live:
      // Another port's session: no client of this port was given it.
    case TSessionHandles::TKind::NeverIssued:
      return true;
    case TSessionHandles::TKind::Ended:
    case TSessionHandles::TKind::OtherRun:
      break;
  }
  return false;
}

// Each port searches its own list under its own lock; GuessedHandle takes none itself.
bool TDataServer::GuessedSessionHandle(int32_t Handle, const std::string& ClientIdentity) {
  TListGuard guard(sessionLock_);
  return GuessedHandle(sessions_, Handle, ClientIdentity);
}

bool TDataServer::GuessedAdminSessionHandle(int32_t Handle, const std::string& ClientIdentity) {
  TListGuard guard(adminSessionLock_);
  return GuessedHandle(adminSessions_, Handle, ClientIdentity);
}

// Takes a session off its list, ends its handle and closes it. The caller holds the list's lock
// and passes the texts as copies, since the session's own are cleared or destroyed on the way.
template <typename TSession>
void TDataServer::FreeListed(std::vector<std::unique_ptr<TSession>>& List, TSession* Session,
                             const std::string& Text, uint32_t ThreadId,
                             const std::string& UserName, const std::string& Address) {
  const auto entry = FindEntry(List, Session);
  if (entry == List.end()) return;
  const int32_t handle = Session->SessionHandle();
  // Ownership leaves the list before the entry is erased, so Session stays valid to the end of
  // this method while no search of the list can find it.
  std::unique_ptr<TSession> owned = std::move(*entry);
  List.erase(entry);
  FreeSessionHandle(handle, !UserName.empty());
  try {
    // The session is already off the list and its handle ended, so a failure here is only logged;
    // the object is destroyed either way.
    owned->Close();
  } catch (const std::exception& e) {
    TLogEntry log;
    log.Category = kLogError;
    log.Kind = kLogConnectionClosed;
    log.Message = Text + " [" + e.what() + "]";
    log.SessionHandle = handle;
    log.ThreadId = ThreadId;
    log.UserName = UserName;
    log.ClientAddress = Address;
    LogServerEvent(log);
  }
}

// ---- Main sessions ------------------------------------------------------------------------------

TServerSession* TDataServer::AddSession(TServerThread& Thread) {
  TListGuard guard(sessionLock_);
  const int32_t handle = NewSessionHandle();
  std::unique_ptr<TServerSession> session;
  // Without a list entry nothing else would end the handle, so a failed construction has to do it
  // here.
  try {
    session = std::make_unique<TServerSession>(*this, handle);
  } catch (...) {
    FreeSessionHandle(handle, false);
    throw;
  }
  // Taken before the move, which leaves the local pointer empty.
  TServerSession* added = session.get();
  sessions_.push_back(std::move(session));
  BindHooks(*added, Thread);
  // Attach must come before DoConnect: it copies the address and the encryption flag from the
  // thread, and the connect hook is given both.
  added->Attach(Thread);
  added->DoConnect();
  return added;
}

bool TDataServer::ReconnectSession(TServerThread& Thread, int32_t Handle, bool& Busy) {
  TListGuard guard(sessionLock_);
  TServerSession* session = nullptr;
  if (!TakeOver(sessions_, Thread, Handle, Busy, session)) return false;
  // The engine session's hooks still name the former connection's thread; they must point at the
  // new one before a request runs.
  session->DataSession().RebindEventHandlers(&Thread);
  session->Attach(Thread);
  session->DoReconnect();
  return true;
}

// Finds attached and dead sessions of the main port, and nullptr for any other handle. An
// administration session's handle is not found here, as it is in the other list.
TServerSession* TDataServer::FindSession(int32_t Handle) {
  TListGuard guard(sessionLock_);
  const auto entry = std::find_if(sessions_.begin(), sessions_.end(),
                                  [Handle](const auto& S) { return S->SessionHandle() == Handle; });
  return entry == sessions_.end() ? nullptr : entry->get();
}

// Ends a session, or asks its thread to. True means that the session was listed, not that it is
// gone: it may only have been asked to end, or be kept as a dead session.
template <typename TSession>
bool TDataServer::EndListed(std::vector<std::unique_ptr<TSession>>& List, TSession* Session,
                            const TBaseThread* Caller, bool Remove, const std::string& Text) {
  // Checked before Session is read, since the pointer may belong to a session that has ended
  // meanwhile.
  if (FindEntry(List, Session) == List.end()) return false;
  // Another connection's thread may be in the middle of a request: it ends its session itself.
  if (Session->Thread() != nullptr && Session->Thread() != Caller) {
    // The action is set before the connection is shut down, so that the session's thread finds it
    // when its connection ends.
    Session->RequestAction(Remove ? TSessionAction::Remove : TSessionAction::Disconnect);
    Session->Thread()->CloseConnection();
    return true;
  }
  // Copied now because Detach clears the thread pointer, and a removal clears the user name; the
  // log entry and the end of the handle need the values from before.
  const uint32_t threadId = Session->Thread() != nullptr ? Session->Thread()->ThreadId() : 0;
  const std::string userName = Session->UserName();
  const std::string address = Session->LastConnectAddress();
  // Without a user name the detach tells the host of a logout, not of a disconnection.
  if (Remove) Session->SetUserName("");
  Session->Detach();
  // A session without a user name is freed at once: one being removed, or one that never logged
  // in. A logged-in session that is only disconnected stays listed as dead, for a RECONNECT to
  // take over.
  if (Session->UserName().empty()) FreeListed(List, Session, Text, threadId, userName, address);
  return true;
}

bool TDataServer::DisconnectSession(TServerSession* Session, const TBaseThread* Caller) {
  TListGuard guard(sessionLock_);
  return EndListed(sessions_, Session, Caller, false, "Internal error removing session");
}

bool TDataServer::RemoveSession(TServerSession* Session, const TBaseThread* Caller) {
  TListGuard guard(sessionLock_);
  return EndListed(sessions_, Session, Caller, true, "Internal error removing session");
}

// Counts dead sessions too, and keeps counting after the server has stopped, unlike the two counts
// below.
int32_t TDataServer::GetSessionCount() {
  TListGuard guard(sessionLock_);
  return static_cast<int32_t>(sessions_.size());
}

int32_t TDataServer::GetConnectedSessionCount() {
  TListGuard guard(sessionLock_);
  if (stopped_) return 0;
  return static_cast<int32_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                            [](const auto& S) { return S->IsAttached(); }));
}

// A dead session keeps its user name, so being attached has to be tested as well.
int32_t TDataServer::GetLoggedInSessionCount() {
  TListGuard guard(sessionLock_);
  if (stopped_) return 0;
  return static_cast<int32_t>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& S) {
    return S->IsAttached() && !S->UserName().empty();
  }));
}

// N counts from 1: 1 reads sessions_[0], and 0 or a number past the size gives false. Positions
// move when a session is removed, so N does not identify a session between calls. A dead session
// has an empty ConnectAddress but keeps its LastConnectAddress.
bool TDataServer::GetSessionInfo(int32_t N, TSessionInfo& Info) {
  TListGuard guard(sessionLock_);
  if (N < 1 || N > static_cast<int32_t>(sessions_.size())) return false;
  const TServerSession& session = *sessions_[static_cast<size_t>(N - 1)];
  Info.Handle = session.SessionHandle();
  Info.Created = session.Created();
  Info.LastActivity = session.LastActivity();
  Info.UserName = session.UserName();
  Info.ConnectAddress = session.ConnectAddress();
  Info.IsEncrypted = session.IsEncrypted();
  Info.LastConnectAddress = session.LastConnectAddress();
  return true;
}

bool TDataServer::CanAcceptConnection() {
  TListGuard guard(sessionLock_);
  // The count takes sessionLock_ again, which works because the mutex is recursive. Dead sessions
  // and those not logged in use up no connection: with a maximum of 10, nine logged-in sessions
  // let another in and ten do not.
  return GetLoggedInSessionCount() < configuration_->MaxConnections();
}

// Index must name a detached session, with the list locked. Later sessions move down one place, so
// afterwards the same index names the next one.
void TDataServer::RemoveDeadSession(size_t Index) {
  TServerSession* session = sessions_[Index].get();
  const int32_t handle = session->SessionHandle();
  const std::string userName = session->UserName();
  const std::string address = session->LastConnectAddress();
  // Called directly because the session has no connection left for Detach to shut down.
  session->DoLogout();
  std::unique_ptr<TServerSession> owned = std::move(sessions_[Index]);
  sessions_.erase(sessions_.begin() + static_cast<ptrdiff_t>(Index));
  FreeSessionHandle(handle, !userName.empty());
  // One entry is written either way: the warning prepared here, or the same entry turned into an
  // error when Close fails.
  TLogEntry log;
  log.Category = kLogWarning;
  log.Kind = kLogDeadSessionRemoved;
  log.Message = "Dead session removed";
  try {
    owned->Close();
  } catch (const std::exception& e) {
    log.Category = kLogError;
    log.Message = std::string("Internal error removing dead session [") + e.what() + "]";
  }
  log.SessionHandle = handle;
  log.UserName = userName;
  log.ClientAddress = address;
  LogServerEvent(log);
}

// Returns the index of the session to give up, or the list's size, which is no valid index, when
// none has to go.
size_t TDataServer::DeadSessionToRemove(uint16_t MaxDead) const {
  std::map<std::string, int32_t> held;
  int32_t dead = 0;
  for (const auto& session : sessions_) {
    if (session->IsAttached()) continue;
    ++dead;
    // Names are counted in upper case, so "Anna" and "ANNA" share one count.
    ++held[AnsiUpperCase(session->UserName())];
  }
  if (dead <= MaxDead) return sessions_.size();
  // The user holding the most dead sessions beyond its share gives one up, the last of its
  // sessions in the list: one user who lets many connections die cannot have the sessions of
  // every other user removed at once. Without such a user, the last dead session goes.
  const int32_t share = std::max<int32_t>(1, MaxDead / TBudgetShares::kShareDivisor);
  std::string user;
  // Starting from the share means that only a user above it can be chosen. With a share of 5 and
  // dead sessions A 5, B 7 and C 7, A is not over it, B is taken, and C does not replace B because
  // a tie keeps the first name in the map's order.
  int32_t most = share;
  for (const auto& [name, count] : held) {
    if (count > most) {
      most = count;
      user = name;
    }
  }
  // The test reads i before lowering it, so the body sees size - 1 down to 0 and the unsigned
  // index never wraps inside it.
  for (size_t i = sessions_.size(); i-- > 0;) {
    const TServerSession& session = *sessions_[i];
    if (session.IsAttached()) continue;
    if (user.empty() || AnsiUpperCase(session.UserName()) == user) return i;
  }
  return sessions_.size();
}

void TDataServer::RemoveDeadSessions() {
  TListGuard guard(sessionLock_);
  const uint16_t maxDead = configuration_->MaxDeadSessions();
  const uint16_t expiry = configuration_->DeadSessionExpiry();
  const TDateTime now = Now();
  // The expired ones first, then one at a time while there are more than MaxDeadSessions.
  for (size_t i = 0; i < sessions_.size();) {
    // An expiry of 0 turns this pass off. The time runs from LastActivity, which Detach sets, and
    // must be exceeded: with 300, a session idle for 300 seconds stays and one idle for 301 goes.
    const TServerSession& session = *sessions_[i];
    if (!session.IsAttached() && expiry != 0 &&
        SecondsBetween(session.LastActivity(), now) > expiry) {
      // The index stays as it is, because the next session has moved into this place.
      RemoveDeadSession(i);
    } else {
      ++i;
    }
  }
  for (;;) {
    // Chosen anew after each removal, since the counts per user have changed. A maximum of 0
    // removes every dead session.
    const size_t victim = DeadSessionToRemove(maxDead);
    if (victim >= sessions_.size()) break;
    RemoveDeadSession(victim);
  }
}

// Finds the first dead session in list order whose locks stand in the way of others. An empty
// TableName asks about the whole database.
bool TDataServer::FindDeadLockHolder(const std::string& DatabaseName, const std::string& TableName,
                                     TSessionInfo& Holder) {
  TListGuard guard(sessionLock_);
  for (const auto& session : sessions_) {
    // Nobody else works on a detached session's engine objects while the list is locked.
    if (session->IsAttached() || session->UserName().empty()) continue;
    TDataSession& data = session->DataSession();
    for (int32_t i = 0; i < data.DatabaseCount(); ++i) {
      const TDataDirectory& database = data.Database(i);
      const TDataDirectoryLocks* locks = database.Locks();
      if (locks == nullptr || AnsiCompareText(database.GetDatabaseName(), DatabaseName) != 0) {
        continue;
      }
      // An open transaction is enough only when the whole database is asked about; for a single
      // table one of the lock slots must show it.
      bool holds = TableName.empty() && database.InTransaction();
      for (int32_t slot = 1; slot <= locks->SlotCount() && !holds; ++slot) {
        // Slots count from 1 to SlotCount. Only a write or transaction hold counts, and other
        // kinds of hold are passed over.
        const TDataTableLocks& table = locks->Slot(slot);
        holds = (table.Held() & (kHeldWrite | kHeldTransaction)) != 0 &&
                (TableName.empty() || AnsiCompareText(table.TableName(), TableName) == 0);
      }
      if (holds) {
        // ConnectAddress and IsEncrypted are left as the caller passed them; the session has no
        // connection to describe.
        Holder.Handle = session->SessionHandle();
        Holder.Created = session->Created();
        Holder.LastActivity = session->LastActivity();
        Holder.UserName = session->UserName();
        Holder.LastConnectAddress = session->LastConnectAddress();
        return true;
      }
    }
  }
  return false;
}

// Frees every session, the last first, without Detach or the logout hook. Connection threads must
// be done with their sessions by now, as nothing here clears a thread's pointer to its session.
template <typename TSession>
void TDataServer::FreeAll(std::vector<std::unique_ptr<TSession>>& List) {
  while (!List.empty()) {
    std::unique_ptr<TSession> owned = std::move(List.back());
    List.pop_back();
    FreeSessionHandle(owned->SessionHandle(), !owned->UserName().empty());
    try {
      owned->Close();
    } catch (...) {
      // Every session goes; a failure of one does not keep the others.
    }
  }
}

void TDataServer::FreeSessions() {
  TListGuard guard(sessionLock_);
  FreeAll(sessions_);
}

// ---- Administration sessions --------------------------------------------------------------------

TAdminSession* TDataServer::AddAdminSession(TAdminThread& Thread) {
  TListGuard guard(adminSessionLock_);
  // Both ports draw from one source of handles, which is why GuessedHandle can meet a live handle
  // that is not in its own list.
  const int32_t handle = NewSessionHandle();
  adminSessions_.push_back(std::make_unique<TAdminSession>(*this, handle));
  TAdminSession* added = adminSessions_.back().get();
  added->Attach(Thread);
  return added;
}

bool TDataServer::ReconnectAdminSession(TAdminThread& Thread, int32_t Handle, bool& Busy) {
  TListGuard guard(adminSessionLock_);
  TAdminSession* session = nullptr;
  if (!TakeOver(adminSessions_, Thread, Handle, Busy, session)) return false;
  // There is no engine session here, so no hooks need to be bound to the new thread and the host
  // is told nothing.
  session->Attach(Thread);
  return true;
}

bool TDataServer::DisconnectAdminSession(TAdminSession* Session, const TBaseThread* Caller) {
  TListGuard guard(adminSessionLock_);
  return EndListed(adminSessions_, Session, Caller, false, "Internal error removing admin session");
}

bool TDataServer::RemoveAdminSession(TAdminSession* Session, const TBaseThread* Caller) {
  TListGuard guard(adminSessionLock_);
  return EndListed(adminSessions_, Session, Caller, true, "Internal error removing admin session");
}

void TDataServer::FreeAdminSessions() {
  TListGuard guard(adminSessionLock_);
  FreeAll(adminSessions_);
}

// ---- The clients' in-memory databases ----------------------------------------------------------

std::string TDataServer::MemoryFolder(const std::string& UserName, const std::string& Identity) {
  // Hexadecimal digits keep any character of a user name usable in a folder name and let
  // MemoryFileHolder read the name back. User "Bob" with identity "pc1" gives "424F42-PC1".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string folder;
  for (const char c : AnsiUpperCase(UserName)) {
    // Made unsigned first: a plain char above 0x7F may be negative and would index outside
    // kDigits.
    const auto byte = static_cast<unsigned char>(c);
    folder += kDigits[byte >> 4];
    folder += kDigits[byte & 0x0F];
  }
  // The identity holds no delimiter nor wildcard (the connection refused it otherwise).
  return folder + "-" + AnsiUpperCase(Identity);
}

bool TDataServer::MemoryFileHolder(const std::string& FileName, std::string& Holder) {
  // The folder is the name's first part: the user's name in hexadecimal digits, "-" and the
  // client's identity.
  const size_t end = FileName.find_first_of("\\/");
  const size_t dash = FileName.find('-');
  // The digits never contain "-", so the first one ends the user's part even when the identity has
  // dashes of its own. It must come before the first delimiter and after an even number of digits,
  // two for each character.
  if (end == std::string::npos || dash == std::string::npos || dash > end || dash % 2 != 0) {
    return false;
  }
  const auto digit = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    // Only upper case is accepted, as MemoryFolder writes no other digits.
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  std::string user;
  for (size_t i = 0; i < dash; i += 2) {
    const int high = digit(FileName[i]);
    const int low = digit(FileName[i + 1]);
    if (high < 0 || low < 0) return false;
    // The reverse of MemoryFolder: "42" gives 4 * 16 + 2 = 66, the letter "B".
    user += static_cast<char>((high << 4) | low);
  }
  // A name that starts with "-" passes the checks above, as 0 is even, but names no user. Holder
  // is left untouched on every false.
  if (user.empty()) return false;
  Holder = std::move(user);
  return true;
}

void TDataServer::CountMemoryFiles(bool On) {
  TDataEngine* engine = DataEngine();
  if (engine == nullptr) return;
  if (!On) {
    engine->SetMemoryFileCharges({});
    return;
  }
  // The function holds its own reference to the shares, so they live as long as the engine may
  // call it, whatever becomes of this object.
  engine->SetMemoryFileCharges(
      [shares = budgetShares_](const std::string& Name) -> std::unique_ptr<TMemoryFileCharge> {
        std::string holder;
        // A file whose name does not start with a client's folder gets no charge and counts in
        // nobody's share.
        if (!MemoryFileHolder(Name, holder)) return nullptr;
        return std::make_unique<TMemoryShareCharge>(shares, std::move(holder));
      });
}

void TDataServer::UseMemoryFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> guard(memoryFoldersLock_);
  // A folder not seen before starts from 0. Each session adds itself once per folder, since
  // TServerSession::MemoryFolder remembers those it has counted.
  ++memoryFolderUsers_[Folder];
}

void TDataServer::LeaveMemoryFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> guard(memoryFoldersLock_);
  const auto found = memoryFolderUsers_.find(Folder);
  if (found == memoryFolderUsers_.end()) return;
  // Of two sessions in one folder, the first to leave brings the count from 2 to 1 and the files
  // stay; the second brings it to 0 and they are deleted. The lock is held throughout, so a
  // session that starts to use the folder meanwhile waits until the deletion is over.
  if (--found->second > 0) return;
  memoryFolderUsers_.erase(found);
  TDataEngine* engine = DataEngine();
  if (engine == nullptr) return;
  // The sessions that used the folder have closed their tables: no file of it is open.
  const std::string prefix = AddTrailingBackslash(Folder);
  for (const std::string& name : engine->RegisteredFileNames(true)) {
    // The prefix ends in a delimiter, so "424F42-PC1" does not take in the files of "424F42-PC10".
    // The name must be longer than the prefix, which leaves at least one character for the file
    // itself.
    if (name.size() > prefix.size() &&
        AnsiCompareText(std::string_view(name).substr(0, prefix.size()), prefix) == 0) {
      engine->DeleteFile(name, true);
    }
  }
}

}  // namespace tablestore
