// The engine component: its settings as the engine object receives them, the guard while
// active, the use count, the extensions and the engine error's message.
#include "tablestore/components/store_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tablestore/components/store_params.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/storage/data_engine.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;

// Drives the engine component through its setters and reads the outcome from the engine object
// that DataEngine() returns, so that both sides are seen to agree. A StartedComponents at the head
// of each test provides the component and the engine object. Settings have to be made while the
// engine is inactive or loading, and some of them are judged only when it is activated. The last
// test follows a server procedure: parameters are packed into a record with separate BLOB values,
// handed to an event on a wrapper session, and packed again as results.
TEST(StoreEngineTest, BufferLimitsAreRaisedToTheirMinimums) {
  StartedComponents components;
  TStoreEngine& engine = components.Engine();
  struct Case {
    const char* what;
    std::function<void(int32_t)> set;
    std::function<int32_t()> engineValue;
    int32_t given;
    int32_t kept;
  };
  // Taken by reference, so each row reads what the engine holds after its own setter ran.
  const TEngineSettings& settings = DataEngine()->Settings;
  // Limits below the minimum are raised without an error, zero and negative values included: a
  // data size of 100 becomes 8192. The last row shows that 40000, above the minimum of 32, is kept
  // as given.
  const Case cases[] = {
      {"data size", [&](int32_t V) { engine.SetMaxTableDataBufferSize(V); },
       [&] { return settings.MaxTableDataBufferSize; }, 100, 8192},
      {"data count", [&](int32_t V) { engine.SetMaxTableDataBufferCount(V); },
       [&] { return settings.MaxTableDataBufferCount; }, 3, 16},
      {"index size", [&](int32_t V) { engine.SetMaxTableIndexBufferSize(V); },
       [&] { return settings.MaxTableIndexBufferSize; }, 1000, 32768},
      {"index count", [&](int32_t V) { engine.SetMaxTableIndexBufferCount(V); },
       [&] { return settings.MaxTableIndexBufferCount; }, 0, 8},
      {"BLOB size", [&](int32_t V) { engine.SetMaxTableBlobBufferSize(V); },
       [&] { return settings.MaxTableBlobBufferSize; }, -5, 8192},
      {"BLOB count", [&](int32_t V) { engine.SetMaxTableBlobBufferCount(V); },
       [&] { return settings.MaxTableBlobBufferCount; }, 0, 32},
      {"BLOB count above", [&](int32_t V) { engine.SetMaxTableBlobBufferCount(V); },
       [&] { return settings.MaxTableBlobBufferCount; }, 40000, 40000},
  };
  for (const Case& c : cases) {
    c.set(c.given);
    EXPECT_EQ(c.engineValue(), c.kept) << c.what;
  }
}

TEST(StoreEngineTest, ThresholdsAboveAHundredAreIgnoredYetPassedOn) {
  StartedComponents components;
  TStoreEngine& engine = components.Engine();
  // A threshold above 100 raises nothing and changes nothing: 150 is dropped, and 90 stays in the
  // component and in the engine object.
  engine.SetTableFilterScanThreshhold(150);
  EXPECT_EQ(engine.TableFilterScanThreshhold(), 90);
  EXPECT_EQ(DataEngine()->Settings.TableFilterScanThreshhold, 90);
  engine.SetTableFilterIndexThreshhold(101);
  EXPECT_EQ(engine.TableFilterIndexThreshhold(), 1);
  // 100 itself is still accepted.
  engine.SetTableFilterIndexThreshhold(100);
  EXPECT_EQ(DataEngine()->Settings.TableFilterIndexThreshhold, 100);
}

TEST(StoreEngineTest, ExtensionsGetTheirDotAndMustStayApart) {
  StartedComponents components;
  TStoreEngine& engine = components.Engine();
  // A missing dot is put in front, while ".mem" below already has one and is kept as it is.
  engine.SetTableIndexExtension("ndx");
  EXPECT_EQ(engine.TableIndexExtension(), ".ndx");
  EXPECT_EQ(DataEngine()->Settings.TableIndexExtension, ".ndx");
  engine.SetTableBlobExtension(".mem");
  EXPECT_EQ(DataEngine()->Settings.TableBlobExtension, ".mem");

  // The setter accepts this although it clashes with ".ndx" apart from case. Extensions are
  // compared with each other only on activation, so they can be changed one at a time.
  engine.SetTableDataBackupExtension("NDX");
  EXPECT_EQ(Raised([&] { engine.SetActive(true); }),
            "The table file extensions must not be empty and must differ from each other");
  EXPECT_FALSE(engine.Active());
  // The dot is added to an empty text too, so activation has to treat "." as an empty extension.
  engine.SetTableDataBackupExtension("");
  EXPECT_EQ(engine.TableDataBackupExtension(), ".");
  EXPECT_NE(Raised([&] { engine.SetActive(true); }), "(nothing raised)");
  // The two refused activations leave the component usable; with a distinct extension the next one
  // succeeds.
  engine.SetTableDataBackupExtension(".dbk");
  engine.SetActive(true);
  EXPECT_TRUE(engine.Active());
}

