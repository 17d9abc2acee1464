// Table information of an open and a closed cursor: slot, page and block numbers, the
// description, the last update and the encryption of the table.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/tests/cursor_test_support.h"

namespace tablestore {
namespace {

using testing_support::DeletePerson;
using testing_support::PeopleTable;

TEST(CursorTableInfoTest, OpenFromTheTableClosedFromTheHeader) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  const std::vector<int32_t> slots = people.Fill(cursor, 5);
  DeletePerson(cursor, slots[1]);
  // Free slots count among the physical records.
  EXPECT_EQ(cursor.GetPhysicalRecordCount(), 5);
  EXPECT_EQ(cursor.GetTableRecordCount(), 4);
  EXPECT_GT(cursor.GetLastIndexPage(), 0);
  EXPECT_EQ(cursor.GetLastBlobBlock(), 0);
  EXPECT_EQ(cursor.GetTableDescription(), "People of the tests");
  EXPECT_FALSE(cursor.GetTableEncrypted());
  EXPECT_EQ(cursor.GetTablePassword(), "");
  const TDateTime updated = cursor.GetLastUpdated();
  // A date of this century.
  EXPECT_GT(updated, 36526.0);
  EXPECT_LT(updated, 73051.0);

  TDataCursor closed(people.Database());
  closed.SetTableName("People");
  EXPECT_EQ(closed.GetTableDescription(), "People of the tests");
  EXPECT_FALSE(closed.GetTableEncrypted());
  EXPECT_EQ(closed.GetTablePassword(), "");
  EXPECT_DOUBLE_EQ(closed.GetLastUpdated(), updated);
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_THROW(closed.GetPhysicalRecordCount(), EInvalidOperation);
  EXPECT_THROW(closed.GetLastIndexPage(), EInvalidOperation);
  TDataCursor missing(people.Database());
  missing.SetTableName("Nowhere");
  EXPECT_EQ(testing_support::ErrorCodeOf([&] { missing.GetTableDescription(); }), STORE_OSENOENT);
}

}  // namespace
}  // namespace tablestore
