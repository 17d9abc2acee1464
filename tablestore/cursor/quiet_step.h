// Clean-up steps of a failed or closing operation: they must run to the end whatever they meet,
// and their own failure must not hide the one the caller is told about.
#pragma once

#include <exception>

namespace tablestore {

// Runs Step and forgets a failure it raises.
template <typename TStep>
void Quietly(TStep&& Step) {
  try {
    Step();
  } catch (const std::exception&) {
    // The caller goes on; what it reports is its own failure, if any.
  }
}

}  // namespace tablestore
