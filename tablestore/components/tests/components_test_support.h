// Test support of the components: the components started for one test (engine component and
// the session "Default", its private directory the test's) with quick lock retries and the
// scripted user interface installed, and a check of the text a failing call raised.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/testing/temp_dir.h"
#include "platform/ui/testing/scripted_ui.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_session.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore::testing_support {

// What Action raised: "engine <code>" for an engine error, the message of any other failure.
inline std::string Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EStoreEngineError& Error) {
    return "engine " + std::to_string(Error.ErrorCode());
  } catch (const Exception& Error) {
    return Error.Message();
  }
  return "(nothing raised)";
}

// A component to own others, as a data module does.
class TModule : public TComponent {
 public:
  TModule() : TComponent(nullptr) {}
};

class StartedComponents {
 public:
  StartedComponents() {
    SetUi(&ui);
    StartStoreComponents();
    TStoreEngine* engine = TStoreEngine::Instance();
    engine->SetTableReadLockRetryCount(1);
    engine->SetTableWriteLockRetryCount(1);
    engine->SetTableTransLockRetryCount(1);
    engine->SetTableReadLockWaitTime(1);
    engine->SetTableWriteLockWaitTime(1);
    engine->SetTableTransLockWaitTime(1);
    // Work tables (results, rebuilt tables) go to a directory of the test's own, not to the
    // current one nor to the test's database (whose transactions a work table would end).
    std::filesystem::create_directory(dir.path() / "work");
    Default().SetPrivateDir(Directory() + "\\work");
  }
  ~StartedComponents() {
    while (TStoreEngine::Instance() != nullptr) StopStoreComponents();
    SetUi(nullptr);
  }
  StartedComponents(const StartedComponents&) = delete;
  StartedComponents& operator=(const StartedComponents&) = delete;

  TStoreEngine& Engine() { return *TStoreEngine::Instance(); }
  TStoreSession& Default() { return *GetDefaultSession(); }
  // A database directory in Windows form, as the components keep it.
  std::string Directory() const {
    std::string path = dir.path().string();
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  ScriptedUi ui;
  ::testing_support::TempDir dir;
};

}  // namespace tablestore::testing_support
