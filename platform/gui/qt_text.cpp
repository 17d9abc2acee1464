/*
 * Converts character by character between Windows-1252 bytes and UTF-16, one byte to one QChar
 * going in and one byte per character coming back.
 */
#include "platform/gui/qt_text.h"

#include "platform/locale/code_page.h"

QString ToQString(const std::string& Text) {
  QString out;
  out.reserve(static_cast<qsizetype>(Text.size()));
  for (char c : Text) out.append(QChar(AnsiCharToWide(static_cast<uint8_t>(c))));
  return out;
}

std::string FromQString(const QString& Text) {
  std::string out;
  out.reserve(static_cast<size_t>(Text.size()));
  for (qsizetype i = 0; i < Text.size(); ++i) {
    char32_t code = Text.at(i).unicode();
    if (Text.at(i).isHighSurrogate() && i + 1 < Text.size() && Text.at(i + 1).isLowSurrogate()) {
      code = QChar::surrogateToUcs4(Text.at(i), Text.at(i + 1));
      ++i;
    }
    uint8_t byte = 0;
    if (code > 0xFFFF || !WideCharToAnsi(static_cast<char16_t>(code), byte)) {
      byte = BestFitAnsiChar(code);
    }
    out += static_cast<char>(byte);
  }
  return out;
}
