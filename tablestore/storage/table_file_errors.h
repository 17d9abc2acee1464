// Raising an engine error on behalf of one of a table's files: the error carries the table's
// name and its database's name (and, where the message names them, a field or an index).
#pragma once

#include <cstdint>
#include <string_view>

namespace tablestore {

class IDataTable;

// Raises EStoreEngineError through the engine object (with an empty context when there is no
// engine object). Table may be nil: the names are then empty. Never returns.
[[noreturn]] void RaiseTableError(uint16_t Code, const IDataTable* Table,
                                  std::string_view Field = {}, std::string_view Index = {});

}  // namespace tablestore
