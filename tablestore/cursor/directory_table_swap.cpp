// TDataDirectory: a table built anew under a temporary name (a replaced, copied, rebuilt or
// converted table) put in place of the table it replaces, all three files together.
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/table_file_moves.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// The database's file of the table with the extension.
std::string TableFileName(const std::string& Directory, const std::string& TableName,
                          const std::string& Extension) {
  const std::string& data = DataEngine()->Settings.TableDataExtension;
  return Directory + ForceFileExt(Trim(TableName), data, Extension);
}

}  // namespace

void TDataDirectory::CheckTableUnused(const std::string& TableName) const {
  int32_t position = 0;
  if (!FindOpenTable(TableName, position)) return;
  const TDataTable& table = *tables_[static_cast<size_t>(position)];
  if (table.OpenCount() > 0 || table.InTransaction()) RaiseTableError(STORE_OSEACCES, TableName);
}

void TDataDirectory::ReplaceTable(const std::string& BuiltName, const std::string& TableName,
                                  bool KeepBackups) {
  CheckWritable(TableName);
  CheckTableUnused(BuiltName);
  CheckTableUnused(TableName);
  const TEngineSettings& settings = DataEngine()->Settings;
  const bool memory = IsMemoryDatabase();
  const std::pair<const std::string*, const std::string*> kinds[] = {
      {&settings.TableDataExtension, &settings.TableDataBackupExtension},
      {&settings.TableIndexExtension, &settings.TableIndexBackupExtension},
      {&settings.TableBlobExtension, &settings.TableBlobBackupExtension}};
  std::vector<TFileSwap> swaps;
  std::map<std::string, std::string> backups;
  for (const auto& [extension, backupExtension] : kinds) {
    const std::string target = TableFileName(path_, TableName, *extension);
    std::string source = TableFileName(path_, BuiltName, *extension);
    if (!DataEngine()->FileExists(source, memory)) source.clear();
    const std::string backup = TableFileName(path_, TableName, *backupExtension);
    // A backup set holds only the files of one table.
    if (KeepBackups && !DataEngine()->FileExists(target, memory)) {
      DeleteFileIfExists(backup, memory);
    }
    backups[target] = backup;
    swaps.push_back({target, source});
  }
  SwapInFiles(
      swaps, memory,
      [&](const std::string& Target) {
        if (KeepBackups) return backups[Target];
        return DataEngine()->GetUniqueFileName(path_, ".tmp", memory);
      },
      KeepBackups);
}

}  // namespace tablestore
