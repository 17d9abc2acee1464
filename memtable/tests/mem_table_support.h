// Helpers for the in-memory table's tests: tables with a few typical fields, filling and
// reading them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "memtable/lum_mem_table.h"

namespace memtest {

using memtable::TlumMemTable;

// A closed table with the fields ID (integer), Name (string of 20) and Amount (currency).
std::unique_ptr<TlumMemTable> MakePeopleTable(TComponent* Owner = nullptr);

// Gives Owner room for one clone, attaches Clone to it and opens both.
void OpenWithClone(TlumMemTable& Owner, TlumMemTable& Clone);

// Appends one record with the given values (Null leaves a field null).
void AddPerson(TlumMemTable& Table, const Variant& Id, const Variant& Name, const Variant& Amount);

// The values of one field for every record from the first, walking with Next; null as "<null>".
std::vector<std::string> Column(TDataSet& Table, const std::string& Field);

// The values of one field of every record as text, in the store's slot order is not visible to
// callers: this reads through the table as a client would.
std::vector<int32_t> Ids(TDataSet& Table);

}  // namespace memtest
