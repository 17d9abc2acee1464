/*
 * Builds and frees the buffers behind variable-length slots and sorts number kinds from other
 * Variants.
 */
#include "memtable/lum_types.h"

namespace memtable {

uint8_t* NewVarBuffer(const void* Data, int32_t Size) {
  auto* buffer = new uint8_t[static_cast<size_t>(Size) + 4];
  // Size 0 gives a bare 4-byte count, and Data is not read.
  std::memcpy(buffer, &Size, 4);
  if (Size > 0) std::memcpy(buffer + 4, Data, static_cast<size_t>(Size));
  return buffer;
}

void FreeVarBuffer(uint8_t* Buffer) {
  delete[] Buffer;
}

bool IsNumberValue(const Variant& V) {
  switch (V.VarType()) {
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return true;
    default:
      return VarTypeIsInteger(V.VarType());
  }
}

}  // namespace memtable
