// The peak memory of one benchmark case and the page faults taken so far, as the tests measure
// them (platform/rtl/testing/peak_memory.h).
#pragma once

#include "platform/rtl/testing/peak_memory.h"

namespace bench {

using testing_support::MinorFaults;
using testing_support::PeakMemory;

}  // namespace bench
