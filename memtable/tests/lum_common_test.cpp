/*
 * Checks the record store behind a table: the layout of its records, the reuse of slots and
 * serials, its settings and attach rules, and its lock between threads. The tests mostly act
 * through a table and then read the result from the store that Store() returns. Field definitions
 * and options that shape the layout are set before Open, since the offsets are read from the
 * opened store. The lock tests share one store between threads and join them before the final
 * counts are compared.
 */
#include "memtable/lum_common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "memtable/lum_field_list.h"
#include "memtable/tests/mem_table_support.h"
#include "platform/data/fields.h"

using namespace memtable;
using namespace memtest;

namespace {

// N takes a null byte and 4 bytes of value, so S starts at 5. S takes a null byte, 8 characters
// and a terminator, 10 bytes, so the fixed part ends at 15. With no calculated and no
// variable-length field, both later areas start there.
TEST(LumCommonLayout, FixedFieldsFollowEachOtherWithANullByteEach) {
  TlumMemTable table;
  table.FieldDefs().Add("N", ftInteger);
  table.FieldDefs().Add("S", ftString, 8);
  table.Open();
  const TlumCommon& store = table.Store();
  EXPECT_EQ(store.FieldOffset(1), 0);
  EXPECT_EQ(store.FieldOffset(2), 5);
  EXPECT_EQ(store.CalcStart(), 15);
  EXPECT_EQ(store.VarStart(), 15);
}

// A stored record ends with its variable-length slots; only a record buffer goes on with one
// bookmark slot per attach slot.
TEST(LumCommonLayout, TheBookmarkAreaEndsARecordBufferAndAStoredRecordEndsBeforeIt) {
  struct Case {
    bool memo;
    int32_t attachSlots;
    int32_t varStart;
    int32_t storedSize;
  };
  // Worked for the last case with 8-byte pointers: N ends at 5 and the memo slot takes 9, so a
  // stored record has 14 bytes of data. Three bookmark slots of 12 add 36, which makes 50 for a
  // buffer, and the 14-byte header brings the record size to 64.
  const Case cases[] = {
      {false, 1, 5, 5},
      {true, 1, 5, 5 + kVarSlotSize},
      {true, 3, 5, 5 + kVarSlotSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "memo " << c.memo << " attach slots " << c.attachSlots);
    TlumMemTable table;
    table.FieldDefs().Add("N", ftInteger);
    if (c.memo) table.FieldDefs().Add("M", ftMemo);
    table.SetAttachMaxCount(c.attachSlots);
    table.Open();
    const TlumCommon& store = table.Store();
    EXPECT_EQ(store.VarStart(), c.varStart);
    if (c.memo) {
      // The offset of a variable-length field is that of its slot, not of its value, which lies in
      // a buffer of its own.
      EXPECT_EQ(store.FieldOffset(2), c.varStart);
    }
    EXPECT_EQ(store.StoredDataSize(), c.storedSize);
    EXPECT_EQ(store.BookmarkStart(), c.storedSize);
    EXPECT_EQ(store.BookmarkAreaSize(), c.attachSlots * kBookmarkSlotSize);
    EXPECT_EQ(store.DataSize(), c.storedSize + c.attachSlots * kBookmarkSlotSize);
    EXPECT_EQ(store.RecordSize(), store.DataSize() + static_cast<int32_t>(sizeof(TlumRecord)));
  }
}

TEST(LumCommonLayout, VariableLengthByTypeSizeAndPerformance) {
  struct Case {
    TFieldType type;
    int32_t size;
    TlumPerformance performance;
    bool var;
    bool compressed;
  };
  // With mtpfBalanced a string of 12 stays in the record and one of 13 moves to a slot. With
  // mtpfFast even 200 characters stay, but a memo still gets a slot. With mtpfSmall the string of
  // 13 is also marked compressed, while an integer stays fixed.
  const Case cases[] = {
      {ftString, 12, mtpfBalanced, false, false},
      {ftString, 13, mtpfBalanced, true, false},
      {ftString, 13, mtpfFast, false, false},
      {ftString, 200, mtpfFast, false, false},
      {ftMemo, 0, mtpfFast, true, false},
      {ftMemo, 0, mtpfBalanced, true, false},
      {ftString, 13, mtpfSmall, true, true},
      {ftInteger, 0, mtpfSmall, false, false},
      {ftWideString, 13, mtpfBalanced, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " size " << c.size);
    TlumMemTable table;
    table.FieldDefs().Add("F", c.type, c.size);
    table.SetPerformance(c.performance);
    table.Open();
    EXPECT_EQ(table.Store().IsVarLength(1), c.var);
    EXPECT_EQ(table.Store().IsCompressed(1), c.compressed);
    EXPECT_EQ(table.Store().VarCount(), c.var ? 1 : 0);
  }
}

TEST(LumCommonLayout, SetupFieldMayMakeAFieldVariableLength) {
  TlumMemTable table;
  table.FieldDefs().Add("S", ftString, 8);
  // The bit is added with an OR, so flags set before the callback are kept. A string of 8 is fixed
  // without it, as the first layout test shows.
  table.OnSetupField = [](TDataSet*, TField*, uint8_t& Flags) { Flags |= kFieldVarLength; };
  table.Open();
  EXPECT_TRUE(table.Store().IsVarLength(1));
  table.Append();
  table.FieldByName("S")->SetAsString("abc");
  table.Post();
  EXPECT_EQ(table.FieldByName("S")->AsString(), "abc");
}

TEST(LumCommonLayout, Failures) {
  TlumMemTable empty;
  try {
    empty.Open();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "There must be at least one field");
  }
  EXPECT_FALSE(empty.Active());

