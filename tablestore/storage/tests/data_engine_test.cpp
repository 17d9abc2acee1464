/*
 * Checks the engine as the owner and dispatcher of everything around it: limits and signatures,
 * sessions, expression nodes, bitmaps, registered files, the server, and the user's hooks.
 * Servers, sessions and node pools come from process-wide factories, which the tests swap through
 * a guard that restores the previous one. The fakes write their calls into a list of strings, so a
 * test can compare the whole sequence, from creation to destruction. Settings, engine type and the
 * function loader are set before Start, and Stop gives back what was started. Server events reach
 * their hooks only when the engine is of the server type.
 */
#include "tablestore/storage/data_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/tests/storage_test_support.h"

namespace tablestore {
namespace {

using testing_support::FakeSession;

// Records its creation, starts and destruction in the caller's list. It keeps a reference, so the
// list must outlive it; the tests declare the list before the engine that owns the server.
class FakeServer : public IDataServer {
 public:
  FakeServer(const TServerSettings& Settings, std::vector<std::string>& Calls) : calls_(Calls) {
    calls_.push_back("create " + Settings.ServerName + ":" +
                     std::to_string(Settings.ServerMainPort));
  }
  ~FakeServer() override { calls_.push_back("free"); }
  void StartAdminServer() override { calls_.push_back("admin"); }
  void StartMainServer() override { calls_.push_back("main"); }

 private:
  std::vector<std::string>& calls_;
};

// Registers a factory for the life of a test and puts the previous one back.
template <typename TFactory, TFactory (*Set)(TFactory)>
class ScopedFactory {
 public:
  // Set returns the factory it replaces, which is kept for the destructor. The guard stands before
  // the engine in each test, so the engine is destroyed while its factory is still registered.
  // Passing an empty factory leaves none registered for the time of the test.
  explicit ScopedFactory(TFactory Factory) : previous_(Set(std::move(Factory))) {}
  ~ScopedFactory() { Set(std::move(previous_)); }

 private:
  TFactory previous_;
};
using ScopedServerFactory = ScopedFactory<TDataServerFactory, &SetDataServerFactory>;
using ScopedSessionFactory = ScopedFactory<TDataSessionFactory, &SetDataSessionFactory>;
using ScopedTokenPoolFactory = ScopedFactory<TExpTokenPoolFactory, &SetExpTokenPoolFactory>;

// A node pool that hands out made-up node addresses and records what it is given back.
class FakeTokenPool : public IExpTokenPool {
 public:
  explicit FakeTokenPool(std::vector<std::string>& Calls) : calls_(Calls) {
    calls_.push_back("make");
  }
  ~FakeTokenPool() override { calls_.push_back("free"); }
  TExpToken* Pop() override {
    calls_.push_back("pop");
    // The address serves only as a recognisable pointer value; nothing in this pool reads through
    // it.
    return reinterpret_cast<TExpToken*>(&node_);
  }
  void Push(TExpToken*& Token) override {
    // The comparison has to come before the pointer is cleared. Any address other than the one
    // lent by Pop is recorded as "push other", which would break the expected sequence.
    calls_.push_back(Token == reinterpret_cast<TExpToken*>(&node_) ? "push" : "push other");
    Token = nullptr;
  }

