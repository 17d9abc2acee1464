// A set of parameter values on the wire, as SQL statements and server procedures exchange them
// between a client and its server: a 16-bit count, that many 768-byte field descriptors, then
// each descriptor's value (its data size + 1 bytes: a has-value byte, then the data). A BLOB value
// is 9 bytes (has-value byte, int32 length, int32 reference) followed by one more parameter that
// holds the BLOB's bytes.
//
// In memory a set is a TServerProcedureData: the values sit at their descriptors' offsets in one
// record, and a BLOB slot's reference is the index of its bytes in Blobs.
//
// Sets that arrive are untrusted: more than 1024 values, a descriptor or value not of its width,
// values that overlap or a BLOB whose data differs from its length raise 15002 and keep nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tablestore/storage/engine_hooks.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/frame_codec.h"

namespace tablestore {

class TExternalValueView;

// The most values one set holds.
constexpr int32_t kMaxParamSetValues = 1024;

// The bytes of the BLOB whose slot (has-value byte, length, reference) is at Slot; the length is
// the slot's. Raises when the reference names nothing.
using TBlobDataProc = std::function<std::span<const uint8_t>(const uint8_t* Slot)>;

// Writes the set whose values sit in Record at the descriptors' offsets. 15002 for more than
// 1024 descriptors, a value outside the record or a negative BLOB length; nothing is written then.
void WriteParamSet(TFrameWriter& Writer, std::span<const FieldDescriptor> Descriptors,
                   std::span<const uint8_t> Record, const TBlobDataProc& BlobData);
// Writes a set in its in-memory form (BLOB references index Data.Blobs; 10030 for one that does
// not).
void WriteParamSet(TFrameWriter& Writer, const TServerProcedureData& Data);
// Reads a set into Data (emptied first; left empty on a failure).
void ReadParamSet(TFrameReader& Reader, TServerProcedureData& Data);

// The record of Data with every present BLOB slot pointing at a live value view of its bytes
// (the views, kept in Views, must outlive every use of the record): the form that statements and
// the query component's parameters read. 10030 for a reference that indexes no BLOB.
std::vector<uint8_t> RecordWithBlobViews(const TServerProcedureData& Data,
                                         std::vector<std::unique_ptr<TExternalValueView>>& Views);

}  // namespace tablestore