  TlumMemTable wide;
  // The loop includes kMaxFields itself and so defines 257 fields, F0 to F256, one more than a
  // layout may hold.
  for (int i = 0; i <= kMaxFields; ++i) wide.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  try {
    wide.Open();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Too many fielddefs. Please raise LUM_MAX_FIELDS value.");
  }
  EXPECT_FALSE(wide.Active());

  // A type no store can hold; the store is asked directly, because no field of that type can
  // be made to open the table with.
  TlumMemTable odd;
  odd.FieldDefs().Add("V", ftVariant);
  try {
    odd.Store().LayoutRecord(1);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Fielddef V (V) Datatype 32 not supported.");
  }
}

TEST(LumCommonSlots, ReleasedSlotsAreReusedLastInFirstOutWithFreshSerials) {
  auto table = MakePeopleTable();
  table->Open();
  for (int i = 1; i <= 10; ++i) AddPerson(*table, i, "P" + std::to_string(i), i);
  for (int id : {3, 7}) {
    ASSERT_TRUE(table->Locate("ID", id, {}));
    table->Delete();
  }
  TlumCommon& store = table->Store();
  // Slots count from 0 and were filled in order, so IDs 3 and 7 leave slots 2 and 6, listed in the
  // order of their release.
  EXPECT_EQ(store.FreeSlots(), (std::vector<int32_t>{2, 6}));
  AddPerson(*table, 11, "P11", 11);
  AddPerson(*table, 12, "P12", 12);
  ASSERT_NE(store.RecordAt(6), nullptr);
  ASSERT_NE(store.RecordAt(2), nullptr);
  // The last slot released is taken first: P11 goes to slot 6 and P12 to slot 2. Serials 0 to 9
  // went to the first ten records, so the new ones get 10 and 11 instead of the serials of the
  // deleted records. Bookmarks of those stay detectable that way.
  EXPECT_EQ(int32_t{store.RecordAt(6)->Serial}, 10);
  EXPECT_EQ(int32_t{store.RecordAt(2)->Serial}, 11);
  EXPECT_TRUE(store.FreeSlots().empty());
  EXPECT_EQ(store.SlotCount(), 10);
}

TEST(LumCommonSlots, SerialLimitRefusesTheRecordOnEveryPath) {
  auto table = MakePeopleTable();
  table->Open();
  AddPerson(*table, 1, "A", 1);
  AddPerson(*table, 2, "B", 2);
  TlumCommon& store = table->Store();
  // Leaves room for one more record: C takes serial 2147483598 and moves the counter to
  // 2147483599, at which the store refuses the next one.
  store.SetNextSerial(2147483598);
  AddPerson(*table, 3, "C", 3);
  EXPECT_EQ(store.NextSerial(), 2147483599);

  auto refused = [&](int Id) {
    try {
      AddPerson(*table, Id, "X", 0);
      ADD_FAILURE() << "the store took a record past its serial limit";
    } catch (const EMemTableFatalError& e) {
      EXPECT_EQ(e.Message(), "Bookmark counter is out of range. Please close and reopen table.");
    }
    // Drops what the refused insert may have left pending before the table is used again.
    table->Cancel();
  };
  refused(4);
  // Through a released slot as well.
  ASSERT_TRUE(table->Locate("ID", 1, {}));
  table->Delete();
  refused(5);
  // A refused record must not use up the slot it would have reused, so the slot of the deleted
  // record is still listed.
  EXPECT_EQ(store.FreeSlots().size(), 1u);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(table->RecordCount(), 2);
}

