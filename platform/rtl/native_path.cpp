#include "platform/rtl/native_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/locale/locale.h"
#include "platform/rtl/wide_text.h"

namespace {

bool Exists(const std::string& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0;
}

// The name compared ignoring case: the exact Windows-1252 text, upper-cased through the fixed
// case table. False for a name the code page cannot hold, which therefore never matches: a
// stand-in character ("l" for "ł") would open another file than the one asked for.
bool CaseKey(std::string_view Utf8Name, std::string& Key) {
  if (!TryUtf8ToAnsi(Utf8Name, Key)) return false;
  CharUpperA(Key);
  return true;
}

// The entry of directory dir whose name equals part ignoring case (Windows-1252 case table),
// or an empty text when there is none.
std::string FindIgnoringCase(const std::string& Dir, const std::string& Part) {
  std::string wanted;
  if (!CaseKey(Part, wanted)) return std::string();
  DIR* d = ::opendir(Dir.empty() ? "." : Dir.c_str());
  if (d == nullptr) return std::string();
  std::string found;
  std::string key;
  while (dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (CaseKey(name, key) && key == wanted) {
      found = name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string NativeFileName(const std::string& FileName) {
  std::string path = AnsiToUtf8(FileName);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || Exists(path)) return path;
  // Walk the parts from the root; stop adjusting at the first part that does not exist at all.
  std::string result;
  size_t start = 0;
  if (path[0] == '/') {
    result = "/";
    start = 1;
  }
  bool adjusting = true;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    std::string part = path.substr(start, end - start);
    std::string candidate = result + part;
    if (adjusting && !part.empty() && part != "." && part != ".." && !Exists(candidate)) {
      std::string existing = FindIgnoringCase(result, part);
      if (existing.empty()) {
        adjusting = false;
      } else {
        candidate = result + existing;
      }
    }
    result = candidate;
    if (slash == std::string::npos) break;
    result += '/';
    start = slash + 1;
  }
  return result;
}
