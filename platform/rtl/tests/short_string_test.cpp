/*
 * Tests ShortString, a text whose template argument limits its length, with 255 as the default.
 * Assign and Append cut what does not fit without an error. The byte form is stricter: Encode
 * raises when the target is too small, and Decode returns false for a bad length.
 */
#include "platform/rtl/short_string.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

TEST(ShortStringTest, TruncatesToItsCapacity) {
  ShortString<5> name("abcdefgh");
  EXPECT_EQ(name.View(), "abcde");
  EXPECT_EQ(name.Length(), 5u);
  name.Assign("xy");
  EXPECT_EQ(name, "xy");
  name.Append("1234");
  EXPECT_EQ(name, "xy123");
  name.Append("z");
  EXPECT_EQ(name, "xy123");
  EXPECT_STREQ(name.CStr(), "xy123");

  ShortString<> full(std::string(300, 'q'));
  EXPECT_EQ(full.Length(), 255u);
}

TEST(ShortStringTest, TakesEmptyTextsAndItsOwnCharacters) {
  ShortString<8> text("abc");
  text.Append(std::string_view());
  EXPECT_EQ(text, "abc");
  text.Assign(std::string_view());
  EXPECT_TRUE(text.Empty());

  text.Assign("abcdef");
  // View refers to the object's own characters, so source and target overlap here. With substr(2)
  // below, the text moves two places down within the same storage.
  text.Assign(text.View());
  EXPECT_EQ(text, "abcdef");
  text.Assign(text.View().substr(2));
  EXPECT_EQ(text, "cdef");
  EXPECT_STREQ(text.CStr(), "cdef");
  // The source is the text being extended, so its four characters must be taken as they were
  // before the append. They fill the capacity of 8 exactly.
  text.Append(text.View());
  EXPECT_EQ(text, "cdefcdef");
}

TEST(ShortStringTest, EncodesLengthByteCharactersAndZeros) {
  ShortString<4> text("ab");
  std::array<uint8_t, 6> bytes;
  // The filler shows which bytes Encode writes: one length byte and four character places, unused
  // ones zeroed. The sixth byte must keep 0xEE.
  bytes.fill(0xEE);
  text.Encode(bytes);
  EXPECT_EQ(bytes, (std::array<uint8_t, 6>{2, 'a', 'b', 0, 0, 0xEE}));
  std::array<uint8_t, 4> small{};
  // The whole field of five bytes must fit, even though "ab" and its length need only three.
  EXPECT_THROW(text.Encode(small), ERangeError);
}

TEST(ShortStringTest, DecodeRefusesBadLengths) {
  ShortString<4> text("keep");
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    std::string value;
  };
  // The first byte is the length, which may exceed neither the capacity nor the bytes that follow.
  // Padding is optional, so a lone zero is a valid empty text. On failure the result keeps its old
  // value.
  for (const Case& c : {Case{{2, 'h', 'i', 0, 0}, true, "hi"}, Case{{0}, true, ""},
                        Case{{4, 'w', 'x', 'y', 'z'}, true, "wxyz"},
                        Case{{5, 'a', 'b', 'c', 'd', 'e'}, false, "keep"},  // beyond capacity
                        Case{{3, 'a', 'b'}, false, "keep"},                 // beyond the bytes
                        Case{{}, false, "keep"}}) {
    ShortString<4> result("keep");
    EXPECT_EQ(ShortString<4>::Decode(c.bytes, result), c.ok);
    EXPECT_EQ(result, c.value);
  }
}

}  // namespace
