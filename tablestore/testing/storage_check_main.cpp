// The storage layer on its own: a program built from storage and storage/lib and the platform
// libraries alone. That it compiles and links shows that storage needs nothing of the layers
// above it; what it runs shows the engine working without them: files through the registry,
// errors raised with their context, and the expression node pool refused while no expression
// engine has registered one. Prints the first failed check and exits with 1.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

bool Check(bool Condition, const char* What) {
  if (!Condition) std::fprintf(stderr, "storage check failed: %s\n", What);
  return Condition;
}

bool FileRoundTrip(TDataEngine& Engine) {
  const char kBytes[] = "storage alone";
  const TFileOpenResult created = Engine.CreateFile("check\\alone.dat", {.InMemory = true});
  if (!Check(!created.Failed(), "an in-memory file is created")) return false;
  const bool written =
      created.File->Write(created.Handle, kBytes, sizeof kBytes) == int32_t{sizeof kBytes};
  Engine.CloseFile(created.File, true, created.Handle);
  if (!Check(written, "the file is written")) return false;

  const TFileOpenResult opened = Engine.OpenFile("CHECK\\ALONE.DAT", {.InMemory = true});
  if (!Check(!opened.Failed() && opened.File == created.File,
             "the registry finds the file by its name, ignoring case")) {
    return false;
  }
  char read[sizeof kBytes] = {};
  const int32_t count = opened.File->Read(opened.Handle, read, sizeof read);
  Engine.CloseFile(opened.File, true, opened.Handle);
  return Check(count == int32_t{sizeof kBytes} && std::memcmp(read, kBytes, sizeof read) == 0,
               "the file reads back what was written");
}

bool ErrorCarriesItsSite(TDataEngine& Engine) {
  try {
    Engine.RaiseError(STORE_HEADERCORRUPT, {.Table = "Alone"});
  } catch (const EStoreEngineError& Error) {
    return Check(Error.ErrorCode() == STORE_HEADERCORRUPT && Error.TableName() == "Alone" &&
                     std::string(Error.Message()).find("Alone") != std::string::npos,
                 "an engine error carries its code and table");
  }
  return Check(false, "RaiseError raises");
}

bool NoNodePoolWithoutExpressions(TDataEngine& Engine) {
  try {
    Engine.AllocToken();
  } catch (const EInvalidOperation&) {
    return true;
  }
  return Check(false, "lending a node without an expression engine is refused");
}

int Run() {
  CreateDataEngine();
  TDataEngine& engine = *DataEngine();
  engine.Start(TServerSettings());
  const bool passed =
      FileRoundTrip(engine) && ErrorCarriesItsSite(engine) && NoNodePoolWithoutExpressions(engine);
  engine.Stop();
  FreeDataEngine();
  return passed ? 0 : 1;
}

}  // namespace
}  // namespace tablestore

int main() {
  try {
    return tablestore::Run();
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "storage check failed: %s\n", Error.what());
    return 1;
  }
}
