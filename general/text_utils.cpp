#include "general/text_utils.h"

#include <algorithm>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

namespace general {

namespace {

bool IsSpaceOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Replaces characters for which pred holds by spaces.
template <typename Pred>
void BlankOut(std::string& text, Pred pred) {
  std::replace_if(text.begin(), text.end(), pred, ' ');
}

void SqueezeSpaces(std::string& text) {
  auto end =
      std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; });
  text.erase(end, text.end());
}

}  // namespace

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), IsSpaceOrControl);
}

void CleanText(std::string& text) {
  text = Trim(text);
  if (text.empty()) return;
  BlankOut(text, [](char c) { return static_cast<unsigned char>(c) < 32; });
  text = Trim(text);
  SqueezeSpaces(text);
}

void CleanPrintable(std::string& text) {
  CleanText(text);
  if (IsBlank(text)) return;
  BlankOut(text, [](char c) { return static_cast<unsigned char>(c) > 126; });
  text = Trim(text);
}

void SplitAtChar(char ch, std::string& text, std::string& result) {
  std::string::size_type at = text.find(ch);
  if (at != std::string::npos) text.erase(at);
  text = Trim(text);
  result = text;
}

std::string TextBeforeDot(const std::string& text) {
  return Trim(text.substr(0, text.find('.')));
}

void PadLeft(std::string& text, int width, char ch) {
  if (static_cast<int>(text.size()) >= width) return;
  text.insert(text.begin(), ' ');
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ch);
}

void PadRightWith(std::string& text, int width, char ch) {
  int missing = width - static_cast<int>(text.size());
  if (missing == 1) {
    text += ' ';
  } else if (missing > 1) {
    text.append(static_cast<std::size_t>(missing), ch);
  }
}

void PadRight(std::string& text, int width) {
  if (static_cast<int>(text.size()) < width) text.append(width - text.size(), ' ');
}

std::string ZeroPadText(const std::string& text, int width) {
  std::string result = text;
  if (static_cast<int>(result.size()) < width) result.insert(0, width - result.size(), '0');
  return result;
}

void TruncateText(std::string& text, int n) {
  if (n < 0) n = 0;
  if (static_cast<int>(text.size()) > n) text.resize(static_cast<std::size_t>(n));
}

std::string IntText(int64_t value) {
  return IntToStr(value);
}

std::string SpacedIntText(int64_t value) {
  return " " + IntText(value) + " ";
}

char FirstCharOrSpace(const std::string& text) {
  return IsBlank(text) ? ' ' : text[0];
}

}  // namespace general
