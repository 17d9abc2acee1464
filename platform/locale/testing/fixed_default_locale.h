// Shared by the locale tests: fixes the user's default locale for one test and puts the previous
// one back afterwards.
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
