// For tests of anything that follows the user's default locale (the "Ansi" text routines, sorted
// string lists, masks): a fixture that makes English (United States) the default for one test and
// puts the previous default back afterwards. A test may switch to another locale inside.
#pragma once

#include <gtest/gtest.h>

#include "platform/locale/locale.h"

class FixedDefaultLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetUserDefaultLCID();
    ASSERT_TRUE(SetUserDefaultLCID(LOCALE_ENGLISH_US));
  }
  void TearDown() override { SetUserDefaultLCID(saved_); }

 private:
  LCID saved_ = LOCALE_ENGLISH_US;
};