 private:
  std::vector<std::string>& calls_;
  alignas(8) char node_ = 0;
};

// Gives the MD5 digest of a text, the form in which signatures are compared.
TMD5Digest Digest(const std::string& Text) {
  TMD5Digest digest{};
  MD5OfString(Text, digest);
  return digest;
}

// One expected set of limits. Top is the highest lock offset, from which the test works out the
// other lock bases.
struct LimitsCase {
  bool Large;
  int64_t MaxTableFileSize, MaxTableRecordCount, Top, SemaphoreLockBase;
};

TEST(DataEngineTest, StartFixesTheLimitsByLargeFileSupport) {
  // In both rows the semaphore base is the top less the record count limit: 4294967295 - 200000000
  // = 4094967295. Without large file support the top is the largest unsigned 32-bit value,
  // otherwise the largest signed 64-bit one.
  const LimitsCase cases[] = {
      {false, 4000000000LL, 200000000LL, 4294967295LL, 4094967295LL},
      {true, 128000000000LL, 1000000000LL, INT64_MAX, INT64_MAX - 1000000000LL},
  };
  for (const LimitsCase& c : cases) {
    TDataEngine engine;
    // Has to be set before Start, which fixes the limits from it.
    engine.Settings.LargeFileSupport = c.Large;
    engine.Start(TServerSettings());
    const TEngineLimits& limits = engine.Limits();
    EXPECT_EQ(limits.MaxTableFileSize, c.MaxTableFileSize);
    EXPECT_EQ(limits.MaxTableRecordCount, c.MaxTableRecordCount);
    EXPECT_EQ(limits.TableLockTop, c.Top);
    EXPECT_EQ(limits.RecordLockTop, c.Top);
    // The areas are laid out downwards from the top. With a top of 4294967295 the transaction lock
    // base is 4294901760, and the read and write bases lie another 4096 lower, at 4294897664.
    EXPECT_EQ(limits.TableTransLockBase, c.Top - 65535);
    EXPECT_EQ(limits.TableReadLockBase, c.Top - 65535 - 4096);
    EXPECT_EQ(limits.TableWriteLockBase, c.Top - 65535 - 4096);
    EXPECT_EQ(limits.LockAreaSize, 65535);
    EXPECT_EQ(limits.MaxLockSlots, 4096);
    // This is one lock area for each slot: 65535 * 4096 = 268431360.
    EXPECT_EQ(limits.AllSlotsWriteAreaSize, 268431360);
    EXPECT_EQ(limits.SemaphoreLockBase, c.SemaphoreLockBase);
    EXPECT_EQ(limits.MaxSemaphores, 1024);
    EXPECT_FALSE(engine.IsWindows95());
    engine.Stop();
  }
}

TEST(DataEngineTest, TableVersionTexts) {
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // The version number is the index into this array. A number past its end gives an empty text,
  // not an error.
  for (uint8_t version = 0; version <= 6; ++version) {
    EXPECT_EQ(TDataEngine::TableVersionText(version), texts[version]);
    EXPECT_TRUE(TDataEngine::IsKnownTableVersion(version));
  }
  EXPECT_EQ(TDataEngine::TableVersionText(7), "");
  EXPECT_EQ(TDataEngine::TableVersionText(255), "");
  EXPECT_FALSE(TDataEngine::IsKnownTableVersion(7));
}

TEST(DataEngineTest, SignatureDigestFollowsTheTextAndTheDefaultStaysAccepted) {
  TDataEngine engine;
  EXPECT_EQ(engine.EngineSignature().size(), 10u);
  // The digest is taken from the signature text, and an engine whose signature was not changed has
  // the default digest.
  EXPECT_EQ(engine.SignatureDigest(), Digest(engine.EngineSignature()));
  EXPECT_EQ(TDataEngine::DefaultSignatureDigest(), engine.SignatureDigest());

  engine.SetEngineSignature("Our own files");
  EXPECT_EQ(engine.SignatureDigest(), Digest("Our own files"));
  EXPECT_TRUE(engine.IsAcceptedSignature(Digest("Our own files")));
  // A file written under the default signature is still read.
  EXPECT_TRUE(engine.IsAcceptedSignature(TDataEngine::DefaultSignatureDigest()));
  EXPECT_FALSE(engine.IsAcceptedSignature(Digest("Somebody else's files")));

  // A signature is cut to 255 characters, and the digest follows the cut text: hashing all 300
  // characters would give a digest that does not match the stored signature.
  engine.SetEngineSignature(std::string(300, 's'));
  EXPECT_EQ(engine.EngineSignature(), std::string(255, 's'));
  EXPECT_EQ(engine.SignatureDigest(), Digest(std::string(255, 's')));
}

TEST(DataEngineTest, SessionsAreMadeByTheRegisteredFactoryAndOwnedByTheEngine) {
  int destroyed = 0;
  TDataEngine* seenEngine = nullptr;
  // The factory notes which engine asked and ties each session to the counter, so the test can
  // tell when a session is destroyed.
  ScopedSessionFactory factory([&](TDataEngine& Engine) {
    seenEngine = &Engine;
    return std::make_unique<FakeSession>(&destroyed);
  });
  {
    TDataEngine engine;
    // CreateSession returns a plain pointer; the engine keeps the ownership, and the caller gives
    // the session back through FreeSession.
    IDataSession* first = engine.CreateSession();
    IDataSession* second = engine.CreateSession();
    EXPECT_EQ(seenEngine, &engine);
    EXPECT_EQ(engine.SessionCount(), 2);

    // This session lives on the stack and was not made by the engine. Freeing it must do nothing,
    // since deleting it would be an error; a null pointer is ignored as well.
    FakeSession stranger;
    engine.FreeSession(&stranger);
    engine.FreeSession(nullptr);
    EXPECT_EQ(engine.SessionCount(), 2);
    EXPECT_EQ(destroyed, 0);

    engine.FreeSession(first);
    EXPECT_EQ(engine.SessionCount(), 1);
    EXPECT_EQ(destroyed, 1);
    // A pointer that was already freed is no longer registered, so the second call changes nothing
    // and the counter stays at 1.
    engine.FreeSession(first);
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(second, nullptr);
  }
  // The engine's destruction frees the rest.
  EXPECT_EQ(destroyed, 2);
}

TEST(DataEngineTest, CreatingASessionWithoutAFactoryIsRefused) {
  ScopedSessionFactory none{TDataSessionFactory()};
  TDataEngine engine;
  // The refusal comes as an exception, and the session count stays at 0, so no empty entry is left
  // behind.
  EXPECT_THROW(engine.CreateSession(), EInvalidOperation);
  EXPECT_EQ(engine.SessionCount(), 0);
}

TEST(DataEngineTest, NodesComeFromOnePoolMadeByTheRegisteredFactoryOnFirstUse) {
  std::vector<std::string> calls;
  // The pool is made when the first node is asked for, not with the engine, so an engine that
  // lends no nodes needs no factory.
  ScopedTokenPoolFactory factory([&] { return std::make_unique<FakeTokenPool>(calls); });
  {
    TDataEngine engine;
    EXPECT_TRUE(calls.empty()) << "no pool before the first node";
    TExpToken* token = engine.AllocToken();
    ASSERT_NE(token, nullptr);
    // FreeToken takes the pointer by reference and clears it, so the caller is not left holding a
    // node that went back to the pool.
    engine.FreeToken(token);
    EXPECT_EQ(token, nullptr);
    engine.FreeToken(token);  // nil is ignored
    TExpToken* again = engine.AllocToken();
    engine.FreeToken(again);
    // A single "make" for two "pop" entries shows that the pool is kept between requests. The
    // ignored null pointer leaves no trace in the list.
    EXPECT_EQ(calls, (std::vector<std::string>{"make", "pop", "push", "pop", "push"}));
  }
  EXPECT_EQ(calls.back(), "free") << "the engine owns its pool";
}

TEST(DataEngineTest, LendingNodesWithoutAPoolFactoryIsRefused) {
  ScopedTokenPoolFactory none{TExpTokenPoolFactory()};
  TDataEngine engine;
  EXPECT_THROW(engine.AllocToken(), EInvalidOperation);
  TExpToken* noToken = nullptr;
  EXPECT_NO_THROW(engine.FreeToken(noToken)) << "nil is ignored, pool or not";
  // A non-null pointer with no pool to take it back is an error, as nothing could have lent it;
  // only null passes without a pool.
  alignas(8) char stray = 0;
  TExpToken* token = reinterpret_cast<TExpToken*>(&stray);
  EXPECT_THROW(engine.FreeToken(token), EInvalidOperation);
}

TEST(DataEngineTest, BitmapsAreHandedOutClearedAndTakenBack) {
  TDataEngine engine;
  // The caller owns the bitmap while using it. FreeBitmap takes it by reference and leaves the
  // caller's pointer null.
  std::unique_ptr<TRecordsBitmap> bitmap = engine.AllocBitmap();
  bitmap->SetSize(40);
  // The bit is left set on purpose, so that a bitmap handed out again without clearing would show
  // a count of 1.
  bitmap->SetBit(7);
  engine.FreeBitmap(bitmap);
  EXPECT_EQ(bitmap, nullptr);
  std::unique_ptr<TRecordsBitmap> reused = engine.AllocBitmap();
  EXPECT_EQ(reused->CountSet(), 0);
  engine.FreeBitmap(reused);
}

TEST(DataEngineTest, StopFreesEveryRegisteredFileAndALocalEngineHasNoServer) {
  std::vector<std::string> calls;
  // The factory is registered to prove that a local engine does not use it: the list of calls must
  // still be empty at the end.
  ScopedServerFactory factory([&](const TServerSettings& Settings) {
    return std::make_unique<FakeServer>(Settings, calls);
  });
  ::testing_support::TempDir dir;
  TDataEngine engine;
  engine.Start(TServerSettings());
  // Two disk files held open, and an in-memory file that stays registered after its close.
  for (const char* name : {"a.dat", "b.dat"})
    ASSERT_FALSE(engine.CreateFile(dir.file(name), {}).Failed()) << name;
  // The name is not a path below the temporary directory, because this file has no counterpart on
  // disk. It stays registered when closed, since its contents live only in the engine.
  const TFileOpenResult memory = engine.CreateFile("Memory\\c.dat", {.InMemory = true});
  ASSERT_FALSE(memory.Failed());
  engine.CloseFile(memory.File, true, memory.Handle);
  // Disk files and in-memory files are listed separately: false asks for the two on disk, true for
  // the one in memory.
  ASSERT_EQ(engine.RegisteredFileNames(false).size(), 2u);
  ASSERT_EQ(engine.RegisteredFileNames(true).size(), 1u);
  // On a local engine both calls do nothing, since there is no server to start.
  engine.StartAdminServer();
  engine.StartMainServer();
  engine.Stop();
  EXPECT_EQ(engine.Server(), nullptr);
  EXPECT_TRUE(engine.RegisteredFileNames(false).empty());
  EXPECT_TRUE(engine.RegisteredFileNames(true).empty());
  EXPECT_FALSE(engine.FileExists("Memory\\c.dat", true)) << "in-memory contents end at stop";
  EXPECT_TRUE(calls.empty());
}

TEST(DataEngineTest, AServerEngineMakesItsServerOnceAndFreesItAtStop) {
  std::vector<std::string> calls;
  ScopedServerFactory factory([&](const TServerSettings& Settings) {
    return std::make_unique<FakeServer>(Settings, calls);
  });
  TDataEngine engine;
  // The type is set before Start, because Start is where a server engine makes its server.
  engine.SetEngineType(etServer);
  TServerSettings settings;
  settings.ServerName = "Books";
  settings.ServerMainPort = 12005;
  engine.Start(settings);
  engine.StartAdminServer();
  engine.StartMainServer();
  // A second Start on a running engine is accepted but does not make another server, so "create"
  // appears once in the list below.
  engine.Start(settings);
  ASSERT_NE(engine.Server(), nullptr);
  // Stop destroys the server itself and does not wait for the engine's destruction, which is why
  // "free" is already recorded here.
  engine.Stop();
  EXPECT_EQ(engine.Server(), nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"create Books:12005", "admin", "main", "free"}));
}

