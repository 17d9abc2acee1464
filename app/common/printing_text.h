// The text window's content without widgets: the heading line with the moment of printing, the
// lines shown under it, what a grid's dataset lists into it, and the saved-query list the user
// may edit in it and that is written back when the window closes.
//
// The write-back is bound to the file that was loaded for editing, not to the heading shown:
// showing anything else (a new heading, a grid's listing) drops it, so closing a window that was
// reused for other text never writes that text over a saved-query file. The file is rewritten
// with its ".bak" copy, under the lock every save of the list takes. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/data/dataset.h"

namespace app {

// One line of the window; the heading is bold and red.
struct TPrintingLine {
  std::string Text;
  bool Heading = false;
};

class TPrintingText {
 public:
  const std::string& heading() const { return heading_; }
  const std::vector<TPrintingLine>& Lines() const { return lines_; }
  // The user's edits replace the lines below the heading.
  void SetBodyLines(const std::vector<std::string>& Lines);
  std::vector<std::string> BodyLines() const;
  // Empties the text and drops any write-back: what shows next is other text (the day's log).
  void Clear();

  // Stores the heading, clears the text, writes heading + PrintStamp as the first line, then two
  // empty lines. Drops any write-back.
  void SetHeading(const std::string& Heading);
  void AddLine(const std::string& Text);
  // Shows a saved-query file for editing (after SetHeading) and binds the write-back to it.
  // False when the file holds nothing.
  bool LoadForEditing(const std::string& FileName);
  const std::string& WriteBackFile() const { return writeBackFile_; }

  // The heading of a grid's listing by the kind of its dataset; empty for an unknown kind.
  static std::string GridHeading(TDataSet& DataSet);
  // Lists the dataset under its heading. An unknown kind shows "Cannot print this. Strange
  // database type!", an empty listing "Empty Table!"; false then.
  bool PrintGrid(TDataSet* DataSet);

  // Closing: when a file is bound, writes the user's edits back over the file as it stands then
  // (another copy of the program, or this one's SQL box, may have saved queries meanwhile):
  // lines taken out of the window go, lines typed in come, the file's other lines stay; sorted,
  // without duplicates, one empty line dropped; written when lines remain. Then forgets heading
  // and binding. A file that cannot be saved raises EGeneralError.
  void FormClose();

 private:
  void SaveEditedLines();

  std::string heading_;
  std::vector<TPrintingLine> lines_;
  std::string writeBackFile_;
  std::vector<std::string> loaded_;  // the bound file's lines as the window loaded them
  size_t bodyStart_ = 0;
};

}  // namespace app
