// TLoginThrottle: slows down password guessing, by address and by user name.
//
// Failed logins are counted per client address and per user name. After kFreeFailures failures
// a login waits before its password is checked: kFirstDelayMs after the next failure, doubled with
// each further one up to kMaxDelayMs; the delay is the larger of the address's and the user
// name's. The delay comes before the password is checked, so a right guess is answered no sooner
// than a wrong one.
//
// The logins of one user name from one address take turns, on each port apart: each is checked
// only its delay after the one before it (or after its own arrival, when none is waiting), so
// that many connections guessing at one name from one address guess no faster than one. At most
// kMaxWaiting of them wait for their turn beside the one whose turn it is; a further one is
// refused at once. The logins of other names from that address, and those on the other port, do
// not queue behind them: a user behind an address that someone is guessing from waits its own
// delay at most and is never refused for the guesser's queue, and the administration port is
// never shut by the main port's logins. Logins under one user name from different addresses do
// not queue behind each other either: each waits its delay, which is the most the owner of the
// right password is ever held up.
//
// A RECONNECT waits its turn as a login does, by its address's failures only, behind the other
// RECONNECTs of its address on its port; one that guesses at a session's handle (a handle this run
// of the server never issued, TSessionHandles) counts as a failure of the address, so that session
// handles are not guessed faster than passwords. A RECONNECT with an earlier run's handle or an
// ended session's does not count: after a restart every client behind one address comes back with
// such a handle. It keeps the address's failures from being forgotten, though: a guesser whose
// handles mostly lack the run's tag is still guessing. One handle counts once for an address (the
// last kMaxGuessesPerAddress counted are remembered): an honest client whose old handle happens to
// carry the new run's tag retries it again and again, a guesser tries a new one each time. A
// RECONNECT is never refused, however many of its address wait, and holds up none of the address's
// logins: it is its client's own session that it asks for, and a refusal reads to the client as a
// session that is gone.
//
// A correct login forgets the failures of its own user name, and those of that name from its
// address; the address's failures under other names, and its guessed handles, stay. A pause
// of kForgetSeconds without a failure (for an address, nor a RECONNECT that found no session)
// forgets an address's or a name's failures.
//
// Time is read from the system clock (Now(), which tests set). At most kMaxEntries addresses and
// as many names are followed (and kMaxNamesPerAddress names per address, the rest counted
// together): past that the entry whose last failure is oldest is forgotten.
// Threads: every connection thread of both ports uses the server's one throttle; it has its own
// lock and calls nothing while holding it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/datetime.h"

namespace tablestore {

class TLoginThrottle {
 public:
  static constexpr int32_t kFreeFailures = 3;
  static constexpr uint32_t kFirstDelayMs = 100;
  static constexpr uint32_t kMaxDelayMs = 3200;
  static constexpr int64_t kForgetSeconds = 900;
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kMaxNamesPerAddress = 64;
  static constexpr int32_t kMaxWaiting = 3;
  static constexpr size_t kMaxGuessesPerAddress = 64;

  // The port a login or RECONNECT came to: each has turns of its own.
  enum class TPort : uint8_t { Main, Admin };

  // A login's turn.
  struct TTurn {
    // Too many logins of the name from the address wait already: refuse this one now.
    bool Refused = false;
    // When its password may be checked.
    TDateTime At = 0;
    // The delay its failures earn, and their numbers.
    uint32_t DelayMs = 0;
    int32_t AddressFailures = 0;
    int32_t UserFailures = 0;
    // The turns it holds a place among until EndTurn (empty when refused).
    std::string Queue;
  };

  // The delay that Failures failures earn.
  static uint32_t DelayFor(int32_t Failures);

  // Gives a login on the port from the address under the user name its turn among the logins of
  // that name from that address. Unless refused, the login holds its place until EndTurn.
  TTurn TakeTurn(const std::string& Address, const std::string& UserName, TPort Port = TPort::Main);
  // The same for a RECONNECT, which names a session by its handle, not a user: only the address's
  // failures count, and it takes its turn among the RECONNECTs of the address. Never refused.
  TTurn TakeAddressTurn(const std::string& Address, TPort Port = TPort::Main);
  // The login or RECONNECT of the turn taken no longer holds its place.
  void EndTurn(const TTurn& Turn);
  // Counts a failed login.
  void Failed(const std::string& Address, const std::string& UserName);
  // Counts a RECONNECT that guessed at a session's handle, for the address alone, unless the
  // address's failures count that handle already (then it only keeps them from being forgotten):
  // a correct login forgets it only with the rest of the address's failures, after
  // kForgetSeconds.
  void FailedGuess(const std::string& Address, int32_t Handle);
  // A RECONNECT that found no session and guessed at none: when the address has failures, they
  // are not forgotten for another kForgetSeconds; none are added.
  void MissedSession(const std::string& Address);
  // A correct login: the name's failures, and the name's failures from the address, are forgotten.
  void Succeeded(const std::string& Address, const std::string& UserName);

 private:
  struct TFailures {
    int32_t Count = 0;
    TDateTime Last = 0;
  };
  struct TAddress {
    // Failures by user name (upper case); "" counts the names past kMaxNamesPerAddress.
    std::map<std::string, int32_t> ByName;
    int32_t Count = 0;
    TDateTime Last = 0;
    // The handles whose guesses Count counts, oldest first (at most kMaxGuessesPerAddress).
    std::deque<int32_t> Guessed;
  };
  // The logins (or RECONNECTs) that hold a place in one queue of turns, and when the last of
  // them is checked. A queue is kept while any holds a place in it.
  struct TQueue {
    int32_t Places = 0;
    TDateTime NextFree = 0;
  };

  // The address's / the name's entry with quiet failures forgotten; call under the lock.
  TAddress& AddressEntry(const std::string& Address, TDateTime Moment);
  TFailures& NameEntry(const std::string& Name, TDateTime Moment);
  // The failures of Key's entry in Entries (the addresses' or the names') that are not
  // forgotten at Moment; under the lock.
  template <typename TMap>
  static int32_t FreshFailures(const TMap& Entries, const std::string& Key, TDateTime Moment);
  // A turn whose delay the address's failures and, when given, the name's earn.
  TTurn Turn(TPort Port, const std::string& Address, const std::string* UserName);
  template <typename TMap>
  static void MakeRoom(TMap& Entries, TDateTime Moment);

  std::mutex lock_;
  std::map<std::string, TAddress> addresses_;
  std::map<std::string, TFailures> names_;
  // By port, address and user name (or RECONNECT).
  std::map<std::string, TQueue> queues_;
};

}  // namespace tablestore