TEST(DataEngineTest, AServerEngineWithoutAServerFactoryCannotStart) {
  ScopedServerFactory none{TDataServerFactory()};
  TDataEngine engine;
  engine.SetEngineType(etServer);
  // A server engine cannot do without its server, so the lack of a factory shows at Start and not
  // at the first connection.
  EXPECT_THROW(engine.Start(TServerSettings()), EInvalidOperation);
}

// Builds a record with just the two values the tests look at; the other members keep their
// defaults.
std::unique_ptr<CustomFunctionRecord> Function(const std::string& Name, uint8_t ResultType) {
  auto record = std::make_unique<CustomFunctionRecord>();
  record->Name = Name;
  record->ResultType = ResultType;
  return record;
}

TEST(DataEngineTest, CustomFunctionsAreLoadedAtStartFoundIgnoringCaseAndClearedAtStop) {
  TDataEngine engine;
  int32_t capacity = 0;
  engine.SetCustomFunctionsLoader(
      [&](std::vector<std::unique_ptr<CustomFunctionRecord>>& Table, int32_t Capacity) {
        // The loader is told how many functions the table may hold and must find it empty. It
        // fills the table itself, and the records pass into the table's ownership.
        capacity = Capacity;
        EXPECT_TRUE(Table.empty());
        Table.push_back(Function("Taxed", 7));
        Table.push_back(Function("Initials", 1));
      });
  engine.Start(TServerSettings());
  EXPECT_EQ(capacity, 1023);
  EXPECT_EQ(engine.CustomFunctionCount(), 2);
  const CustomFunctionRecord* found = engine.FindCustomFunction("INITIALS");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ResultType, 1);
  EXPECT_EQ(engine.FindCustomFunction("Missing"), nullptr);
  // Stop empties the table, so functions can be looked up only between Start and Stop.
  engine.Stop();
  EXPECT_EQ(engine.CustomFunctionCount(), 0);
  EXPECT_EQ(engine.FindCustomFunction("Taxed"), nullptr);
}

