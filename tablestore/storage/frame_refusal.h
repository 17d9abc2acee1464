// EFrameRefused: what TFrameReader::Decode raises for a frame that is sound as far as it was read
// but more than the reader may take: a payload past what its kind may carry (TInflateLimits'
// PayloadLimit, compressed or not) or a compressed one for which the budget has no room. Its code
// is 15002 ("Error uncompressing data"), as for every failure of a frame; unlike a damaged frame,
// it leaves the connection in step, so that a server answers it and serves on.
#pragma once

#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

class EFrameRefused : public EStoreEngineError {
 public:
  EFrameRefused();
};

}  // namespace tablestore
