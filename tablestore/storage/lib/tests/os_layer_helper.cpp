// Helper commands for the operating-system layer's two-process tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// lock <file> <offset> <length>: whether this process can lock the range (the lock ends with
// the process).
int TryLock(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  const TOsFileHandle file = OsOpenFile(Args[0], false, false, false, false);
  if (file == kOsInvalidFileHandle) return kHelperUsageError;
  return OsLockFile(file, std::atoll(Args[1].c_str()), std::atoll(Args[2].c_str()))
             ? kHelperGranted
             : kHelperRefused;
}

// hold-lock <file> <offset> <length>: locks the range, says "ready" and keeps it until released.
int HoldLock(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  const TOsFileHandle file = OsOpenFile(Args[0], false, false, false, false);
  if (file == kOsInvalidFileHandle) return kHelperUsageError;
  if (!OsLockFile(file, std::atoll(Args[1].c_str()), std::atoll(Args[2].c_str())))
    return kHelperRefused;
  HelperReady();
  HelperWaitForParent();
  return kHelperGranted;
}

// open <file> <exclusive 0|1>: whether this process can open the file for reading and writing.
int TryOpen(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  return OsOpenFile(Args[0], false, Args[1] == "1", false, false) != kOsInvalidFileHandle
             ? kHelperGranted
             : kHelperRefused;
}

// write-and-die <file> <action die|power-cut> <n> [mapped]: creates the file, flushes it and its
// folder, then writes "a", "b", "c", ... one byte per call; the plan ends the process at its n-th
// write (counted from 0), before that write. With power-cut, writes not flushed are lost as well;
// the second write is flushed, so "ab" stays. With mapped, the file is made 26 zero bytes long
// before the flush and the bytes are stored through a map of it, one store per letter.
int WriteAndDie(const std::vector<std::string>& Args) {
  if (Args.size() != 3 && Args.size() != 4) return kHelperUsageError;
  const bool mapped = Args.size() == 4 && Args[3] == "mapped";
  constexpr int64_t kLetters = 26;
  const TOsFileHandle file = OsCreateFile(Args[0], false, false);
  if (file == kOsInvalidFileHandle) return kHelperUsageError;
  const std::string& name = Args[0];
  TOsFileMap map;
  if (mapped && (!OsTruncateFile(file, kLetters) || !OsMapFile(file, kLetters, map))) {
    return kHelperUsageError;
  }
  if (!OsFlushFile(file) || !OsSyncFolder(name.substr(0, name.find_last_of('/') + 1))) {
    return kHelperUsageError;
  }
  OsStartPowerCutRecording();
  TOsFaultPlan plan;
  plan.FailAfter = std::atoll(Args[2].c_str());
  plan.Operations = osfoWrite;
  plan.Action = Args[1] == "die" ? TOsFaultAction::Die : TOsFaultAction::PowerCut;
  OsSetFaultPlan(plan);
  for (char c = 'a'; c <= 'z'; ++c) {
    const bool written =
        mapped ? OsWriteMapped(map, c - 'a', &c, 1) : OsWriteFile(file, &c, 1) == 1;
    if (!written) return kHelperUsageError;
    if (c == 'b' && !OsFlushFile(file)) return kHelperUsageError;
  }
  return kHelperGranted;
}

// open-then-write <file> open|create: says ready and waits; then opens the file shared (or
// creates it), prints "opened" or "refused" and waits again; then writes "late" at its start,
// flushes it and exits granted when both succeeded.
int OpenThenWrite(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  HelperReady();
  HelperWaitForParent();
  const TOsFileHandle file = Args[1] == "create" ? OsCreateFile(Args[0], false, false)
                                                 : OsOpenFile(Args[0], false, false, false, false);
  std::puts(file == kOsInvalidFileHandle ? "refused" : "opened");
  std::fflush(stdout);
  if (file == kOsInvalidFileHandle) return kHelperRefused;
  HelperWaitForParent();
  const bool written = OsWriteFileAt(file, 0, "late", 4) == 4 && OsFlushFile(file);
  return written ? kHelperGranted : kHelperRefused;
}

STORE_HELPER_COMMAND("lock", TryLock);
STORE_HELPER_COMMAND("write-and-die", WriteAndDie);
STORE_HELPER_COMMAND("hold-lock", HoldLock);
STORE_HELPER_COMMAND("open", TryOpen);
STORE_HELPER_COMMAND("open-then-write", OpenThenWrite);

}  // namespace
}  // namespace tablestore::testing_support
