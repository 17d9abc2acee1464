/*
 * Throws the invalid-record exception with its fixed text, out of line.
 */
#include "memtable/mem_table_errors.h"

namespace memtable {

void RaiseInvalidRecord() {
  throw EMemTableInvalidRecord(kMsgInvalidRecord);
}

}  // namespace memtable