TEST(DataEngineTest, ALoaderThatFailsOrOverfillsTheTableStopsTheStart) {
  TDataEngine engine;
  // An exception from the loader leaves Start with its own type; it is not wrapped in an engine
  // error.
  engine.SetCustomFunctionsLoader([](auto&, int32_t) { throw EConvertError("no result type"); });
  EXPECT_THROW(engine.Start(TServerSettings()), EConvertError);
  engine.SetCustomFunctionsLoader([](auto& Table, int32_t Capacity) {
    // The loop runs up to and including Capacity, so it adds 1024 functions where 1023 are
    // allowed. The engine checks the count after the loader returns and leaves no functions
    // behind.
    for (int32_t i = 0; i <= Capacity; ++i) Table.push_back(Function("F" + std::to_string(i), 6));
  });
  EXPECT_THROW(engine.Start(TServerSettings()), EInvalidOperation);
  EXPECT_EQ(engine.CustomFunctionCount(), 0);
}

TEST(DataEngineTest, CustomFunctionCallsGoThroughTheHookWithTheNameUpperCased) {
  TDataEngine engine;
  // Old bytes are put in first to show that the result is emptied even when no hook is set, so a
  // caller does not take an earlier answer for a new one.
  std::vector<uint8_t> result = {1, 2, 3};
  engine.DoCustomFunction("taxed", 7, {}, {}, result);
  EXPECT_TRUE(result.empty());

  std::string seenName;
  size_t seenParams = 0;
  engine.SetCustomFunctionHandler([&](const std::string& Name, uint8_t ResultType,
                                      std::span<const FieldDescriptor> Params,
                                      std::span<const uint8_t> Record, std::vector<uint8_t>& Out) {
    seenName = Name;
    seenParams = Params.size();
    EXPECT_EQ(ResultType, 6);
    EXPECT_EQ(Record.size(), 5u);
    // The result of the call before must not be visible to the hook, which starts from an empty
    // buffer.
    EXPECT_TRUE(Out.empty());
    Out = {42, 0, 0, 0};
  });
  // Only the sizes matter here: one parameter and a record of five bytes must arrive as spans of
  // the same lengths.
  const std::vector<FieldDescriptor> params(1);
  const std::vector<uint8_t> record(5);
  engine.DoCustomFunction("taxed", 6, params, record, result);
  EXPECT_EQ(seenName, "TAXED");
  EXPECT_EQ(seenParams, 1u);
  EXPECT_EQ(result, (std::vector<uint8_t>{42, 0, 0, 0}));
}