TEST(LumCommonSettings, LocaleIdSplitsIntoItsParts) {
  struct Case {
    uint32_t locale;
    uint32_t language, sub_language, sort;
  };
  // The language is in the low 10 bits, the sub-language in the 6 above and the sort from bit 16.
  // So 1033 is 1024 + 9, sub-language 1 and language 9, and 0x10407 adds sort 1 to sub-language 1
  // and language 7.
  const Case cases[] = {{1024, 0, 1, 0}, {1033, 9, 1, 0}, {0x10407, 7, 1, 1}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    TlumMemTable table;
    table.SetLocaleID(c.locale);
    EXPECT_EQ(table.LanguageID(), c.language) << c.locale;
    EXPECT_EQ(table.SubLanguageID(), c.sub_language) << c.locale;
    EXPECT_EQ(table.SortID(), c.sort) << c.locale;
  }
  TlumMemTable table;
  EXPECT_EQ(table.LocaleID(), 1024u);
  // Each setter replaces its own part and keeps the others: from 1024, language 9 gives 1033, and
  // after sort 1 is set, language 7 gives 0x10407.
  table.SetLanguageID(9);
  EXPECT_EQ(table.LocaleID(), 1033u);
  table.SetSortID(1);
  table.SetLanguageID(7);
  EXPECT_EQ(table.LocaleID(), 0x10407u);
}

TEST(LumCommonSettings, AutoIncMinValueMovesTheCounterBelowIt) {
  TlumMemTable table;
  // The counter holds the last value given out, so a minimum of 10 puts it at 9 and the next value
  // is 10. A later minimum of 20 does not pull it back from 50, as values could then repeat.
  table.SetAutoIncMinValue(10);
  EXPECT_EQ(table.Store().AutoIncLast(), 9);
  table.Store().SetAutoIncLast(50);
  table.SetAutoIncMinValue(20);
  EXPECT_EQ(table.Store().AutoIncLast(), 50);
}

TEST(LumCommonAttach, AttachMaxCountRules) {
  auto owner = MakePeopleTable();
  try {
    owner->SetAttachMaxCount(0);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument.");
  }
  owner->SetAttachMaxCount(3);
  TlumMemTable clone;
  clone.SetAttachedTo(owner.get());
  owner->Open();
  owner->SetAttachMaxCount(3);  // unchanged: allowed while open
  try {
    owner->SetAttachMaxCount(4);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table must be closed for this operation.");
  }
  owner->Close();
  // The clone holds attach index 1: the count cannot drop below 2.
  EXPECT_EQ(clone.AttachIndex(), 1);
  EXPECT_THROW(owner->SetAttachMaxCount(1), ERangeError);
  // Two is the smallest count that still covers attach index 1.
  owner->SetAttachMaxCount(2);
  EXPECT_EQ(owner->AttachMaxCount(), 2);
}

TEST(LumCommonAttach, StandaloneRules) {
  auto owner = MakePeopleTable();
  owner->SetStandalone(true);
  EXPECT_TRUE(owner->Standalone());
  owner->SetStandalone(false);
  TlumMemTable clone;
  clone.SetAttachedTo(owner.get());
  try {
    owner->SetStandalone(true);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Children are attached to this table.");
  }
  try {
    clone.SetStandalone(true);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table is attached to another table.");
  }
  // Detaching the clone removes the attachment rules from play, so that the refusal below can come
  // from the open table alone.
  clone.SetAttachedTo(nullptr);
  owner->Open();
  try {
    owner->SetStandalone(true);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table must be closed for this operation.");
  }
}

