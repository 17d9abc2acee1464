// Objects whose identity is handed out to callers that cannot be trusted to give back a live
// object: databases, cursors, open BLOBs, SQL statements and the server's connection sessions.
//
// A safe object carries a fixed tag text while it lives and is listed in a process-wide registry
// under a 32-bit handle. IsValid answers from the registry, so a stale or foreign pointer (or a
// handle a client made up) is never read; the database server checks every handle a request names
// before using it.
#pragma once

#include <cstdint>
#include <string>

namespace tablestore {

// The tag every live safe object carries; it is also the engine's default signature text, whose
// digest the table files and frames carry. Exactly 10 characters.
inline constexpr char kSafeObjectTag[] = "TableStore";
static_assert(sizeof(kSafeObjectTag) == 11, "the tag is 10 characters");

// Base class of the handed-out objects. The registry is guarded by its own lock, so objects may
// be made, freed and checked on any thread. IsValid guards against stale and foreign pointers; it
// does not keep an object alive while another thread destroys it.
class TSafeObject {
 public:
  TSafeObject();
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // True exactly for a live safe object: false for nil, for a destroyed object and for any other
  // memory. The pointer itself is only compared, never followed, unless it is listed.
  static bool IsValid(const TSafeObject* Object);
  // The live object of a 32-bit handle, or nil.
  static TSafeObject* FromHandle(uint32_t Handle);

  // The object's handle: never 0, unique among the live objects.
  uint32_t Handle() const { return handle_; }
  // The tag text: kSafeObjectTag while the object lives.
  const std::string& Tag() const { return tag_; }

 private:
  std::string tag_;
  uint32_t handle_ = 0;
};

}  // namespace tablestore