TEST(DataEngineTest, TriggerHooksReceiveTheirArgumentsAndAnswer) {
  TDataEngine engine;
  TTriggerContext context;
  const EConvertError failure("bad value");
  // Without a hook the answer to a trigger error is to fail, so an error is not silently dropped,
  // and a plain trigger does nothing.
  EXPECT_EQ(engine.DoTriggerError(kTriggerErrorUpdate, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  context, failure),
            kTriggerActionFail);
  engine.DoTrigger(kTriggerBeforeInsert, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   context);

  FakeSession session;
  testing_support::FakeTable table("Orders", 0);
  // Both records hold the same zero bytes, but the hook compares addresses, so swapped new and old
  // records would be noticed.
  const uint8_t newRecord[4] = {}, oldRecord[4] = {};
  int calls = 0;
  engine.SetTriggerHandler([&](uint8_t Kind, IDataSession* Session, IDataDirectory*, IDataCursor*,
                               IDataTable* Table, const uint8_t* New, const uint8_t* Old,
                               TTriggerContext& Context) {
    ++calls;
    EXPECT_EQ(Kind, kTriggerAfterUpdate);
    EXPECT_EQ(Session, &session);
    EXPECT_EQ(Table, &table);
    EXPECT_EQ(New, newRecord);
    EXPECT_EQ(Old, oldRecord);
    // The hook keeps its objects in the cursor's slots for the next call.
    if (!Context.CurrentRecord) Context.CurrentRecord = std::make_unique<TObject>();
  });
  engine.DoTrigger(kTriggerAfterUpdate, &session, nullptr, nullptr, &table, newRecord, oldRecord,
                   context);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(context.CurrentRecord, nullptr);

  engine.SetTriggerErrorHandler([&](uint8_t Kind, IDataSession*, IDataDirectory*, IDataCursor*,
                                    IDataTable*, const uint8_t*, TTriggerContext&,
                                    const std::exception& Error, uint8_t& Action) {
    EXPECT_EQ(Kind, kTriggerErrorDelete);
    // The hook sees the caller's exception, and its answer travels back through the Action
    // reference as the return value of DoTriggerError.
    EXPECT_STREQ(Error.what(), "bad value");
    Action = kTriggerActionRetry;
  });
  EXPECT_EQ(engine.DoTriggerError(kTriggerErrorDelete, &session, nullptr, nullptr, &table,
                                  newRecord, context, failure),
            kTriggerActionRetry);
}

