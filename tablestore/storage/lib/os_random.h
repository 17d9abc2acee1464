// The operating system's random source, for what must not be guessed (session handles, GUIDs).
// Safe from any thread.
#pragma once

#include <cstddef>

namespace tablestore {

// Count bytes from the operating system's random source; false (Buffer left undefined) when the
// source fails.
bool OsRandomBytes(void* Buffer, size_t Count);

}  // namespace tablestore
