/*
 * Builds the text window's lines and merges the user's edits back into the file they came from.
 * LoadForEditing appends below a heading set beforehand, while PrintGrid sets its own; bodyStart_
 * marks where the editable lines begin. The editor's lines must come in through SetBodyLines
 * before FormClose, which compares them with the lines first loaded and applies just the
 * differences to the file.
 */
#include "app/common/printing_text.h"

#include <optional>
#include <set>

#include "app/common/listings.h"
#include "general/date_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/general_error.h"
#include "general/text_file.h"
#include "platform/rtl/file_lock.h"
#include "platform/rtl/native_path.h"

namespace app {

// The heading name stays, and with bodyStart_ at 0 whatever is added next counts as body.
void TPrintingText::Clear() {
  lines_.clear();
  bodyStart_ = 0;
  writeBackFile_.clear();
  loaded_.clear();
}

void TPrintingText::SetHeading(const std::string& Heading) {
  heading_ = Heading;
  Clear();
  lines_.push_back({Heading + general::PrintStamp(), true});
  lines_.push_back({"", false});
  lines_.push_back({"", false});
  // The stamped heading and two empty lines lie before this index, so BodyLines leaves them out of
  // what is saved.
  bodyStart_ = lines_.size();
}

void TPrintingText::AddLine(const std::string& Text) {
  lines_.push_back({Text, false});
}

void TPrintingText::SetBodyLines(const std::vector<std::string>& Lines) {
  lines_.resize(bodyStart_);
  for (const std::string& line : Lines) lines_.push_back({line, false});
}

std::vector<std::string> TPrintingText::BodyLines() const {
  std::vector<std::string> body;
  for (size_t i = bodyStart_; i < lines_.size(); ++i) body.push_back(lines_[i].Text);
  return body;
}

bool TPrintingText::LoadForEditing(const std::string& FileName) {
  general::TTextFile file;
  if (!general::OpenTextForRead(file, FileName)) return false;
  loaded_.clear();
  while (!file.Eof()) {
    loaded_.push_back(file.ReadLine());
    AddLine(loaded_.back());
  }
  general::CloseIfOpen(file);
  // Bound last, so a read that throws partway does not bind this file to a partial set of loaded
  // lines.
  writeBackFile_ = FileName;
  return true;
}

std::string TPrintingText::GridHeading(TDataSet& DataSet) {
  if (auto* table = dynamic_cast<IStoreTable*>(&DataSet)) return DescribeTable(*table);
  if (auto* mem = dynamic_cast<TlumMemTable*>(&DataSet)) {
    std::string name = mem->Name();
    // The longer prefix is tested first because it contains the shorter: lumMemStock becomes
    // Stock, where the second branch would give MemStock.
    if (name.find("lumMem") != std::string::npos) {
      name = name.substr(std::min<size_t>(6, name.size()));
    } else if (name.find("lum") != std::string::npos) {
      name = name.substr(std::min<size_t>(3, name.size()));
    }
    return name + " " + DescribeMemTable(*mem) + " - Memory Table";
  }
  if (dynamic_cast<IStoreQuery*>(&DataSet) != nullptr) return "Query";
  if (dynamic_cast<sqlquery::TCustomDataSetQuery*>(&DataSet) != nullptr) return "DataSetQuery";
  return "";
}

bool TPrintingText::PrintGrid(TDataSet* DataSet) {
  if (DataSet == nullptr) return false;
  std::string heading = GridHeading(*DataSet);
  if (heading.empty()) {
    general::LogAndShowError("Cannot print this. Strange database type!");
    return false;
  }
  // Kind and listing are settled before SetHeading, so a refused dataset leaves the present text
  // and its write-back as they were.
  if (!ListDataSet(*DataSet)) {
    general::LogAndShowError("Empty Table!");
    return false;
  }
  SetHeading(heading);
  for (int32_t i = 0; i < general::PrintList->Count(); ++i) {
    AddLine(general::PrintList->Strings(i));
  }
  return true;
}

void TPrintingText::FormClose() {
  // If the save throws, the binding and the loaded lines are kept, since they are cleared after
  // it.
  if (!writeBackFile_.empty()) SaveEditedLines();
  heading_.clear();
  writeBackFile_.clear();
  loaded_.clear();
}

// Merges three states: with A, B loaded, A, C in the window and A, B, D now in the file, B goes, C
// comes and D stays.
void TPrintingText::SaveEditedLines() {
  // Locked from reading to replacing, like every save of the list, so that no copy's save
  // falls in between.
  std::optional<TFileNameLock> lock;
  try {
    // The optional lets the lock be taken inside the try and still be held until the method
    // returns.
    lock.emplace(NativeFileName(writeBackFile_));
  } catch (const std::exception& e) {
    throw general::EGeneralError(std::string(e.what()) + "\rError in saving to file: " +
                                     writeBackFile_,
                                 0);
  }
  // Compared exactly, so that a line whose letters the user only changed in case is an edit.
  const std::set<std::string> loaded(loaded_.begin(), loaded_.end());
  const std::vector<std::string> body = BodyLines();
  const std::set<std::string> shown(body.begin(), body.end());
  general::TMySortedList& sorted = *general::SortedWork;
  sorted.ClearStrings();
  sorted.LoadFromFile(writeBackFile_);
  // A line the user took out of the window goes; one the user typed in comes; the rest is the
  // file as it stands now, with what was saved since the window loaded it.
  for (const std::string& line : loaded) {
    if (shown.contains(line)) continue;
    int32_t gone = sorted.IndexOf(line);
    // The index is negative when another save has already removed the line.
    if (gone >= 0) sorted.Delete(gone);
  }
  for (const std::string& line : shown) {
    if (!loaded.contains(line)) sorted.Add(line);
  }
  int32_t empty = sorted.IndexOf("");
  if (empty >= 0) sorted.Delete(empty);
  if (sorted.Count() > 0) sorted.SaveWithBackup(writeBackFile_);
  sorted.ClearStrings();
}

}  // namespace app
