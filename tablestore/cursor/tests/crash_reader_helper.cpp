// Helper command of the crash reader tests: a reader in a process of its own that walks the
// crash tables over and over, with caches of a few units so that most of what it reads comes
// from the files, while another process works on them and dies.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/crash_reader_support.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// A line from the test waits on standard input. It is read here byte by byte, past the standard
// library's buffer, so that a line the test wrote is either read or still waiting where poll sees
// it.
bool LineWaiting() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Reads up to the end of the test's next line (or of standard input).
void ReadLine() {
  char c = 0;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }
}

// crash-reader <directory> <keep|reopen>: opens the crash tables, walks each once and prints
// "ready"; after the test's next line walks them again and again (with "reopen", the tables are
// closed and opened again before every other walk) until another line comes, then prints each
// table with the walk digests it saw ("<table> <digest>", or "<table> error <code>" for a walk
// that failed other than on a lock), and "end".
int CrashReader(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  SessionEngine engine;
  UseSmallCaches();
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  const bool reopen = Args[1] == "reopen";
  std::map<std::string, TDataCursor*> cursors;
  for (const std::string& table : kCrashTables)
    cursors[table] = &CrashCursor(*database, table, true);
  std::map<std::string, std::set<std::string>> seen;
  auto walk = [&](bool Reopen) {
    for (const std::string& table : kCrashTables) {
      TDataCursor& cursor = *cursors[table];
      try {
        // A cursor whose open was refused a lock is opened again.
        if (Reopen && cursor.IsOpen()) cursor.CloseCursor();
        if (!cursor.IsOpen()) cursor.OpenCursor();
        seen[table].insert(WalkDigest(cursor));
      } catch (const EStoreEngineError& e) {
        const int code = e.ErrorCode();
        // Refused a lock while the writer held the table: no walk.
        if (code == STORE_READLOCK || code == STORE_LOCKWRITELOCK) continue;
        seen[table].insert("error " + std::to_string(code));
      }
    }
  };
  walk(false);
  seen.clear();
  HelperReady();
  ReadLine();
  for (int64_t n = 0; n == 0 || !LineWaiting(); ++n) walk(reopen && n % 2 == 1);
  ReadLine();
  for (const auto& [table, digests] : seen) {
    for (const std::string& digest : digests) std::printf("%s %s\n", table.c_str(), digest.c_str());
  }
  std::printf("end\n");
  std::fflush(stdout);
  return kHelperGranted;
}

STORE_HELPER_COMMAND("crash-reader", CrashReader);

}  // namespace
}  // namespace tablestore::testing_support
