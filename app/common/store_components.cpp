/*
 * Forwards the application's table and query interfaces to the table store's components, adding
 * work of its own in two places. Restructuring translates the application's arguments into the
 * store's settings after a range check, and running a query completes the message of a failing
 * statement with its position.
 */
#include "app/common/store_components.h"

#include <limits>
#include <memory>
#include <string>

#include "platform/data/db_errors.h"
#include "platform/rtl/string_list.h"
#include "tablestore/storage/store_engine_error.h"

namespace app {

// The qualified name is essential in these forwarders: a plain call would reach this override
// again and recurse without end.
void TStoreTable::SetIndexName(const std::string& Name) {
  tablestore::TStoreTable::SetIndexName(Name);
}

bool TStoreTable::FindKey(const std::vector<Variant>& KeyValues) {
  return tablestore::TStoreTable::FindKey(KeyValues);
}

void TStoreTable::FindNearest(const std::vector<Variant>& KeyValues) {
  tablestore::TStoreTable::FindNearest(KeyValues);
}

int32_t TStoreTable::GetUserMajorVersion() {
  return tablestore::TStoreTable::GetUserMajorVersion();
}

int32_t TStoreTable::GetUserMinorVersion() {
  return tablestore::TStoreTable::GetUserMinorVersion();
}

void TStoreTable::AlterTable(const TAlterTableArguments& Arguments) {
  // The table store keeps a 32-bit counter; a value it cannot hold is refused, never cut.
  if (Arguments.LastAutoInc < -1 || Arguments.LastAutoInc > std::numeric_limits<int32_t>::max()) {
    throw EDatabaseError("Last auto-increment value out of range: " +
                         std::to_string(Arguments.LastAutoInc));
  }
  tablestore::TStoreTableSettings settings;
  settings.LocaleID = Arguments.LocaleId;
  settings.UserMajorVersion = static_cast<uint16_t>(Arguments.UserMajorVersion);
  settings.UserMinorVersion = static_cast<uint16_t>(Arguments.UserMinorVersion);
  settings.Encrypted = Arguments.Encrypted;
  settings.Password = Arguments.Password;
  settings.Description = Arguments.Description;
  settings.IndexPageSize = Arguments.IndexPageSize;
  settings.BlobBlockSize = Arguments.BlobBlockSize;
  settings.LastAutoIncValue = static_cast<int32_t>(Arguments.LastAutoInc);
  // The fields go over as one string, so "Payee" and "Notes" become "Payee;Notes". When the flag
  // is off, the list is ignored and the setting keeps its default.
  if (Arguments.TextIndex) {
    std::string fields;
    for (const std::string& field : Arguments.TextIndexFields) {
      fields += (fields.empty() ? "" : ";") + field;
    }
    settings.TextIndexFields = fields;
  }
  settings.TextIndexSpaceChars = Arguments.SpaceCharacters;
  settings.TextIndexIncludeChars = Arguments.IncludeCharacters;
  // No stop words given: the table keeps its own.
  std::unique_ptr<TStringList> stopWords;
  if (!Arguments.StopWords.empty()) {
    stopWords = std::make_unique<TStringList>();
    stopWords->SetText(Arguments.StopWords);
    // The settings hold a bare pointer, so stopWords is declared outside this block to stay alive
    // until AlterTable has returned.
    settings.TextIndexStopWords = stopWords.get();
  }
  // The old files are not kept: when the table is being encrypted they are its data in clear.
  tablestore::TStoreTable::AlterTable(settings, true);
}

void TStoreQuery::ExecSQL() {
  try {
    tablestore::TStoreQuery::ExecSQL();
  } catch (tablestore::EStoreEngineError& Error) {
    const std::string place =
        " at line " + std::to_string(Error.Line()) + ", column " + std::to_string(Error.Column());
    // A line of 0 or less means no position is known, and a message that already names a line is
    // not given a second one.
    if (Error.Line() > 0 && Error.Message().find(" at line ") == std::string::npos) {
      Error.SetMessage(Error.Message() + place);
    }
    // Rethrows the same object, so the changed message and the exception's actual type both reach
    // the caller.
    throw;
  }
}

}  // namespace app
