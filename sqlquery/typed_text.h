// The typed values of sort keys and result columns: the byte form both keep them in, and the
// conversions and messages of texts written into them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/native_forms.h"

namespace sqlquery {

// A value read from or written to a sort key or a result column (`Field`, whose ReadBuffer copies
// the value's bytes out, false when there are none, and whose WriteBuffer copies them in): a
// number little-endian, a Boolean as a 16-bit word 0 or 1, a text zero-terminated in a field of
// `size` bytes (at least 1; a longer text is cut to size - 1 characters).
template <class T, class Field>
std::optional<T> ReadValue(Field& Slot) {
  uint8_t buffer[sizeof(T)];
  if (!Slot.ReadBuffer(buffer)) return std::nullopt;
  return LoadLE<T>(buffer);
}

template <class T, class Field>
void WriteValue(Field& Slot, T Value) {
  uint8_t buffer[sizeof(T)];
  StoreLE<T>(buffer, Value);
  Slot.WriteBuffer(buffer);
}

// A buffer of `size` bytes for one text: on the stack for the usual short texts, so that reading
// or writing one costs no allocation.
class TTextBuffer {
 public:
  explicit TTextBuffer(size_t Size) : size_(Size) {
    if (Size > sizeof inline_) heap_.resize(Size);
  }
  uint8_t* data() { return heap_.empty() ? inline_ : heap_.data(); }
  size_t size() const { return size_; }

 private:
  uint8_t inline_[256];
  std::vector<uint8_t> heap_;
  size_t size_;
};

template <class Field>
std::optional<std::string> ReadText(Field& Slot, size_t Size) {
  TTextBuffer buffer(Size);
  if (!Slot.ReadBuffer(buffer.data())) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(buffer.data());
  return std::string(text, strnlen(text, Size));
}

template <class Field>
void WriteText(Field& Slot, size_t Size, const std::string& Value) {
  TTextBuffer buffer(Size);
  const size_t length = std::min(Value.size(), Size - 1);
  std::memcpy(buffer.data(), Value.data(), length);
  std::memset(buffer.data() + length, 0, Size - length);
  Slot.WriteBuffer(buffer.data());
}

// The text read as a floating-point number under the settings in force; EDataSetQueryError
// "Invalid floating point value %s" when it is none (the empty text included).
double ParseFloatValue(const std::string& Text);

// The text read as a 32-bit integer; EDataSetQueryError "Invalid integer value %s" otherwise.
int32_t ParseIntegerValue(const std::string& Text);

// The empty text is false; a text that matches the start of "FALSE" or "TRUE" (as many
// characters as it has, case ignored) is false or true; EDataSetQueryError
// "Invalid boolean value %s" otherwise.
bool ParseBooleanValue(const std::string& Text);

// "T" or "F": the first letter of "TRUE" or "FALSE".
std::string BooleanLetter(bool Value);

}  // namespace sqlquery
