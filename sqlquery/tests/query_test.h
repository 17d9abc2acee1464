// A fixture for tests of the query engine: English (United States) as the default locale and the
// runtime's built-in US format settings (decimal point ".", short date "M/d/yyyy") for the test's
// thread, both put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/locale/testing/fixed_default_locale.h"
#include "platform/rtl/format_settings.h"

namespace sqlquery {

class QueryTest : public FixedDefaultLocale {
 protected:
  void SetUp() override {
    FixedDefaultLocale::SetUp();
    settings_ = std::make_unique<TThreadFormatSettings>(TFormatSettings{});
  }
  void TearDown() override {
    settings_.reset();
    FixedDefaultLocale::TearDown();
  }

 private:
  std::unique_ptr<TThreadFormatSettings> settings_;
};

}  // namespace sqlquery
