/*
 * Checks the operating system layer on a POSIX host: errno mapping, events and critical sections,
 * facts about the process and machine, and the comparison and case mapping of single-byte text
 * under a locale id. Most of the mapping and text checks run over tables, and the streamed text
 * names the row that failed. The synchronisation tests start a second thread and join it before
 * the handle or section is released. The time test changes the process-wide TZ variable, so it has
 * to put the old state back before it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "platform/rtl/clock.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {
namespace {

// Several errno values share one engine code; for example a missing file and a path through a
// non-directory both give 11010. An errno of 0 still yields an error code, 11047, the same as EIO
// and ENOSPC.
TEST(OsErrorTest, ErrnoMapping) {
  const struct {
    int error;
    int32_t code;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},      {EACCES, 11013},
      {EPERM, 11013},  {EBUSY, 11013},   {EEXIST, 11013}, {EWOULDBLOCK, 11013}, {EISDIR, 11013},
      {EROFS, 11013},  {EBADF, 11014},   {ENOMEM, 11016}, {ENODEV, 11023},      {ENXIO, 11023},
      {EXDEV, 11025},  {EIO, 11047},     {ENOSPC, 11047}, {0, 11047},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineErrorOfErrno(c.error), c.code) << c.error;
}

TEST(OsSyncTest, EventWaitResults) {
  TOsEventHandle event = OsCreateEvent();
  ASSERT_NE(event, nullptr);
  // A timeout of 0 polls: the call reports the state at once without blocking.
  EXPECT_EQ(OsWaitForEvent(event, 0), kOsWaitTimedOut);
  EXPECT_TRUE(OsSetEvent(event));
  EXPECT_EQ(OsWaitForEvent(event, 0), kOsWaitSignalled);
  // The wait before this one must not have consumed the signal. If it had, this infinite wait
  // would hang the test.
  EXPECT_EQ(OsWaitForEvent(event, kOsWaitInfinite), kOsWaitSignalled) << "manual reset";
  EXPECT_TRUE(OsResetEvent(event));
  EXPECT_EQ(OsWaitForEvent(event, 1), kOsWaitTimedOut);

  // The order of the two threads does not matter: the event stays set, so the wait ends whether
  // the setter runs before or after it begins.
  std::thread setter([event] { OsSetEvent(event); });
  EXPECT_EQ(OsWaitForEvent(event, kOsWaitInfinite), kOsWaitSignalled);
  setter.join();

  // Closing nulls the caller's variable, so the calls below receive a null handle: waiting and
  // setting report failure, and a second close is accepted. The setter thread is joined first
  // because its lambda holds its own copy of the handle, which closing cannot null.
  OsCloseEvent(event);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(OsWaitForEvent(event, 0), kOsWaitFailed);
  EXPECT_FALSE(OsSetEvent(event));
  OsCloseEvent(event);
}

TEST(OsSyncTest, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  TOsCriticalSection* section = OsAllocCriticalSection();
  OsInitCriticalSection(section);
  OsEnterCriticalSection(section);
  // The second entry by the same thread would deadlock here if the section were not reentrant.
  // Each entry needs its own leave.
  OsEnterCriticalSection(section);
  bool otherEntered = false;
  std::thread other([&] {
    OsEnterCriticalSection(section);
    otherEntered = true;
    OsLeaveCriticalSection(section);
  });
  OsLeaveCriticalSection(section);
  // Reading the flag without a race is possible because the other thread writes it inside the
  // section, which this thread still holds once.
  EXPECT_FALSE(otherEntered) << "still held once";
  OsLeaveCriticalSection(section);
  other.join();
  EXPECT_TRUE(otherEntered);
  OsDeleteCriticalSection(section);
  OsFreeCriticalSection(section);
  EXPECT_EQ(section, nullptr);
}

TEST(OsSystemTest, TicksElapsedWraps) {
  EXPECT_EQ(TicksElapsed(100, 250), 150u);
  // Unsigned subtraction handles the counter's wrap: 16 ticks up to the wrap plus 16 after it give
  // 0x20.
  EXPECT_EQ(TicksElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
  const uint32_t start = OsGetTickCount();
  EXPECT_LT(TicksElapsed(start, OsGetTickCount()), 60000u);
}

TEST(OsSystemTest, GuidStrings) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = NewGuidString();
    // 38 is 32 hex digits, 4 hyphens and 2 braces. The opening brace has index 0, so the first
    // hyphen falls at 9 and the version digit, first of the third group, at 15.
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    for (size_t pos : {9, 14, 19, 24}) EXPECT_EQ(guid[pos], '-') << guid;
    EXPECT_EQ(guid[15], '4') << "version 4: " << guid;
    EXPECT_EQ(guid.find_first_not_of("{}-0123456789ABCDEF"), std::string::npos) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(OsSystemTest, SystemInformation) {
  const std::string temp = OsGetTempPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_EQ(temp.find('/'), std::string::npos);
  // The path is passed on in its backslash form, so OsDirectoryExists has to accept that form on
  // this host too.
  EXPECT_TRUE(OsDirectoryExists(temp));
  EXPECT_TRUE(OsDirectoryExists(OsGetCurrentDirectory()));
  EXPECT_LE(OsGetComputerName().size(), 15u);
  EXPECT_EQ(OsGetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  uint32_t otherThread = 0;
  std::thread([&] { otherThread = OsGetCurrentThreadId(); }).join();
  EXPECT_NE(otherThread, OsGetCurrentThreadId());
  EXPECT_GT(OsGetVersionNumber(), Currency());
  EXPECT_EQ(OsGetPlatformId(), 2);
}

TEST(OsSystemTest, UtcDateTimeFollowsTheClockAndTheZone) {
  const char* saved = std::getenv("TZ");
  // Copied because the later setenv may invalidate the text getenv returned.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", "EST5", 1);  // five hours behind UTC, no daylight saving
  tzset();
  double utc = 0;
  {
    // The fixed clock gives local time and holds only inside this block. 21:30 on the 15th plus
    // five hours is 02:30 on the 16th, so the date has to move as well.
    TScopedClock clock(EncodeDate(2024, 1, 15) + EncodeTime(21, 30, 0, 250));
    utc = OsGetUtcDateTime();
  }
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    // An unset TZ means the system's default zone, which differs from an empty one, so the
    // variable is removed rather than set to "".
    unsetenv("TZ");
  }
  tzset();
  EXPECT_NEAR(utc, EncodeDate(2024, 1, 16) + EncodeTime(2, 30, 0, 250), 1e-9);
}

TEST(OsLocaleTest, LocaleAndLanguageIds) {
  EXPECT_EQ(MakeLocaleId(0x0407, 1), 0x10407u);
  EXPECT_EQ(MakeLanguageId(0x09, 0x01), 0x0409);
  // 0x3F shifted left by 10 is 0xFC00, and the low byte 0xFF completes 0xFCFF.
  EXPECT_EQ(MakeLanguageId(0xFF, 0x3F), 0xFCFF) << "the primary language keeps its low 8 bits";
  EXPECT_EQ(PrimaryLanguageId(0x0809), 0x09);
  EXPECT_EQ(SubLanguageId(0x0809), 0x02);
  EXPECT_TRUE(OsIsValidLocale(0x0409));
  EXPECT_FALSE(OsIsValidLocale(0));
  EXPECT_FALSE(OsIsValidLocale(0x7777));
}

// Under locale 0 bytes compare by unsigned value, so "ABC" sorts before "abc" and \xE9 after "f".
// Under 0x409 the order is alphabetical: "a" comes before "B", and \xE9 before "f". The unknown
// locale 0x7777 gives the same result as locale 0 in its row. An n of 0 compares whole texts;
// otherwise at most n characters count, and the terminator still ends a shorter text. A null text
// sorts before "a".
TEST(OsLocaleTest, LocaleCompare) {
  const struct {
    uint32_t locale;
    const char* a;
    const char* b;
    bool ignoreCase;
    size_t n;
    int expected;
  } cases[] = {
      {0, "abc", "ABC", true, 0, 0},        {0, "ABC", "abc", false, 0, -1},
      {0, "ab", "abc", false, 0, -1},       {0, "abc", "ab", false, 0, 1},
      {0, "ab", "abc", false, 2, 0},        {0, "ab", "ab", false, 10, 0},
      {0, "ab", "abc", false, 10, -1},      {0, "\xE9", "\xC9", true, 0, 0},
      {0, "\xE9", "f", false, 0, 1},        {0, "", "", false, 0, 0},
      {0, nullptr, "a", false, 0, -1},      {0x409, "a", "B", false, 0, -1},
      {0x409, "\xE9", "f", false, 0, -1},   {0x409, "abc", "ABC", true, 0, 0},
      {0x409, "abd", "abc", false, 2, 0},   {0x409, "ab", "abc", false, 0, -1},
      {0x7777, "ABC", "abc", false, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LocaleCompare(c.locale, c.a, c.b, c.ignoreCase, c.n), c.expected)
        << std::hex << c.locale << " '" << (c.a ? c.a : "nil") << "' '" << c.b << "' n=" << c.n;
}

TEST(OsLocaleTest, LongTextsCompareToTheirEnd) {
  // The length exceeds 65535 and the difference is in the last character, so a 16-bit length or a
  // comparison in partial blocks would miss it.
  std::string a(70000, 'x'), b(70000, 'x');
  b.back() = 'y';
  EXPECT_EQ(LocaleCompare(0, a.c_str(), b.c_str(), false, 0), -1);
  EXPECT_EQ(LocaleCompare(0, a.c_str(), b.c_str(), true, 0), -1);
  EXPECT_EQ(LocaleCompare(0, a.c_str(), a.c_str(), false, 0), 0);
}

TEST(OsLocaleTest, LocaleCompareChar) {
  EXPECT_EQ(LocaleCompareChar(0, 'a', 'B'), 1);
  // Characters compare as unsigned bytes; as a signed char, \xFF would be negative and sort first.
  EXPECT_EQ(LocaleCompareChar(0, '\x01', '\xFF'), -1);
  EXPECT_EQ(LocaleCompareChar(0x409, 'a', 'B'), -1);
  EXPECT_EQ(LocaleCompareChar(0x409, 'a', 'a'), 0);
}

TEST(OsLocaleTest, CaseMapping) {
  // \x9F is the capital of \xFF in Windows-1252, while \xDF has no one-byte capital and stays. The
  // literals are split after \xDF because a following "e" or "E" would be read as part of the hex
  // escape.
  const struct {
    uint32_t locale;
    const char* text;
    const char* upper;
    const char* lower;
  } cases[] = {
      {0, "abc \xE9\xFF Z1", "ABC \xC9\x9F Z1", "abc \xE9\xFF z1"},
      {0x409,
       "Stra\xDF"
       "e \xE0",
       "STRA\xDF"
       "E \xC0",
       "stra\xDF"
       "e \xE0"},
      {0x7777, "mixed Case", "MIXED CASE", "mixed case"},
  };
  for (const auto& c : cases) {
    // Two copies, because both functions change the text in place.
    std::string upper = c.text, lower = c.text;
    LocaleUpperCase(c.locale, upper.data());
    LocaleLowerCase(c.locale, lower.data());
    EXPECT_EQ(upper, c.upper) << std::hex << c.locale;
    EXPECT_EQ(lower, c.lower) << std::hex << c.locale;
  }
}

TEST(OsLocaleTest, CompareShortTextIgnoresCase) {
  EXPECT_EQ(CompareShortText("Customer", "CUSTOMER"), 0);
  EXPECT_EQ(CompareShortText("a", "B"), -1);
  EXPECT_EQ(CompareShortText("b", "A"), 1);
}

}  // namespace
}  // namespace tablestore
