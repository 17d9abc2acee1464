// One locale that a table may name: its id, its display name and abbreviation, and the order of
// the 256 characters under it, which the cursors use to fill and step through key ranges.
//
// The engine object builds its locale list once; the character order is built on the first
// request, exactly once even when several threads ask at the same time, and never changes
// afterwards, so reading it needs no lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace tablestore {

class TDataLocale {
 public:
  TDataLocale(uint32_t LocaleId, std::string Name, std::string Abbreviation);
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  // 0 for "ANSI Standard".
  uint32_t LocaleId() const { return localeId_; }
  const std::string& Name() const { return name_; }
  const std::string& Abbreviation() const { return abbreviation_; }

  // Entry k is the character at rank k: code order for locale 0, else the 256 characters sorted
  // by the locale's comparison of one-character texts (string sort, non-spacing marks ignored).
  void GetCharOrder(std::array<uint8_t, 256>& Order) const;

 private:
  void BuildCharOrder() const;

  uint32_t localeId_;
  std::string name_;
  std::string abbreviation_;
  mutable std::once_flag orderBuilt_;
  mutable std::array<uint8_t, 256> order_{};
};

}  // namespace tablestore
