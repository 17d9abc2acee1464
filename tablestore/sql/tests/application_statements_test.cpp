// Every statement the application runs over its stored tables parses, with its kind: the texts
// the finance, information and phone modules build, with sample keys, dates and amounts filled
// in (named parameters written as "?", as the query component passes them).
#include <string>

#include "tablestore/sql/tests/sql_test_support.h"

namespace tablestore::sql_test {
namespace {

// Feeds SQL texts to the parser and checks what it reports about them, without executing any of
// them. One test walks a table of texts, each paired with the statement kind it must give, and
// compares that with StatementKind. A second test takes one parameterized query from the same set
// and looks inside the parsed result, at its parameters and its sort order. Both go through Parse
// of the base fixture and read the statement it returns, so neither creates tables or rows of its
// own.
class ApplicationStatementsTest : public TSqlTest {};

// Matching kinds show that a text was accepted and classified, not that its columns, conditions or
// literals were understood. The spelling of the texts is therefore part of the test: uneven blanks
// as in "activ =  'Y'", line breaks inside a text, "count (*)" with a blank, "desc" beside
// "descending", a trailing "top 1", and doubled quotes as in 'O''Brien', which stand for one quote
// inside the literal. Tidying a text would drop the form it covers.
TEST_F(ApplicationStatementsTest, EveryStatementParsesWithItsKind) {
  const struct {
    // Long texts are written as several adjacent literals, which C++ joins with nothing between
    // them. A piece that ends a word therefore has to carry the blank itself: "(budget = 'food')
    // and " followed by "(UseOnce = False" gives "and (UseOnce", whereas a lost blank before a
    // word would fuse two words into one.
    const char* Text;
    // Holds one of the select, update or delete constants. A union of two selects is still
    // expected as kStatementSelect, so the kind describes the whole text and not the number of
    // queries in it.
    uint8_t Kind;
  } cases[] = {
      // Finance module: tables, lists and posting.
      {"select * from checks", kStatementSelect},
      {"select * from curency where currency <> '$' and rate > 0", kStatementSelect},
      {"select Bank,Account from chFi where (activ = 'Y') and (MoneyMkt = 'B' or MoneyMkt = 'R')",
       kStatementSelect},
      {"select Bank,Account from chFi where (activ =  'Y') and (MoneyMkt = 'C')", kStatementSelect},
      {"delete from Advance where DBChecked = 'N'", kStatementDelete},
      {"select PaidToFm from paidto where (activ = 'Y') and (budget = 'food') and "
       "(UseOnce = False or UseOnce Is Null)",
       kStatementSelect},
      {"select * from advance where DBChecked = 'Y'", kStatementSelect},
      {"update advance set withd = 12.50 where PaidToFm = 'O''Brien' and DBChecked = 'Y'",
       kStatementUpdate},
      {"update advance set dep = 300 where PaidToFm = 'Rent' and DBChecked = 'Y'",
       kStatementUpdate},
      // Budget and statistics.
      {"select * from checks where extract(year from dates) = 2024 and "
       "extract(month from dates) = 3 and currency = '$' and (dbchecked = 'Y') and "
       "(budget > ' ' or Bank = 'cash')",
       kStatementSelect},
      {"select sum(BudgetTotal),count(BudgetTotal),avg(BudgetTotal),budget from BudgetList "
       "where dates between '2024-01-01' and '2024-12-01' group by budget order by budget",
       kStatementSelect},
      {"select sum(dollars),count(dollars),avg(dollars),budget from budgetList where dates "
       "between '2024-01-01' and '2024-12-01' group by budget order by budget",
       kStatementSelect},
      {"select b.*,n.Ordr,n.Income from BudgetList b, BudNam n where b.Dates= '2024-03-01' and "
       "b.Budget = n.Budget order by n.Ordr",
       kStatementSelect},
      {"select b.*,n.Ordr,n.Income from BudgetList b, BudNam n where b.Dates= '2024-03-01' and "
       "b.Budget = n.Budget order by n.Income, b.Dollars descending",
       kStatementSelect},
      {"select b.*,n.Ordr,n.Income from BudgetList b, BudNam n where b.Dates= '2024-03-01' and "
       "b.Budget = n.Budget order by n.Income, b.BudgetTotal descending",
       kStatementSelect},
      // Reconciliation.
      {"select * from checks where (Bank = 'FNB' and Account = '001') and ((dates <= "
       "'2024-03-31' and checked = False) or (Statdate >= '2024-03-31')) order by dates,recno",
       kStatementSelect},
      {"select * from checks where Bank = 'FNB' and Account = '001' and statdate >= "
       "'2024-03-31' order by CKNumber,dates,recno",
       kStatementSelect},
      {"select recno,statdate,gross,Noshares,Bank,Account,checked from checks where Bank = "
       "'FNB' and Account = '001' and (statdate >= '2024-03-31')",
       kStatementSelect},
      {"select recno,statdate,bal,withd,dep,Bank,Account,checked from checks where Bank = 'FNB' "
       "and Account = '001' and (statdate >= '2024-03-31')",
       kStatementSelect},
      {"select * from checks where Bank = 'FNB' and Account = '001' and recno >= 1200",
       kStatementSelect},
      // Work-table operations and the register window.
      {"select * from checks where extract(year from dates) = 2024 and "
       "extract(month from dates) = 1 order by Bank, Account,dates",
       kStatementSelect},
      {"select * from checks where recno >= 1200 and (flag = True) order by dates, PaidToFm",
       kStatementSelect},
      {"select * from checks where paidtofm like '%abc%' order by dates desc", kStatementSelect},
      {"select * from checks where paidtofm like 'ab%' and comments like 'gas%' order by dates "
       "desc",
       kStatementSelect},
      {"select * from checks where withd > 100 order by dates desc", kStatementSelect},
      // Information module: key lists, cross keys and keyword search.
      {"select * from info", kStatementSelect},
      {"select LineNo,Key1,Key2,Key3 from Info \nwhere key1 = ? and key2 = ? and \n"
       "key3 =? order by Key1, Key2, Key3, LineNo desc",
       kStatementSelect},
      {"select distinct Cross1 from Ukey3 union select distinct Key1 from Ukey3 order by Cross1",
       kStatementSelect},
      {"select distinct Cross2 from Ukey3 where Cross1 = 'People' union select distinct Key2 "
       "from Ukey3 where Key1 = 'People' order by Cross2",
       kStatementSelect},
      {"select distinct Cross3 from Ukey3 where Cross1 = 'People' and Cross2 = 'Smith'  and "
       "IRead = True and IOwn = True and Dates >= '2024-01-01' union select distinct Key3 from "
       "Ukey3 where Key1 = 'People' and Key2 = 'Smith'  and IRead = True and IOwn = True and "
       "Dates >= '2024-01-01' order by Cross3",
       kStatementSelect},
      {"select distinct Cross3, dates from Ukey3 where ( (Key1 =  'People' and Key2 = 'Smith') "
       "or  (Cross1 = 'People' and Cross2 = 'Smith'))  order by Dates desc",
       kStatementSelect},
      {"select distinct Cross3,Cross1,Cross2 from Ukey3 order by Cross3,Cross1,Cross2",
       kStatementSelect},
      {"select distinct Key3, Key1, Key2 from info where TEXTSEARCH('smith' in Key1)  or "
       "TEXTSEARCH('smith' in Key2)  or TEXTSEARCH('smith' in Key3)  or TEXTSEARCH('smith' in "
       "Text_)  or TEXTSEARCH('smith' in Memo) order by key3, key1, key2",
       kStatementSelect},
      {"select distinct Key3, Key1, Key2 from info where TEXTSEARCH('jo' in Key1) and "
       "TEXTSEARCH('ann' in Memo) order by key3, key1, key2",
       kStatementSelect},
      {"select distinct Cross1 from Ukey3 where Key1 = 'People' order by Cross1", kStatementSelect},
      {"select distinct Cross1,Cross2 from Ukey3 where Key1 = 'People' and Key2 = 'Smith' "
       "order by Cross1, Cross2",
       kStatementSelect},
      {"select distinct Cross1,Cross2,Cross3 from Ukey3 where Key1 = 'People' and Key2 = "
       "'Smith' and Key3 = 'John' order by Cross1, Cross2, Cross3",
       kStatementSelect},
      {"update Ukey3 set CountryCode = '44' where Key1 = 'People' and Key2 = 'Smith'",
       kStatementUpdate},
      {"delete from Ukey3 where (Key1 <> Cross1 or Key2 <> Cross2 or Key3 <> Cross3) and "
       "(Cross1 = 'People' and Cross2 = 'Smith' and Cross3 = 'John')",
       kStatementDelete},
      // Changing and deleting keys, the entries' first lines.
      {"update Ukey3 set IRead = True, IOwn = False, CountryCode = '44', Dates = '2024-03-01',  "
       "Key1 = 'Friends', Key2 = 'Jones', Key3 = 'Ann' where Key1 = 'People' and Key2 = 'Smith' "
       "and Key3 = 'John'",
       kStatementUpdate},
      {"update Ukey3 set IRead = True,IOwn = False,Dates = '2024-03-01',  Cross1 = 'Friends' "
       "where Cross1 = 'People'",
       kStatementUpdate},
      {"update Info set IRead = True, IOwn = False, Key1 = 'Friends', Key2 = 'Jones' where "
       "Key1 = 'People' and Key2 = 'Smith'",
       kStatementUpdate},
      {"update Info set IRead = False, IOwn = True, Dates = '2024-03-01', Key1 = 'Friends', "
       "Key2 = 'Jones', Key3 = 'Ann' where Key1 = 'People' and Key2 = 'Smith' and Key3 = 'John'",
       kStatementUpdate},
      {"select * from Info where LineNo = 0 and Key1 = 'Friends' and Key2 = 'Jones' and Key3 = "
       "'Ann'",
       kStatementSelect},
      {"delete from Ukey3  where Key1 = 'People' and Key2 = 'Smith'", kStatementDelete},
      {"delete from Ukey3  where Cross1 = 'People' and Cross2 = 'Smith'", kStatementDelete},
      {"delete from Info where Key1 = 'People'", kStatementDelete},
      {"select LineNo from Info where Key1 = 'People' and Key2 = 'Smith' and Key3 = 'John' and "
       "LineNo > 0 order by LineNo top 1",
       kStatementSelect},
      // The SQL box's statement builders: charity, payee and text search.
      {"select * from checks where budget = 'charity' and extract(year from dates) >= 2023 "
       "order by paidtofm,dates desc",
       kStatementSelect},
      {"select * from checks where Upper(paidtofm) like '%O''BRIEN%' order by dates desc",
       kStatementSelect},
      {"select * from checks where TEXTSEARCH('gas' in Comments) or  TEXTSEARCH('gas' in "
       "Comment2) or TEXTSEARCH('gas' in PaidToFm) or  TEXTSEARCH('gas' in Memo) order by dates "
       "desc",
       kStatementSelect},
      // Phone module: country dialing codes and the count of phone codes.
      {"select DialingCode,CountryCode from Country where CountryCode = ?", kStatementSelect},
      {"select count (*) from phoneCodes", kStatementSelect},
      // Phone book lines and call times.
      {"select i.Key3,i.Text_  from Info i, Ukey3 u where i.LineNo = 1 and i.Key1 = u.Cross1 "
       "and i.Key2 = u.Cross2  and i.Key3 = u.Cross3 and u.Key1 = 'People' and u.Key2 = 'Smith' "
       "and i.IRead = True and i.IOwn = True and i.Dates >= '2024-01-01'",
       kStatementSelect},
      {"select sum(minutes) from PhoneTime where weekday = True and calldate >= '2024-03-01'",
       kStatementSelect},
      {"select sum(minutes) from PhoneTime where calldate >= '2024-03-01'", kStatementSelect},
  };
  // The array takes its length from its rows, so a new text needs one more row and no other
  // change. A wrong kind is recorded by EXPECT_EQ without leaving the loop, and the remaining
  // texts are still parsed; an exception leaving Parse would end the test at that text.
  for (const auto& c : cases) {
    // Attaches the SQL text to a failure reported in this pass. The comparison below would
    // otherwise show two kind values and the same source position for every row, with nothing to
    // tell which text was at fault.
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Parse(c.Text).StatementKind(), c.Kind);
  }
}

// Uses the same query as a row of the table above, but checks its structure, which the kind alone
// cannot show. The text places its \"?\" signs differently: two stand between blanks, while the
// last follows the equals sign directly, as in "key3 =?", and line breaks separate the conditions.
// All three must still become parameters.
TEST_F(ApplicationStatementsTest, TheAddKeysQueryTakesThreeParameters) {
  const TQueryStatement& statement = Parse(
      "select LineNo,Key1,Key2,Key3 from Info \nwhere key1 = ? and key2 = ? and \n"
      "key3 =? order by Key1, Key2, Key3, LineNo desc");
  // The number found here limits what binding does, because BindParams binds the smaller of the
  // caller's count and the statement's parameters. Had the parser found just two, a caller passing
  // three values would get min(3, 2) = 2 of them bound and no error for the third, so the key3
  // condition would silently lack its value.
  EXPECT_EQ(statement.Params().size(), 3u);
  // Sort items count from 0: Key1 is 0, Key2 is 1, Key3 is 2 and LineNo is 3. The word "desc"
  // follows LineNo alone, so the flag belongs to that item; the index also relies on the four
  // names having been parsed as separate items.
  EXPECT_TRUE(statement.Query()->OrderBy[3]->Descending);
}

}  // namespace
}  // namespace tablestore::sql_test
