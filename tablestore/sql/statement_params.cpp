// Binding the values of a parameter record to the "?" parameters of a prepared statement.
//
// The record comes from the query component or, on a server, from a client's frame: every count,
// offset and size in it is checked against the bytes present before anything is bound, and a
// BLOB value is reached through the handle of a live value view, never through an address.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tablestore/expr/custom_function_call.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// A BLOB slot: the int32 length, then the 32-bit handle of the value's view.
constexpr size_t kBlobSlotSize = 8;
// The parameters whose checked values BindParams keeps without allocating.
constexpr int32_t kFewParams = 16;

// One checked parameter value: where its bytes are and how many. Set for every parameter by the
// checks, so that the stack array of them starts uninitialized.
struct TParamValue {
  bool Present;
  const uint8_t* Data;
  int32_t Size;
};

// The expression value size of every type byte (0: unknown type), looked up once.
const std::array<uint16_t, 256> kTypeSizes = [] {
  std::array<uint16_t, 256> sizes{};
  for (size_t type = 0; type < sizes.size(); ++type) {
    sizes[type] = ExpressionTypeSize(static_cast<uint8_t>(type), 0);
  }
  return sizes;
}();

// True when a value of Size bytes suits the type: the fixed size of a fixed-size type, 1 to the
// largest expression value of a string, bytes or varbytes type; never for an unknown type.
bool SizeSuitsType(uint8_t Type, int32_t Size) {
  const int32_t typeSize = kTypeSizes[Type];
  if (typeSize == 0) return false;
  if (Type == kTypeString || Type == kTypeBytes || Type == kTypeVarBytes) {
    return Size >= 1 && Size <= typeSize;
  }
  return Size == typeSize;
}

}  // namespace

void TQueryStatement::BindParams(int32_t Count, std::span<const FieldDescriptor> ParamDefs,
                                 std::span<const uint8_t> ParamData) {
  auto refuse = [this](int32_t Index, const std::string& Why) {
    RaiseExecutionError("Invalid parameter " + std::to_string(Index + 1) + ": " + Why);
  };
  if (Count < 0 || Count > kMaxParamValues) {
    RaiseExecutionError("Invalid parameter count " + std::to_string(Count));
  }
  if (static_cast<size_t>(Count) > ParamDefs.size()) {
    RaiseExecutionError("Missing parameter descriptors");
  }
  const int32_t bound = std::min(Count, static_cast<int32_t>(params_.size()));

  // Every value is checked before the first one is bound. A statement of a few parameters,
  // executed once per row, keeps the checked values on the stack.
  std::array<TParamValue, kFewParams> few;
  std::vector<TParamValue> many;
  if (bound > kFewParams) many.resize(static_cast<size_t>(bound));
  const std::span<TParamValue> values =
      bound > kFewParams ? std::span<TParamValue>(many)
                         : std::span<TParamValue>(few).first(static_cast<size_t>(bound));
  for (int32_t i = 0; i < bound; ++i) {
    const FieldDescriptor& descriptor = ParamDefs[i];
    const size_t offset = descriptor.Offset();
    if (offset >= ParamData.size()) refuse(i, "value outside the parameter record");
    TParamValue& value = values[i];
    value.Present = (ParamData[offset] ^ 1) == 0;
    const uint8_t* slot = ParamData.data() + offset + 1;
    const size_t room = ParamData.size() - offset - 1;
    if (descriptor.FieldType() != kTypeBlob) {
      value.Size = descriptor.DataSize();
      if (!SizeSuitsType(descriptor.FieldType(), value.Size)) {
        refuse(i, "size " + std::to_string(value.Size) + " does not suit its type");
      }
      if (static_cast<size_t>(value.Size) > room) refuse(i, "value outside the parameter record");
      value.Data = slot;
      continue;
    }
    value.Data = nullptr;
    if (room < kBlobSlotSize) refuse(i, "value outside the parameter record");
    const int32_t length = ReadLE<int32_t>(slot);
    if (length < 0) refuse(i, "negative BLOB length");
    value.Size = length;
    // An empty BLOB reads no bytes and needs no view.
    if (length == 0) continue;
    const TExternalValueView* view = FindExternalValueView(ReadLE<uint32_t>(slot + 4));
    if (view == nullptr) refuse(i, "unknown BLOB handle");
    if (length > view->Length) refuse(i, "BLOB length beyond its value");
    value.Data = view->Data;
  }

  bool reshaped = false;
  for (int32_t i = 0; i < bound; ++i) {
    const FieldDescriptor& descriptor = ParamDefs[i];
    const TParamValue& value = values[i];
    TExpToken& token = *params_[i];
    const uint8_t type = descriptor.FieldType();
    const uint8_t subType = descriptor.SubType();
    const bool blob = type == kTypeBlob;
    // A memo keeps a terminator after its text.
    const bool memo = blob && subType == kSubMemo;
    const uint8_t scale = blob ? 0 : descriptor.Scale();
    const uint8_t isNull = value.Present ? 0 : 1;
    const int32_t size = value.Size + (memo ? 1 : 0);
    // Compared without a branch for each item: a row's binding changes none of them, and then
    // only the value is written. The change is counted before the token is written, so that a
    // binding failing part way (a value buffer that cannot grow) still counts as one.
    const bool changed =
        ((token.DataType ^ type) | (token.SubType ^ subType) | (token.Scale ^ scale) |
         (token.IsNull ^ isNull) | (token.DataSize() ^ size)) != 0;
    if (changed) {
      if (!reshaped) {
        reshaped = true;
        ++paramShapeChanges_;
      }
      token.DataType = type;
      token.SubType = subType;
      token.IsNull = isNull;
      token.Scale = scale;
      if (token.DataSize() != size) token.SetDataSize(size);
    }
    if (value.Size > 0) std::memcpy(token.Value(), value.Data, static_cast<size_t>(value.Size));
    if (memo) token.Value()[value.Size] = 0;
  }
}

}  // namespace tablestore
