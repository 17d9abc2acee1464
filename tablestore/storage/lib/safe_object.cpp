/*
 * Keeps a process-wide list of live objects so that a pointer or handle can be checked without
 * reading the memory it refers to. The base constructor adds each object and stores the handle it
 * gets; the base destructor removes it. Lookups go through the same mutex as these changes.
 */
#include "tablestore/storage/lib/safe_object.h"

#include <mutex>
#include <unordered_map>

namespace tablestore {

namespace {

// The live safe objects by address and by handle.
class SafeObjectRegistry {
 public:
  static SafeObjectRegistry& Instance() {
    // Built on first use, so objects created during static initialization can register too.
    static SafeObjectRegistry registry;
    return registry;
  }

  uint32_t Add(TSafeObject* Object) {
    std::lock_guard<std::mutex> guard(lock_);
    // Handles wrap around after 2^32 objects; one still in use (or 0) is passed over.
    do {
      ++lastHandle_;
    } while (lastHandle_ == 0 || byHandle_.count(lastHandle_) != 0);
    byHandle_.emplace(lastHandle_, Object);
    byAddress_.emplace(Object, lastHandle_);
    return lastHandle_;
  }

  void Remove(const TSafeObject* Object) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = byAddress_.find(Object);
    if (found == byAddress_.end()) return;
    // The handle entry goes first, because its key is read from the address entry.
    byHandle_.erase(found->second);
    byAddress_.erase(found);
  }

  bool Contains(const void* Object) {
    std::lock_guard<std::mutex> guard(lock_);
    return byAddress_.count(Object) != 0;
  }

  TSafeObject* Find(uint32_t Handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = byHandle_.find(Handle);
    return found == byHandle_.end() ? nullptr : found->second;
  }

 private:
  std::mutex lock_;
  uint32_t lastHandle_ = 0;
  std::unordered_map<uint32_t, TSafeObject*> byHandle_;
  // Keyed by the address of the TSafeObject part, which both Add and IsValid pass.
  std::unordered_map<const void*, uint32_t> byAddress_;
};

}  // namespace

TSafeObject::TSafeObject() : tag_(kSafeObjectTag) {
  handle_ = SafeObjectRegistry::Instance().Add(this);
}

TSafeObject::~TSafeObject() {
  // Delisted before the tag is cleared, so lookups no longer find the object by then.
  SafeObjectRegistry::Instance().Remove(this);
  tag_.clear();
}

bool TSafeObject::IsValid(const TSafeObject* Object) {
  if (Object == nullptr) return false;
  return SafeObjectRegistry::Instance().Contains(Object);
}

TSafeObject* TSafeObject::FromHandle(uint32_t Handle) {
  return SafeObjectRegistry::Instance().Find(Handle);
}

}  // namespace tablestore
