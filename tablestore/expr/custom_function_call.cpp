/*
 * Calls an application-defined function: it looks up the definition, evaluates the declared
 * arguments, lays them out in one record and passes that with its descriptors to the engine's
 * hook. In the record a presence byte goes before each argument's value. Long values stay outside
 * the record, which then holds a length and the handle of a view, so the evaluated arguments and
 * the views must live until the hook returns. The bytes that come back become the value of the
 * result node.
 */
#include "tablestore/expr/custom_function_call.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// Offsets in the parameter record travel as 16-bit descriptor fields.
constexpr size_t kMaxParameterRecordSize = UINT16_MAX;

[[noreturn]] void RaiseCallError(const std::string& Message) {
  RaiseExpressionError(kErrorSqlExec, "", "", Message, 0, 0);
}

// The length of a text without its trailing blanks.
size_t TrimmedLength(std::string_view Text) {
  size_t length = Text.size();
  while (length > 0 && Text[length - 1] == ' ') --length;
  return length;
}

}  // namespace

const TExternalValueView* FindExternalValueView(uint32_t Handle) {
  // The handle may belong to another kind of TSafeObject, and the dynamic cast turns that case
  // into nil.
  return dynamic_cast<const TExternalValueView*>(TSafeObject::FromHandle(Handle));
}

void CallCustomFunction(const TExpToken& Function, TExpToken& Result, const void* RecordBuffer,
                        uint32_t LocaleId, TColumnCallback Callback, void* CallbackData) {
  // Looked up before the arguments are evaluated, so an undefined function costs no evaluation.
  const CustomFunctionRecord* definition = FindCustomFunctionEntry(Function.Text);
  if (definition == nullptr) return;
  const int32_t count = definition->ParamCount;
  if (count > kMaxCustomFunctionParams) {
    RaiseCallError("Too many parameters declared for the custom function " + Function.Text);
  }
  // These owners give the evaluated nodes back on every way out, also when a later argument
  // raises.
  std::vector<TPoolToken> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TExpToken* argument = Function.GetArgument(i);
    if (argument == nullptr) {
      RaiseCallError("Missing argument for the custom function " + Function.Text);
    }
    arguments.emplace_back(
        EvaluateExpression(argument, RecordBuffer, CallbackData, Callback, LocaleId));
  }

  size_t recordSize = 0;
  for (const TPoolToken& argument : arguments) {
    // The extra byte is the presence mark: values of 4 and 11 bytes make a record of 17, with the
    // arguments at offsets 0 and 5.
    recordSize += static_cast<size_t>(argument->ExternalSize()) + 1;
  }
  // Past this check the sizes and offsets fit in 16 bits, so the casts into the descriptors below
  // cut nothing off.
  if (recordSize > kMaxParameterRecordSize) {
    RaiseCallError("Arguments too large for the custom function " + Function.Text);
  }
  std::vector<uint8_t> record(recordSize, 0);
  std::vector<FieldDescriptor> descriptors(static_cast<size_t>(count));
  std::vector<std::unique_ptr<TExternalValueView>> views;
  size_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TExpToken& argument = *arguments[i];
    const int32_t size = argument.ExternalSize();
    FieldDescriptor& descriptor = descriptors[i];
    descriptor.SetFieldNumber(static_cast<int16_t>(i + 1));
    descriptor.SetFieldType(argument.ExternalType());
    descriptor.SetSubType(argument.ExternalSubType());
    descriptor.SetDataSize(static_cast<uint16_t>(size));
    descriptor.SetScale(argument.Scale);
    // The offset points at the presence byte; the value starts one byte later.
    descriptor.SetOffset(static_cast<uint16_t>(offset));

    uint8_t* value = &record[offset + 1];
    const bool text = argument.DataType == kTypeString;
    const bool keepBlanks = argument.SubType == kSubFixedChar;
    bool present = argument.IsNull == 0;
    if (argument.HasExternalBlobView()) {
      // The size counts one byte more than the content, and the maximum keeps a size of 0 from
      // giving -1.
      int32_t length = std::max(argument.DataSize() - 1, 0);
      if (text) {
        const std::string_view content = TokenText(argument);
        length = static_cast<int32_t>(keepBlanks ? content.size() : TrimmedLength(content));
      }
      // The view is held through a pointer, so it stays in place, and its handle stays good, while
      // the vector grows.
      views.push_back(std::make_unique<TExternalValueView>(argument.Value(), length));
      argument.GetExternalValue(value, views.back()->Handle());
      // Has to follow GetExternalValue, so that the first four bytes hold the length without
      // trailing blanks whatever that call put there.
      WriteLE<int32_t>(value, length);
      // A text with nothing left after trimming is passed as NULL, while an empty BLOB still
      // counts as present.
      if (text) present = present && length > 0;
    } else {
      argument.GetExternalValue(value, 0);
      if (text) {
        const std::string_view content(reinterpret_cast<const char*>(value),
                                       strnlen(reinterpret_cast<const char*>(value), size));
        const size_t length = keepBlanks ? content.size() : TrimmedLength(content);
        // Replaces the trailing blanks, and whatever follows the text, with zeros: ab and two
        // blanks in a field of 5 leave 2 characters and 3 zeros.
        std::memset(value + length, 0, static_cast<size_t>(size) - length);
        present = present && length > 0;
      }
    }
    record[offset] = present ? 1 : 0;
    offset += static_cast<size_t>(size) + 1;
  }

  std::vector<uint8_t> value;
  try {
    CallCustomFunctionHook(UpperCase(Function.Text), definition->ResultType, descriptors, record,
                           value);
  } catch (const std::exception&) {
    // A failing handler gives NULL and evaluation goes on.
    value.clear();
  }
  // An empty result means NULL, so a handler cannot return a value of zero bytes. The upper limit
  // is what the cast to a 32-bit size can hold.
  if (value.empty() || value.size() > static_cast<size_t>(INT32_MAX)) {
    SetTokenNull(Result);
    return;
  }
  // The type of Result is left as it arrived; the null mark, the size and the bytes are what is
  // set here.
  Result.IsNull = 0;
  Result.SetDataSize(static_cast<int32_t>(value.size()));
  std::memcpy(Result.Value(), value.data(), value.size());
}

}  // namespace tablestore
