#include "platform/locale/code_page.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>

namespace {

// Unicode places of the bytes 0x80-0x9F; the undefined bytes keep their own value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

// Letters whose accent is part of the letter itself (no canonical decomposition), with the plain
// letter that stands for them.
struct FitPair {
  char32_t from;
  char to;
};
constexpr FitPair kAtomicLetters[] = {
    {0x0110, 'D'}, {0x0111, 'd'}, {0x0126, 'H'}, {0x0127, 'h'}, {0x0131, 'i'},
    {0x0141, 'L'}, {0x0142, 'l'}, {0x0166, 'T'}, {0x0167, 't'}, {0x0180, 'b'},
    {0x0197, 'I'}, {0x01B5, 'Z'}, {0x01B6, 'z'},
};

}  // namespace

char16_t AnsiCharToWide(uint8_t Byte) {
  if (Byte >= 0x80 && Byte <= 0x9F) return kHighControls[Byte - 0x80];
  return Byte;
}

bool WideCharToAnsi(char16_t C, uint8_t& Byte) {
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
    Byte = static_cast<uint8_t>(C);
    return true;
  }
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == C) {
      Byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

uint8_t BestFitAnsiChar(char32_t C) {
  uint8_t byte = 0;
  if (C <= 0xFFFF && WideCharToAnsi(static_cast<char16_t>(C), byte)) return byte;
  for (const FitPair& pair : kAtomicLetters) {
    if (pair.from == C) return static_cast<uint8_t>(pair.to);
  }
  // A letter with accents decomposes into its base and combining marks: keep the base when the
  // code page has it.
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
  icu::UnicodeString decomposition;
  if (U_SUCCESS(error) && C <= 0x10FFFF &&
      nfd->getDecomposition(static_cast<UChar32>(C), decomposition)) {
    UChar32 base = decomposition.char32At(0);
    if (base != static_cast<UChar32>(C)) return BestFitAnsiChar(static_cast<char32_t>(base));
  }
  return '?';
}
