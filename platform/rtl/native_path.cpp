#include "platform/rtl/native_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/locale/code_page.h"
#include "platform/locale/locale.h"

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid UTF-8.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& c) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length = lead < 0x80         ? 1
                  : (lead >> 5) == 6  ? 2
                  : (lead >> 4) == 14 ? 3
                  : (lead >> 3) == 30 ? 4
                                      : 0;
  if (length == 0 || i + length > text.size()) return 0;
  static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  c = lead & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of directory dir whose name equals part ignoring case (Windows-1252 case table),
// or an empty text when there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& part) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string wanted = Utf8ToAnsi(part);
  CharUpperA(wanted);
  std::string found;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string ansi = Utf8ToAnsi(name);
    CharUpperA(ansi);
    if (ansi == wanted) {
      found = name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) AppendUtf8(out, AnsiCharToWide(static_cast<uint8_t>(ch)));
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    size_t length = DecodeUtf8(text, i, c);
    if (length == 0) {
      out += '?';
      ++i;
      continue;
    }
    uint8_t byte = 0;
    if (c > 0xFFFF || !WideCharToAnsi(static_cast<char16_t>(c), byte)) byte = BestFitAnsiChar(c);
    out += static_cast<char>(byte);
    i += length;
  }
  return out;
}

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
