// Helper command of the crash tests: the scripted work over a database, ended by the fault plan
// at a chosen file operation.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/crash_test_support.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// The letter of each counted operation, for the test's choice of kill points.
char OperationLetter(TOsFileOperation Operation) {
  switch (Operation) {
    case osfoCreate:
      return 'c';
    case osfoWrite:
      return 'w';
    case osfoSetEnd:
      return 't';
    case osfoFlush:
      return 'f';
    case osfoDelete:
      return 'd';
    case osfoRename:
      return 'r';
    case osfoSyncFolder:
      return 's';
    default:
      return '?';
  }
}

// crash-scenario <directory> <scenario> <n> <die|power-cut|power-cut-after>: runs the scenario
// over the directory's database (crash_test_support.h). With n of -1 it runs to its end and
// prints the operations it made, one letter each; otherwise the n-th change of a file or folder
// (from 0) ends the process as a crash or a power cut would. Prints "done" when the work
// returned; with power-cut-after the power then goes at once.
int CrashScenario(const std::vector<std::string>& Args) {
  if (Args.size() != 4) return kHelperUsageError;
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  TOsFaultPlan plan;
  plan.FailAfter = std::atoll(Args[2].c_str());
  plan.Operations = osfoChanges;
  plan.Action = Args[3] == "die" ? TOsFaultAction::Die : TOsFaultAction::PowerCut;
  if (plan.Action == TOsFaultAction::PowerCut) OsStartPowerCutRecording();
  const bool cutAfter = Args[3] == "power-cut-after";
  OsSetFaultPlan(plan);
  RunCrashScenario(*database, Args[1]);
  const std::vector<TOsFileOperation> log = OsFaultCallLog();
  OsClearFaultPlan();
  std::printf("done\n");
  if (plan.FailAfter < 0) {
    std::string letters;
    for (TOsFileOperation operation : log) letters += OperationLetter(operation);
    std::printf("%s\n", letters.c_str());
  }
  std::fflush(stdout);
  if (cutAfter) {
    OsSimulatePowerCut();
    kill(getpid(), SIGKILL);
  }
  return kHelperGranted;
}

STORE_HELPER_COMMAND("crash-scenario", CrashScenario);

}  // namespace
}  // namespace tablestore::testing_support