TEST(StoreEngineTest, SettingsAreGuardedWhileActiveButNotWhileLoading) {
  StartedComponents components;
  TStoreEngine& engine = components.Engine();
  engine.SetActive(true);
  const std::string active = "Cannot perform this operation when the engine is active";
  // Kept as functions so that each setter runs inside Raised, after the engine has become active.
  const std::function<void()> guarded[] = {
      [&] { engine.SetMaxTableDataBufferSize(65536); },
      [&] { engine.SetTableDataExtension(".x"); },
      [&] { engine.SetTableFilterIndexThreshhold(5); },
      [&] { engine.SetTableReadLockWaitTime(9); },
      [&] { engine.SetEngineType(etServer); },
      [&] { engine.SetEngineSignature("Other"); },
      [&] { engine.SetLargeFileSupport(true); },
      [&] { engine.SetServerSettings(TServerSettings()); },
  };
  for (const auto& set : guarded) EXPECT_EQ(Raised(set), active);
  // One of the refused calls tried to set ".x"; the old value shows that the guard acts before
  // anything reaches the engine object.
  EXPECT_EQ(DataEngine()->Settings.TableDataExtension, ".dat");

  engine.BeginLoading();
  engine.SetActive(true);  // remembered for the end of loading
  // This same call was refused above. Between BeginLoading and EndLoading it is accepted, and once
  // loading ends the engine object has the 9.
  engine.SetTableReadLockWaitTime(9);
  engine.EndLoading();
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(DataEngine()->Settings.TableReadLockWaitTime, 9);

  engine.SetActive(false);
  const std::string signature = engine.EngineSignature();
  // Set behind the component's back: if the next call passed its value on, "marker" would be
  // overwritten.
  DataEngine()->SetEngineSignature("marker");
  engine.SetEngineSignature("TABLESTORE");  // only the case differs: nothing happens
  EXPECT_EQ(engine.EngineSignature(), signature);
  EXPECT_EQ(DataEngine()->EngineSignature(), "marker");
}

TEST(StoreEngineTest, OneComponentIsUsedTwiceAtMost) {
  StartedComponents components;
  // No second object is made. The started components hold the first use, this call counts the
  // second, and the next one is refused.
  TStoreEngine* second = TStoreEngine::NewInstance();
  EXPECT_EQ(second, &components.Engine());
  EXPECT_EQ(Raised([] { TStoreEngine::NewInstance(); }), "An engine component already exists");
  // Gives back one use only, so the component and its engine object both stay.
  TStoreEngine::FreeInstance();
  EXPECT_EQ(TStoreEngine::Instance(), second);
  EXPECT_NE(DataEngine(), nullptr);
  // Ends the remaining use, and with it go the component, the engine object and the default
  // session.
  StopStoreComponents();
  EXPECT_EQ(TStoreEngine::Instance(), nullptr);
  EXPECT_EQ(DataEngine(), nullptr);
  EXPECT_EQ(GetDefaultSession(), nullptr);
}

TEST(StoreEngineTest, AnEngineErrorsMessageLeadsWithItsCode) {
  StartedComponents components;
  const std::string text = DataEngine()->FormatErrorMessage(STORE_KEYORRECDELETED);
  ASSERT_FALSE(text.empty());
  try {
    DataEngine()->RaiseError(STORE_KEYORRECDELETED, {.Table = "Accounts"});
    FAIL() << "nothing raised";
  } catch (const EStoreEngineError& Error) {
    // Searching backwards from position 0 can match only at the start of the message. The blank
    // after 8708 keeps a longer code with the same first digits from passing.
    EXPECT_EQ(Error.Message().rfind("Store Engine Error # 8708 ", 0), 0u) << Error.Message();
    EXPECT_EQ(Error.TableName(), "Accounts");
  }
}