// Sets every server hook to record its call.
void SetRecordingServerHooks(TDataEngine& Engine, std::vector<std::string>& Calls,
                             TObject* UserData) {
  Engine.SetServerStartHandler([&Calls] { Calls.push_back("start"); });
  Engine.SetServerStopHandler([&Calls] { Calls.push_back("stop"); });
  Engine.SetServerLogEventHandler([&Calls](const TServerLogRecord& Record) {
    Calls.push_back("log " + std::to_string(Record[0]));
  });
  Engine.SetServerLogCountHandler([&Calls](int32_t& Count) {
    Calls.push_back("count");
    Count = 17;
  });
  Engine.SetServerLogRecordHandler([&Calls](int32_t Number, TServerLogRecord& Record) {
    Calls.push_back("record");
    // The engine hands the hook a record of zeros, so bytes the hook does not set stay zero.
    // Writing the number into the first byte lets the test see which record was asked for.
    EXPECT_EQ(Record, TServerLogRecord{});
    Record[0] = static_cast<uint8_t>(Number);
  });
  Engine.SetServerConnectHandler(
      [&Calls, UserData](bool Encrypted, const std::string& Address, TObject*& Data) {
        Calls.push_back("connect " + Address + (Encrypted ? " encrypted" : ""));
        // The user data pointer starts as null on each connect; what the hook puts there is
        // returned to the caller and passed to the later events of the connection.
        EXPECT_EQ(Data, nullptr);
        Data = UserData;
      });
  Engine.SetServerReconnectHandler(
      [&Calls](bool, const std::string&, TObject*) { Calls.push_back("reconnect"); });
  Engine.SetServerLoginHandler(
      [&Calls](const std::string& User, TObject*) { Calls.push_back("login " + User); });
  Engine.SetServerLogoutHandler([&Calls](TObject*& Data) {
    Calls.push_back("logout");
    // Logout receives the pointer by reference and may clear it, which the test sees in the
    // caller's variable.
    Data = nullptr;
  });
  Engine.SetServerDisconnectHandler(
      [&Calls](TObject*, const std::string& Address) { Calls.push_back("disconnect " + Address); });
  Engine.SetServerScheduledEventHandler([&Calls](const std::string& Event, bool& Completed) {
    Calls.push_back("event " + Event);
    Completed = true;
  });
}

// Raises each server event once, in a fixed order, and hands the answers back through the
// references. The pointer from connect is passed on to reconnect, login, disconnect and logout, so
// it must be obtained before them.
void CallEveryServerEvent(TDataEngine& Engine, TObject*& UserData, int32_t& Count,
                          TServerLogRecord& Record, bool& Completed) {
  Engine.DoServerStart();
  TServerLogRecord event{};
  event[0] = 9;
  Engine.DoServerLogEvent(event);
  Count = Engine.DoServerLogCount();
  Record = Engine.DoServerLogRecord(5);
  UserData = Engine.DoServerConnect(true, "10.0.0.1");
  Engine.DoServerReconnect(false, "10.0.0.1", UserData);
  Engine.DoServerLogin("ann", UserData);
  Engine.DoServerScheduledEvent("Nightly", Completed);
  Engine.DoServerDisconnect(UserData, "10.0.0.1");
  Engine.DoServerLogout(UserData);
  Engine.DoServerStop();
}

