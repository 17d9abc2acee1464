/*
 * Moves values between a token's raw value buffer and C++ types: zero-terminated text,
 * little-endian numbers and BCD records. The text and BCD writers adjust the data size before they
 * copy, while the boolean, integer and float writers store the value bytes alone and leave the
 * data size to the caller. ConcatenationSize yields a 64-bit size of the kind that
 * CheckedResultSize refuses or narrows.
 */
#include "tablestore/expr/token_values.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

std::string_view TokenText(const TExpToken& Token) {
  const auto* text = reinterpret_cast<const char*>(Token.Value());
  return std::string_view(text, strnlen(text, Token.ValueCapacity()));
}

const char* TerminatedText(const TExpToken& Token, std::string& Scratch) {
  const std::string_view text = TokenText(Token);
  // A view as long as the buffer means that no zero was found, so only then is a copy needed. The
  // pointer is good only while the token's buffer and Scratch stay unchanged.
  if (text.size() < static_cast<size_t>(Token.ValueCapacity())) return text.data();
  Scratch.assign(text);
  return Scratch.c_str();
}

void SetTokenText(TExpToken& Token, std::string_view Text) {
  const auto needed = static_cast<int32_t>(Text.size()) + 1;
  // Grows but never shrinks: "abc" needs 4 bytes, and a token of data size 21 stays at 21.
  if (Token.DataSize() < needed) Token.SetDataSize(needed);
  std::memcpy(Token.Value(), Text.data(), Text.size());
  Token.Value()[Text.size()] = 0;
}

void SetExactText(TExpToken& Token, std::string_view Text) {
  Token.SetDataSize(static_cast<int32_t>(Text.size()) + 1);
  std::memcpy(Token.Value(), Text.data(), Text.size());
  Token.Value()[Text.size()] = 0;
}

int64_t ConcatenationSize(const TExpToken& Left, const TExpToken& Right) {
  // Each size counts its own terminator and the result needs one: "ab" (3) and "cde" (4) give 6.
  // An empty size of 0 counts as 1.
  return int64_t{std::max(Left.DataSize(), 1)} + std::max(Right.DataSize(), 1) - 1;
}

std::string TooLargeResultMessage(const std::string& Function) {
  return "The result of " + Function + " is larger than the largest value allowed";
}

int32_t CheckedResultSize(int64_t Size, const std::string& Function) {
  // Compared before the cast, since a size beyond 32 bits would otherwise wrap and could pass.
  if (Size > kMaxValueSize) {
    RaiseExpressionError(kErrorSqlExec, "", "", TooLargeResultMessage(Function), 0, 0);
  }
  return static_cast<int32_t>(std::max<int64_t>(Size, 1));
}

int64_t TokenInteger(const TExpToken& Token) {
  return LargeIntegerValueOf(Token.DataType, Token.Value());
}

Currency TokenCurrency(const TExpToken& Token) {
  return BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Token.Value(), kBcdSize)));
}

uint16_t TokenBoolean(const TExpToken& Token) {
  // The stored 16 bits come back as they are, so test for non-zero rather than for 1.
  return ReadLE<uint16_t>(Token.Value());
}

void SetTokenBoolean(TExpToken& Token, bool Value) {
  WriteLE<uint16_t>(Token.Value(), Value ? 1 : 0);
}

void SetTokenInteger(TExpToken& Token, int32_t Value) {
  WriteLE<int32_t>(Token.Value(), Value);
}

void SetTokenLargeInt(TExpToken& Token, int64_t Value) {
  WriteLE<int64_t>(Token.Value(), Value);
}

void SetTokenFloat(TExpToken& Token, double Value) {
  WriteLE<double>(Token.Value(), Value);
}

void SetTokenBcd(TExpToken& Token, Currency Amount, uint8_t Scale) {
  TBcd value;
  // A Currency has four decimals, so a scale of 6 is stored as 4.
  if (!CurrencyToBcd(Amount, value, 32, std::min<int32_t>(Scale, 4))) {
    throw EOverflow("Floating point overflow");
  }
  const auto bytes = BcdToBytes(value);
  if (Token.DataSize() < static_cast<int32_t>(bytes.size())) {
    Token.SetDataSize(static_cast<int32_t>(bytes.size()));
  }
  std::memcpy(Token.Value(), bytes.data(), bytes.size());
}

void SetTokenNull(TExpToken& Token) {
  Token.IsNull = 1;
  // The smaller of the two sizes keeps the fill inside the buffer.
  std::memset(Token.Value(), 0, std::min(Token.DataSize(), Token.ValueCapacity()));
}

int32_t Int32Result(int64_t Value) {
  if (Value < INT32_MIN || Value > INT32_MAX) throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(Value);
}

double CheckedFloat(double Value) {
  if (std::isnan(Value)) throw EInvalidOp("Invalid floating point operation");
  if (std::isinf(Value)) throw EOverflow("Floating point overflow");
  return Value;
}

}  // namespace tablestore
