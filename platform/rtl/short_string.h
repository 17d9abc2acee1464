// Fixed-capacity text of the system's layouts: a length byte followed by up to Capacity
// characters (at most 255). Assigning a longer text keeps its first Capacity characters, as the
// original's short strings do; nothing is ever written past the capacity.
//
// In a file or a frame the text takes Capacity + 1 bytes: the length byte, the characters, then
// zeros up to the capacity. Decode treats those bytes as untrusted: a length byte beyond the
// capacity or beyond the bytes at hand is refused, never read past.
//
// A plain value, copied freely; not shared between threads unless read-only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/rtl/exceptions.h"

template <size_t Capacity = 255>
class ShortString {
  static_assert(Capacity >= 1 && Capacity <= 255, "a short string holds 1 to 255 characters");

 public:
  static constexpr size_t kCapacity = Capacity;
  // Bytes the text takes in a layout: the length byte and the characters.
  static constexpr size_t kEncodedSize = Capacity + 1;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: converts like the original

  ShortString& operator=(std::string_view Text) {
    Assign(Text);
    return *this;
  }

  // Keeps at most Capacity characters of text. The text may be (part of) this one's own.
  void Assign(std::string_view Text) {
    const size_t taken = Text.size() < Capacity ? Text.size() : Capacity;
    CopyChars(0, Text.data(), taken);
    std::fill(chars_.begin() + taken, chars_.end(), '\0');
    length_ = static_cast<uint8_t>(taken);
  }

  // Appends as much of text as still fits.
  void Append(std::string_view Text) {
    const size_t room = Capacity - length_;
    const size_t taken = Text.size() < room ? Text.size() : room;
    CopyChars(length_, Text.data(), taken);
    length_ = static_cast<uint8_t>(length_ + taken);
  }

  size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const { return std::string_view(chars_.data(), length_); }
  std::string Str() const { return std::string(View()); }
  // The characters followed by a zero byte, for code that wants a terminated text.
  const char* CStr() const { return chars_.data(); }

  bool operator==(const ShortString& Other) const { return View() == Other.View(); }
  bool operator==(std::string_view Other) const { return View() == Other; }

  // Writes the kEncodedSize bytes of the layout. A smaller destination is a programming error
  // and raises ERangeError without writing anything.
  void Encode(std::span<uint8_t> Out) const {
    if (Out.size() < kEncodedSize) throw ERangeError("Short string destination too small");
    Out[0] = length_;
    std::memcpy(Out.data() + 1, chars_.data(), Capacity);
  }

  // Reads a text written by Encode: the length byte, then that many characters. Returns false
  // and leaves result unchanged when the bytes are too few or the length exceeds Capacity.
  static bool Decode(std::span<const uint8_t> In, ShortString& Result) {
    if (In.empty()) return false;
    const size_t length = In[0];
    if (length > Capacity || In.size() < 1 + length) return false;
    Result.Assign(std::string_view(reinterpret_cast<const char*>(In.data() + 1), length));
    return true;
  }

 private:
  // An empty text may have no characters at all (a null data pointer), and a text may overlap
  // the characters it replaces.
  void CopyChars(size_t At, const char* From, size_t Count) {
    if (Count > 0) std::memmove(chars_.data() + At, From, Count);
  }

  uint8_t length_ = 0;
  // One byte more than the capacity keeps CStr() terminated.
  std::array<char, Capacity + 1> chars_{};
};
