// Fixtures for tests of the query engine. QueryTest: English (United States) as the default
// locale and the runtime's built-in US format settings (decimal point ".", short date "M/d/yyyy")
// for the test's thread, both put back afterwards. QueryFileTest: also a fresh temporary folder
// that the engine's temporary files go to (TMPDIR points to it during the test).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/locale/testing/fixed_default_locale.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/testing/temp_dir.h"
#include "sqlquery/sql_analizer.h"

namespace sqlquery {

// While it lives, WHERE sub-queries are answered by the walk that writes each of their rows into
// the WHERE's text, the plan that answering them from their rows read once must agree with; the
// usual plan is back at its end, whatever ends it.
class WhereSubqueriesByText {
 public:
  WhereSubqueriesByText() { TSqlAnalizer::WhereSubqueriesByText = true; }
  ~WhereSubqueriesByText() { TSqlAnalizer::WhereSubqueriesByText = false; }
  WhereSubqueriesByText(const WhereSubqueriesByText&) = delete;
  WhereSubqueriesByText& operator=(const WhereSubqueriesByText&) = delete;
};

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

class QueryFileTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (const char* old = getenv("TMPDIR")) savedTmpdir_ = old;
    setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedTmpdir_) {
      setenv("TMPDIR", savedTmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    QueryTest::TearDown();
  }

  testing_support::TempDir temp_;

 private:
  std::optional<std::string> savedTmpdir_;
};

}  // namespace sqlquery
