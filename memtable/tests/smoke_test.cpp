/*
 * Takes a table through append, walk, index switch and key search; the names are entered in
 * reverse alphabetical order, so the index visibly changes the walk.
 */
#include <gtest/gtest.h>

#include "memtable/tests/mem_table_support.h"

using namespace memtest;

TEST(Smoke, AppendAndWalk) {
  auto t = MakePeopleTable();
  t->Open();
  AddPerson(*t, 1, "Bob", 10.0);
  AddPerson(*t, 2, "Al", 20.0);
  EXPECT_EQ(Column(*t, "Name"), (std::vector<std::string>{"Bob", "Al"}));
  t->AddIndex("ByName", "Name", {});
  t->SetIndexName("ByName");
  EXPECT_EQ(Column(*t, "Name"), (std::vector<std::string>{"Al", "Bob"}));
  EXPECT_TRUE(t->FindKey({Variant("Bob")}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1);
}
