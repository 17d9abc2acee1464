// Reading and writing the values that expression tokens carry, for the evaluator and the
// operators. A token's value buffer may come from an untrusted stream, so texts are never read
// past the buffer, whatever its bytes hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/rtl/currency.h"
#include "tablestore/expr/exp_token.h"

namespace tablestore {

// The text of a string or BLOB value: its bytes up to the first zero, within the value buffer.
std::string_view TokenText(const TExpToken& Token);
// The text as a zero-terminated string: the value buffer itself when a zero ends the text inside
// it, else a copy kept in Scratch.
const char* TerminatedText(const TExpToken& Token, std::string& Scratch);
// Makes the token a string (or keeps it a BLOB) holding Text; the data size grows to hold it.
void SetTokenText(TExpToken& Token, std::string_view Text);

// Makes Text, with its terminator, the token's value; the data size becomes exactly that.
void SetExactText(TExpToken& Token, std::string_view Text);

// The size of two texts joined: both texts and one terminator (at least the terminator), counted
// in 64 bits so that the caller can refuse a size beyond kMaxValueSize.
int64_t ConcatenationSize(const TExpToken& Left, const TExpToken& Right);

// The message of the error (11950) raised when the result of a function or operator would be
// larger than kMaxValueSize.
std::string TooLargeResultMessage(const std::string& Function);
// The size of a computed result, counted in 64 bits from the value it really holds (at least 1);
// one beyond kMaxValueSize raises 11950 with that message. A text is not held to the 512
// characters of a declared string.
int32_t CheckedResultSize(int64_t Size, const std::string& Function);

// The value of a smallint, integer, word or largeint; 0 for other types.
int64_t TokenInteger(const TExpToken& Token);
// A BCD value as a currency amount (an invalid record raises EConvertError).
Currency TokenCurrency(const TExpToken& Token);
uint16_t TokenBoolean(const TExpToken& Token);

void SetTokenBoolean(TExpToken& Token, bool Value);
void SetTokenInteger(TExpToken& Token, int32_t Value);
void SetTokenLargeInt(TExpToken& Token, int64_t Value);
void SetTokenFloat(TExpToken& Token, double Value);
// Stores the amount as a BCD of precision 32 and the given scale.
void SetTokenBcd(TExpToken& Token, Currency Amount, uint8_t Scale);

// Makes the token NULL with its value zero-filled over its data size.
void SetTokenNull(TExpToken& Token);

// A 64-bit result of arithmetic whose type is a 32-bit integer; one that does not fit raises
// EIntOverflow.
int32_t Int32Result(int64_t Value);

// A double result of arithmetic: an infinity raises EOverflow and a NaN EInvalidOp, as the
// processor's floating-point unit trapped them.
double CheckedFloat(double Value);

}  // namespace tablestore
