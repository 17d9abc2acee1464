/*
 * Checks that a pointer or a numeric handle can be tested for belonging to a live object. Validity
 * comes from a lookup of the address, not from the memory behind it, so a stale pointer may be
 * asked about. Handles lead back to the object's safe base, and 0 leads to none.
 */
#include "tablestore/storage/lib/safe_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

namespace tablestore {
namespace {

class TCursorLike : public TSafeObject {
 public:
  // Gives a test an address inside a live object that is not the object's own.
  int value = 7;
};

// A class whose safe base is not its first base, so its pointer differs from the base's.
struct TOther {
  virtual ~TOther() = default;
  int64_t padding = 0;
};
class TSecondBase : public TOther, public TSafeObject {};

TEST(SafeObjectTest, LiveObjectsAreValidAndFreedOnesAreNot) {
  EXPECT_FALSE(TSafeObject::IsValid(nullptr));
  auto cursor = std::make_unique<TCursorLike>();
  EXPECT_TRUE(TSafeObject::IsValid(cursor.get()));
  EXPECT_EQ(cursor->Tag(), "TableStore");
  const TSafeObject* stale = cursor.get();
  // Saved while the object lives, since the handle cannot be asked for after the reset.
  const uint32_t handle = cursor->Handle();
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(TSafeObject::FromHandle(handle), cursor.get());
  cursor.reset();
  EXPECT_FALSE(TSafeObject::IsValid(stale)) << "never read: only looked up";
  EXPECT_EQ(TSafeObject::FromHandle(handle), nullptr);
  EXPECT_EQ(TSafeObject::FromHandle(0), nullptr);
}

TEST(SafeObjectTest, ForeignMemoryIsNotValid) {
  // Memory that holds the tag text but is no live object.
  alignas(TSafeObject) unsigned char bytes[sizeof(TSafeObject) + 32];
  std::memset(bytes, 0, sizeof bytes);
  std::memcpy(bytes + 8, kSafeObjectTag, sizeof kSafeObjectTag);
  EXPECT_FALSE(TSafeObject::IsValid(reinterpret_cast<const TSafeObject*>(bytes)));
  TCursorLike live;
  // Lying inside a live object is not enough: the address must be that of the safe object itself.
  EXPECT_FALSE(TSafeObject::IsValid(reinterpret_cast<const TSafeObject*>(&live.value)));
}

TEST(SafeObjectTest, HandlesAreUniqueAndFindTheSafeBase) {
  TSecondBase a, b;
  EXPECT_NE(a.Handle(), b.Handle());
  EXPECT_TRUE(TSafeObject::IsValid(&a));
  // The cast moves the pointer past TOther to the safe base, which is the address FromHandle
  // returns.
  EXPECT_EQ(TSafeObject::FromHandle(b.Handle()), static_cast<TSafeObject*>(&b));
  EXPECT_EQ(std::strlen(kSafeObjectTag), 10u);
}

}  // namespace
}  // namespace tablestore
