// TStoreEngine: the call of a custom SQL function. The arguments become a parameter collection,
// OnCustomFunction gives a Variant, and the Variant is stored by its own type and then converted
// to the function's declared result type, so that the evaluator receives exactly that type's
// stored form.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_params.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/field_services.h"

namespace tablestore {

namespace {

// The buffer a value is stored and converted in.
constexpr size_t kResultRoom = 513;

template <typename T>
void Store(std::vector<uint8_t>& Buffer, T Value) {
  std::memcpy(Buffer.data(), &Value, sizeof(T));
}

// The Variant in the stored form of the engine type its own type maps to; 0 for a type that
// has none.
uint8_t StoreVariant(const Variant& Value, std::vector<uint8_t>& Buffer, uint16_t& Size) {
  switch (Value.VarType()) {
    case varSmallint:
    case varByte:
      Store<int16_t>(Buffer, static_cast<int16_t>(Value.AsInteger()));
      Size = 2;
      return kFieldTypeSmallInt;
    case varInteger:
      Store<int32_t>(Buffer, Value.AsInteger());
      Size = 4;
      return kFieldTypeInteger;
    case varSingle:
    case varDouble:
      Store<double>(Buffer, Value.AsDouble());
      Size = 8;
      return kFieldTypeFloat;
    case varCurrency: {
      TBcd bcd;
      if (!CurrencyToBcd(Value.AsCurrency(), bcd, 32, 4)) return 0;
      static_assert(sizeof(TBcd) == 34);
      std::memcpy(Buffer.data(), &bcd, sizeof(TBcd));
      Size = sizeof(TBcd);
      return kFieldTypeBcd;
    }
    case varDate:
      Store<double>(Buffer, TimeStampToMSecs(DateTimeToTimeStamp(Value.AsDateTime())));
      Size = 8;
      return kFieldTypeTimestamp;
    case varBoolean:
      Store<uint16_t>(Buffer, Value.AsBoolean() ? 1 : 0);
      Size = 2;
      return kFieldTypeBoolean;
    case varString: {
      const std::string text = Value.AsString();
      if (text.size() + 1 > Buffer.size()) Buffer.assign(text.size() + 1, 0);
      std::memcpy(Buffer.data(), text.data(), text.size());
      Buffer[text.size()] = 0;
      Size = static_cast<uint16_t>(std::min<size_t>(text.size() + 1, UINT16_MAX));
      return kFieldTypeString;
    }
    default:
      return 0;
  }
}

}  // namespace

void TStoreEngine::DoCustomFunction(const std::string& Name, uint8_t ResultType,
                                    std::span<const FieldDescriptor> Params,
                                    std::span<const uint8_t> ParamRecord,
                                    std::vector<uint8_t>& Result) {
  Result.clear();
  if (!OnCustomFunction) return;
  TStoreParams params(this);
  params.LoadParamRecord(static_cast<int32_t>(Params.size()), Params, ParamRecord);
  Variant value = Variant::Null();
  OnCustomFunction(this, Name, &params, value);
  if (value.IsEmpty() || value.IsNull()) return;

  if (ResultType == kFieldTypeBlob) {
    // A BLOB result takes a text whole, with its terminating zero.
    if (value.VarType() != varString) return;
    const std::string text = value.AsString();
    Result.assign(text.begin(), text.end());
    Result.push_back(0);
    return;
  }

  std::vector<uint8_t> buffer(kResultRoom, 0);
  uint16_t size = 0;
  const uint8_t type = StoreVariant(value, buffer, size);
  if (type == 0) return;
  if (type == kFieldTypeString && buffer.size() > kResultRoom) {
    const size_t length = std::strlen(reinterpret_cast<const char*>(buffer.data()));
    // A string result takes a long text as it stands; any other type converts it (a text the
    // conversion cannot size is no value of another type).
    if (ResultType == kFieldTypeString) {
      Result.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length + 1));
      return;
    }
    if (length + 1 > UINT16_MAX) return;
  }
  const uint16_t target = ExpressionTypeSize(ResultType, 0);
  if (target == 0) return;
  if (!ConvertFieldValue(type, size, 4, buffer, 4, target, ResultType)) return;
  if (ResultType == kFieldTypeString) {
    const size_t converted = strnlen(reinterpret_cast<const char*>(buffer.data()), target - 1);
    Result.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(converted + 1));
    Result.back() = 0;
  } else {
    Result.assign(buffer.begin(), buffer.begin() + target);
  }
}

}  // namespace tablestore