TEST(DataEngineTest, ServerHooksRunOnlyOnAServerEngine) {
  TObject userData;
  std::vector<std::string> calls;
  TDataEngine engine;
  SetRecordingServerHooks(engine, calls, &userData);

  // These start with values the engine would not answer, so the checks show that they were
  // overwritten: the pointer becomes null, -1 becomes 0, and the 99 in the record is cleared.
  TObject* data = &userData;
  int32_t count = -1;
  TServerLogRecord record{};
  record[0] = 99;
  bool completed = false;
  CallEveryServerEvent(engine, data, count, record, completed);
  // The hooks are set, yet none ran, because the engine is not of the server type. Each query
  // gives an empty answer instead of failing.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(data, nullptr);  // connect answered nil
  EXPECT_EQ(count, 0);
  EXPECT_EQ(record, TServerLogRecord{});
  EXPECT_FALSE(completed);
  EXPECT_EQ(engine.DoServerConnect(false, "x"), nullptr);

  // The type is looked at when an event is raised, so the hooks set earlier begin to run without
  // being set again.
  engine.SetEngineType(etServer);
  data = nullptr;
  CallEveryServerEvent(engine, data, count, record, completed);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"start", "log 9", "count", "record",
                                      "connect 10.0.0.1 encrypted", "reconnect", "login ann",
                                      "event Nightly", "disconnect 10.0.0.1", "logout", "stop"}));
  EXPECT_EQ(count, 17);
  EXPECT_EQ(record[0], 5);
  EXPECT_TRUE(completed);
  EXPECT_EQ(data, nullptr);
}

TEST(DataEngineTest, AServerProcedureRunsAsLocalCodeOfItsSessionAlsoWhenItFails) {
  TDataEngine engine;
  engine.SetEngineType(etServer);
  FakeSession session;
  // The caller owns the component and passes it to each call, so the hook can make it on the first
  // call and find it again on the next.
  std::unique_ptr<TObject> component;
  TServerProcedureData params;
  params.Record = {1, 2};
  TServerProcedureData results;
  // Old results are put in first: both parts must be emptied before the procedure runs, even when
  // there is no hook to run.
  results.Record = {7};
  results.Blobs.push_back({1});

  engine.DoServerProcedure(session, "Proc1", component, params, results);
  EXPECT_TRUE(results.Record.empty());
  EXPECT_TRUE(results.Blobs.empty());
  // With no hook there is no local code to run, so the session is not marked at all.
  EXPECT_TRUE(session.LocalAccessMarks.empty());

  engine.SetServerProcedureHandler([&](IDataSession& Session, const std::string& Name,
                                       std::unique_ptr<TObject>& Component,
                                       const TServerProcedureData& In, TServerProcedureData& Out) {
    EXPECT_EQ(&Session, &session);
    // During the hook the session has been marked once, with true; the false that ends the local
    // access may follow only after the hook returns.
    EXPECT_EQ(session.LocalAccessMarks, std::vector<bool>{true});
    EXPECT_EQ(In.Record, (std::vector<uint8_t>{1, 2}));
    if (!Component) Component = std::make_unique<TObject>();
    if (Name == "Failing") throw EConvertError("procedure failed");
    Out.Record = {3};
  });
  engine.DoServerProcedure(session, "Proc1", component, params, results);
  EXPECT_EQ(results.Record, std::vector<uint8_t>{3});
  EXPECT_NE(component, nullptr);
  EXPECT_EQ(session.LocalAccessMarks, (std::vector<bool>{true, false}));

  session.LocalAccessMarks.clear();
  // The exception reaches the caller with its own type, and the mark is still taken back.
  // Otherwise the session would go on counting as local code after a failed procedure.
  EXPECT_THROW(engine.DoServerProcedure(session, "Failing", component, params, results),
               EConvertError);
  EXPECT_EQ(session.LocalAccessMarks, (std::vector<bool>{true, false}));
}

TEST(DataEngineTest, TheProcessWideEngineIsMadeOnce) {
  // This needs a process in which no engine has been made yet, so other tests must not leave one
  // behind.
  ASSERT_EQ(DataEngine(), nullptr);
  CreateDataEngine();
  TDataEngine* engine = DataEngine();
  ASSERT_NE(engine, nullptr);
  // A second call keeps the existing engine, so pointers already handed out stay valid.
  CreateDataEngine();
  EXPECT_EQ(DataEngine(), engine);
  FreeDataEngine();
  EXPECT_EQ(DataEngine(), nullptr);
  // Freeing when there is no engine is accepted, so shutdown code may call this twice.
  FreeDataEngine();
}

}  // namespace
}  // namespace tablestore
