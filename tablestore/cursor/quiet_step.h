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

// Runs Step; a failure it raises is kept in First unless an earlier one is there, and the
// caller goes on with its other steps, to raise First at their end.
template <typename TStep>
void KeepingFirstFailure(std::exception_ptr& First, TStep&& Step) {
  try {
    Step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

}  // namespace tablestore