// The store keeps the versions of the records beside them: a thread reads the oldest version of
// every record under the store's lock while a table on another thread edits and adds versions.
TEST(LumCommonLock, VersionsAreReadUnderTheLockWhileATableEdits) {
  auto owner = MakePeopleTable();
  owner->SetEnableVersioning(true);
  owner->SetVersioningMode(mtvmAllSinceCheckPoint);
  owner->Open();
  constexpr int kRecords = 4;
  for (int i = 1; i <= kRecords; ++i) AddPerson(*owner, i, "v0", 0);
  TlumCommon& store = owner->Store();
  // Looked up before the editor starts, so that the reader does not search the table's fields
  // while another thread is editing.
  const TField* name = owner->FieldByName("Name");
  constexpr int kEdits = 400;
  std::thread editor([&] {
    for (int i = 0; i < kEdits; ++i) {
      // The remainder runs through 0 to 3, so the edits go round IDs 1 to 4 and each record is
      // edited 100 times.
      ASSERT_TRUE(owner->Locate("ID", i % kRecords + 1, {}));
      owner->Edit();
      owner->FieldByName("Name")->SetAsString("v" + std::to_string(i + 1));
      owner->Post();
    }
  });
  int read = 0;
  for (int round = 0; round < kEdits / 4; ++round) {
    // Held for a whole pass: the chains are followed from record to record, and the editor may add
    // a version as soon as the lock is free.
    TlumStoreLock guard(store);
    for (int32_t slot = 0; slot < store.SlotCount(); ++slot) {
      const TlumRecord* oldest = store.RecordAt(slot);
      while (store.Older(oldest) != nullptr) oldest = store.Older(oldest);
      // Following Older to its end leads to the version first added, which has to read "v0"
      // however many edits came since. The text starts one byte in, behind the null byte.
      const uint8_t* value = store.FieldPointer(oldest, name);
      EXPECT_STREQ(reinterpret_cast<const char*>(value + 1), "v0");
      ++read;
    }
  }
  editor.join();
  // 100 passes over 4 slots make 400 reads, so no pass missed a record.
  EXPECT_EQ(read, kEdits / 4 * kRecords);
  // The editor has been joined, so the chains are walked without the lock. Each of its 400 posts
  // must have left one older version.
  int versions = 0;
  for (int32_t slot = 0; slot < store.SlotCount(); ++slot) {
    for (TlumRecord* r = store.Older(store.RecordAt(slot)); r != nullptr; r = store.Older(r)) {
      ++versions;
    }
  }
  EXPECT_EQ(versions, kEdits);
}

TEST(LumCommonLock, ReentrantForItsHolderAndExclusiveAcrossThreads) {
  auto table = MakePeopleTable();
  const TlumCommon& store = table->Store();
  // A plain counter: without exclusion the two threads lose increments, and a holder that
  // could not take the lock again would hang in the inner guard.
  int64_t counter = 0;
  constexpr int kRounds = 20000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      TlumStoreLock outer(store);
      TlumStoreLock inner(store);
      // Reading and writing in separate steps widens the gap in which a second thread could slip
      // in if the lock did not exclude it.
      const int64_t seen = counter;
      counter = seen + 1;
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(counter, 2 * kRounds);
  // Every nested take was given back: another thread gets the lock.
  std::thread last([&] {
    TlumStoreLock guard(store);
    ++counter;
  });
  last.join();
  EXPECT_EQ(counter, 2 * kRounds + 1);
}

// The thread that takes the lock after another's release may free the store at once, while the
// releasing thread is still waking sleepers: the release must not touch the store once the lock
// is free. The sanitized runs report any such touch; many rounds vary who gets there first.
TEST(LumCommonLock, NextHolderMayFreeTheStoreAsSoonAsItHasTheLock) {
  for (int round = 0; round < 200; ++round) {
    auto table = MakePeopleTable();
    const TlumCommon& store = table->Store();
    std::atomic<bool> holding{false};
    std::atomic<bool> waiting{false};
    // A plain bool is enough, because both threads touch it only while they hold the lock. Seeing
    // it true proves that this thread got the lock after the holder had finished.
    bool finished = false;
    std::thread holder([&] {
      TlumStoreLock guard(store);
      holding = true;
      // Held until the other thread is about to wait for the lock, so that most releases find
      // a sleeper to wake.
      while (!waiting) std::this_thread::yield();
      finished = true;
    });
    while (!holding) std::this_thread::yield();
    // Set only after the holder reported that it has the lock; otherwise this thread could take
    // the lock first and read false.
    waiting = true;
    bool saw_finished;
    {
      // The guard has its own block so that it gives the lock back before the table, and the store
      // with it, is destroyed.
      TlumStoreLock guard(store);
      saw_finished = finished;
    }
    // Comes before the join on purpose, since the holder may still be inside its release at this
    // point.
    table.reset();
    holder.join();
    ASSERT_TRUE(saw_finished) << "round " << round;
  }
}

TEST(LumFieldList, HoldsAtMost256Fields) {
  TlumMemTable table;
  table.FieldDefs().Add("F", ftInteger);
  table.Open();
  TlumFieldList list;
  // The same field is added again and again: the limit counts entries, not distinct fields, so the
  // 257th is refused.
  for (int i = 0; i < kMaxFields; ++i) list.AddField(table.Fields()[0], 0);
  try {
    list.AddField(table.Fields()[0], 0);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Too many fielddefs. Please raise LUM_MAX_FIELDS value.");
  }
}

}  // namespace