TEST(StoreEngineTest, HooksAreRegisteredOnlyWhileTheirEventIsSet) {
  StartedComponents components;
  TStoreEngine& engine = components.Engine();
  EXPECT_FALSE(static_cast<bool>(DataEngine()->CompressHandler()));
  int calls = 0;
  engine.SetOnCompress([&](TObject* Sender, const uint8_t*, int32_t InBytes, uint8_t Level,
                           std::vector<uint8_t>& Out) {
    EXPECT_EQ(Sender, &engine);
    ++calls;
    // Stands in for real compression with a result that shows its inputs: 3 bytes at level 6
    // become three bytes of value 6.
    Out.assign(static_cast<size_t>(InBytes), Level);
  });
  ASSERT_TRUE(static_cast<bool>(DataEngine()->CompressHandler()));
  const std::vector<uint8_t> out = DataEngine()->Compress("abc", 3, 6);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out, std::vector<uint8_t>(3, 6));
  // Clearing the event also unregisters the engine's handler, so the engine is not left calling an
  // empty function.
  engine.SetOnCompress(nullptr);
  EXPECT_FALSE(static_cast<bool>(DataEngine()->CompressHandler()));
}

}  // namespace
}  // namespace tablestore

namespace tablestore {
namespace {

// Procedure data as a server hands it over: each BLOB slot's second word indexes Blobs.
TServerProcedureData ProcedureData(const TStoreParams& Params) {
  TParamRecord record;
  Params.BuildParamRecord(record);
  TServerProcedureData data;
  data.Descriptors = record.Descriptors;
  data.Record = record.Record;
  for (const FieldDescriptor& d : data.Descriptors) {
    // The first byte of a field's slot tells whether it has a value; a 0 there means there is no
    // BLOB to hand over.
    if (d.FieldType() != kFieldTypeBlob || data.Record[d.Offset()] == 0) continue;
    int32_t length = 0;
    std::memcpy(&length, &data.Record[d.Offset() + 1u], 4);
    // Field numbers start at 1, the items of the parameter list at 0.
    const std::string text = Params.Items(d.FieldNumber() - 1)->AsString();
    // Taken before the value is appended, so it is the position the value is about to get: 0 for
    // the first BLOB.
    const uint32_t index = static_cast<uint32_t>(data.Blobs.size());
    data.Blobs.emplace_back(text.begin(), text.end());
    // The slot is one flag byte, four bytes of length and four of index, which puts the index at
    // offset 5. Copying bytes avoids an unaligned write.
    std::memcpy(&data.Record[d.Offset() + 5u], &index, 4);
  }
  return data;
}

TEST(StoreEngineTest, ServerProceduresSeeTheirParametersOnAWrapperSession) {
  StartedComponents components;
  TStoreEngine& engine = components.Engine();
  components.Default().Open();
  TDataSession& engineSession = *components.Default().EngineSession();

  TStoreParams params;
  params.AddParam("Count")->SetAsInteger(3);
  params.AddParam("Text")->SetAsMemo("long text");
  TServerProcedureData data = ProcedureData(params);

  // The caller owns the wrapper and passes it by reference, so the engine component can create it
  // when it is first needed.
  std::unique_ptr<TObject> wrapper;
  TServerProcedureData results;
  engine.DoServerProcedure(engineSession, "Nothing", wrapper, data, results);
  EXPECT_EQ(wrapper, nullptr);  // no event: no wrapper

  std::string seen;
  TStoreSession* sessionSeen = nullptr;
  engine.OnServerProcedure = [&](TObject*, TStoreSession* Session, const std::string& Name) {
    sessionSeen = Session;
    TStoreParams& p = Session->ProcedureParams();
    seen = Name + ":" + std::to_string(p.ParamByName("Count")->AsInteger()) + ":" +
           p.ParamByName("Text")->AsString();
    // The new text must come back in the results. Count is left alone, so there are two
    // descriptors but only one BLOB value.
    p.ParamByName("Text")->SetAsMemo("answer");
  };
  engine.DoServerProcedure(engineSession, "Proc", wrapper, data, results);
  EXPECT_EQ(seen, "Proc:3:long text");
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(sessionSeen, wrapper.get());
  EXPECT_TRUE(sessionSeen->Attached());
  EXPECT_EQ(sessionSeen->SessionName(), "Default");
  ASSERT_EQ(results.Descriptors.size(), 2u);
  ASSERT_EQ(results.Blobs.size(), 1u);
  EXPECT_EQ(std::string(results.Blobs[0].begin(), results.Blobs[0].end()), "answer");

  // A BLOB slot naming a value the data does not hold is refused.
  data.Blobs.clear();
  // The slot of Text still holds index 0, which no longer names a value once Blobs is empty.
  EXPECT_EQ(
      Raised([&] { engine.DoServerProcedure(engineSession, "Proc", wrapper, data, results); }),
      "engine 10030");
  // Released here because the event captures seen and sessionSeen, which are declared after the
  // wrapper and would otherwise be destroyed before it.
  wrapper.reset();
}

}  // namespace
}  // namespace tablestore
