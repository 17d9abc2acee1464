// TDataCursor: delimited text import and export. One record a line, lines ending in CR LF,
// values separated by the caller's delimiter, text values quoted, dates, times and numbers in
// the caller's formats.
//
// The import reads the file through a 64 KB window that always starts at the beginning of a
// line, so that the parser's line and column stay those of the file; a line longer than the
// window is refused. The export gathers its text in a 64 KB buffer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/lib/date_time_utils.h"
#include "tablestore/storage/lib/import_parser.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Turns lines of delimited text into appended records and writes a cursor's records out in the
// same form. On import, TImportWindow feeds the parser, whose tokens fill one reused record that
// is appended at each line's end. Export walks the cursor from its beginning, converts each value
// to text and gathers the lines in a buffer written at a running file offset. BLOB contents travel
// in neither direction. For a remote cursor both methods hand the work to RemoteTransfer and
// return 0.
constexpr int32_t kTextBufferSize = 65536;
// Import cuts a longer value to this many bytes; export allows one more for the terminating zero.
constexpr size_t kMaxValueText = 512;
constexpr int32_t kMaxImportColumns = 1023;
const char* const kImportContext = "import data";
const char* const kLineEnd = "\r\n";

bool IsDateTimeType(uint8_t Type) {
  return Type == kFieldTypeDate || Type == kFieldTypeTime || Type == kFieldTypeTimestamp;
}

bool IsNumberType(uint8_t Type) {
  return Type == kFieldTypeFloat || Type == kFieldTypeBcd;
}

// The import's window on the file: whole lines from LineStart on, refilled from there.
class TImportWindow {
 public:
  // One byte larger than the window, so the text is followed by a zero even when the window is
  // full.
  explicit TImportWindow(TEngineFile& File) : file_(File), size_(File.GetSize()) {
    text_.assign(static_cast<size_t>(kTextBufferSize) + 1, '\0');
  }

  // Keeps the text from From on, moved to the front, and reads on into the rest.
  void Refill(size_t From) {
    // With 65536 bytes held and From at 65000, the last 536 bytes move to the front and up to
    // 65000 more are read behind them.
    const size_t start = std::min(From, filled_);
    const size_t kept = filled_ - start;
    std::memmove(text_.data(), text_.data() + start, kept);
    std::fill(text_.begin() + static_cast<std::ptrdiff_t>(kept), text_.end(), '\0');
    const int32_t wanted = kTextBufferSize - static_cast<int32_t>(kept);
    const int32_t got = wanted > 0 ? file_.ReadAt(read_, text_.data() + kept, wanted, true) : 0;
    read_ += got;
    // Only a read that falls short marks the end. A full window asks for nothing and so stays not
    // ended, which is how the import recognises a line that does not fit. A file that exactly
    // fills the window is found to have ended at the next refill.
    ended_ = got < wanted;
    filled_ = kept + static_cast<size_t>(got);
  }
  std::string_view Text() const { return std::string_view(text_.data(), filled_); }
  bool Ended() const { return ended_; }
  int64_t Read() const { return read_; }
  int64_t Size() const { return size_; }
  // Whether the text from Position on holds a whole line end.
  bool HasLineEnd(size_t Position) const {
    // A CR in the last byte, with its LF still unread, does not count as a line end, so the caller
    // refills before parsing that line.
    return Text().find(kLineEnd, std::min(Position, filled_)) != std::string_view::npos;
  }

 private:
  TEngineFile& file_;
  int64_t size_;
  std::vector<char> text_;
  size_t filled_ = 0;
  int64_t read_ = 0;
  bool ended_ = false;
};

}  // namespace

// ---- Import
// --------------------------------------------------------------------------------------------

int32_t TDataCursor::ImportTable(const std::string& FileName, char Delimiter,
                                 std::span<const FieldDescriptor> Fields,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool FirstLineNamesFields,
                                 bool HasProgressHandler) {
  RequireOpen();
  if (IsRemote()) {
    // The file lies on the server's side; the reply carries no count.
    RemoteTransfer(REQUEST_IMPORTTABLE, FileName, Delimiter, Fields, DateFormat, TimeFormat,
                   DecimalSeparator, FirstLineNamesFields, HasProgressHandler);
    return 0;
  }
  TEngineFile file;
  file.SetFileName(FileName);
  file.SetReadOnly(true);
  ConfineClientFile(file, database_);
  file.Open();
  // Closes the file on each way out, a parse error included.
  struct TCloser {
    TEngineFile& File;
    ~TCloser() {
      Quietly([this] { File.Close(); });
    }
  } closer{file};
  TImportWindow window(file);
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
  InitRecord(record);
  TImportParser parser(*DataEngine(), this);
  parser.Delimiter = Delimiter;
  parser.ErrorCode = STORE_IMPORTERROR;
  parser.TableName = tableName_;
  parser.ContextText = kImportContext;
  // The table's field number of each column; 0 skips the column.
  std::vector<int16_t> columns;
  // A blank name skips its column: Name, blank, City gives the number of Name, 0 and the number of
  // City.
  for (const FieldDescriptor& field : Fields) {
    const std::string name = Trim(field.Name());
    columns.push_back(name.empty() ? 0 : FieldDefByName(name).FieldNumber());
  }
  TProgressReporter progress(*this);
  int32_t line = 1;
  size_t lineStart = 0;
  const auto fill = [&](size_t From) {
    window.Refill(From);
    parser.SetText(window.Text());
    for (int32_t n = 1; n < line; ++n) parser.NextLine();
    lineStart = 0;
    progress.Report(window.Read(), std::max<int64_t>(window.Size(), 1));
  };
  fill(0);
  // Without given fields or a names line nothing tells which field a value belongs to.
  if (columns.empty() && !FirstLineNamesFields) parser.RaiseError("No fields specified");
  bool namesLine = FirstLineNamesFields;
  bool lineHasData = false;
  size_t column = 0;
  int32_t count = 0;
  std::vector<char> value;
  // Finishes one line. A blank line appends nothing, and blank lines before the names line do not
  // use it up, as namesLine is cleared only by a line with data.
  const auto endLine = [&] {
    // A window holds many lines: the stop check is asked at each.
    progress.CheckStop();
    if (lineHasData) {
      if (namesLine) {
        if (columns.empty()) parser.RaiseError("No fields specified");
        namesLine = false;
      } else {
        AppendRecord(record, {.ComputeHash = true});
        ++count;
      }
    }
    // Resets the shared record, so a column missing from the next line does not keep this line's
    // value.
    InitRecord(record);
    lineHasData = false;
    column = 0;
  };
  // The records appended join the cursor's range, whatever ends the import.
  struct TRangeAgain {
    TDataCursor& Cursor;
    ~TRangeAgain() {
      Quietly([this] {
        Cursor.RecalcRange();
        Cursor.SetToBegin();
      });
    }
  } rangeAgain{*this};
  for (;;) {
    const uint8_t kind = parser.NextToken();
    if (kind == kTokenCarriageReturn) {
      if (parser.NextToken() != kTokenLineFeed) parser.RaiseExpected('\n');
      // Read before NextLine moves the parser on. In "ab" CR LF the LF is at column 4, so the next
      // line starts 4 bytes further in the window.
      const size_t lineFeedColumn = static_cast<size_t>(parser.Column());
      parser.NextLine();
      ++line;
      lineStart += lineFeedColumn;
      endLine();
      // Refills only when the rest holds no whole line and the file may have more, and always from
      // a line start, where no token is cut in two.
      if (!window.Ended() && !window.HasLineEnd(lineStart)) {
        fill(lineStart);
      }
      continue;
    }
    if (kind == kTokenEndOfText) {
      // More text that did not fit: a line longer than the window.
      if (!window.Ended()) parser.RaiseInvalidExpression();
      // Appends a last line that lacks its CR LF. If the file ended with one, lineHasData is false
      // and nothing is added.
      endLine();
      break;
    }
    if (kind == kTokenLineFeed) parser.RaiseExpected('\r');
    // A delimiter counts as data too, so a line of delimiters alone still makes a record.
    lineHasData = true;
    // Only delimiters advance the column: in a,,b the second value is never set and keeps what
    // InitRecord gave it, and b goes to column 2.
    if (kind == static_cast<uint8_t>(Delimiter)) {
      ++column;
      continue;
    }
    const std::string text = parser.TokenText().substr(0, kMaxValueText);
    if (namesLine) {
      if (column >= static_cast<size_t>(kMaxImportColumns)) {
        parser.RaiseError("Invalid number of fields");
      }
      // Names from the file replace the caller's columns at the same positions. A position left
      // without a name gets 0 when the list grows and is skipped in the lines that follow.
      if (columns.size() <= column) columns.resize(column + 1, 0);
      columns[column] = FieldDefByName(Trim(text)).FieldNumber();
      continue;
    }
    if (column >= columns.size()) parser.RaiseError("Invalid number of fields");
    const int16_t number = columns[column];
    if (number == 0) continue;
    const FieldDescriptor& field = GetTableFieldDef(number);
    const uint8_t type = field.FieldType();
    // The text in a BLOB column is dropped and the field is set from an empty value.
    if (type == kFieldTypeBlob) {
      SetTableFieldValue(number, record, {});
      continue;
    }
    // The conversion works in place, so the buffer must hold the text with its zero, the converted
    // value and the conversion's own working room, whichever is largest. A 10-character text for a
    // 4-byte field needs at least 11 bytes.
    const size_t room = std::max<size_t>(
        {text.size() + 1, field.DataSize(), static_cast<size_t>(kConversionTextRoom)});
    value.assign(room, '\0');
    std::memcpy(value.data(), text.data(), text.size());
    std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(value.data()), value.size());
    bool converted = true;
    if (IsNumberType(type)) {
      converted = TextToNumberValue(bytes, type, field.Scale(), DecimalSeparator);
    } else if (IsDateTimeType(type)) {
      converted = FormattedTextToDateTimeValue(bytes, type, DateFormat, TimeFormat);
    } else {
      converted = ConvertFieldValue(kFieldTypeString, static_cast<uint16_t>(text.size() + 1), 0,
                                    bytes, field.Scale(), field.DataSize(), type);
    }
    if (!converted) parser.RaiseInvalidExpression();
    // Only the field's own size is stored; the rest of the buffer was room for the conversion.
    SetTableFieldValue(number, record, bytes.first(field.DataSize()));
  }
  progress.Finish();
  return count;
}

// ---- Export
// --------------------------------------------------------------------------------------------

int32_t TDataCursor::ExportTable(const std::string& FileName, char Delimiter,
                                 std::span<const FieldDescriptor> Fields,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool WriteHeader, bool HasProgressHandler) {
  RequireOpen();
  // As with the import, 0 here does not mean that no record was written.
  if (IsRemote()) {
    RemoteTransfer(REQUEST_EXPORTTABLE, FileName, Delimiter, Fields, DateFormat, TimeFormat,
                   DecimalSeparator, WriteHeader, HasProgressHandler);
    return 0;
  }
  if (Fields.empty()) {
    RaiseError(STORE_EXPORTERROR, {}, {}, "No fields specified for export data");
  }
  std::vector<const FieldDescriptor*> columns;
  // Looked up by name, because the offsets used on the record must be those of the table's own
  // fields, not of the descriptors passed in.
  for (const FieldDescriptor& field : Fields) columns.push_back(&FieldDefByName(field.Name()));
  TEngineFile file;
  file.SetFileName(FileName);
  ConfineClientFile(file, database_);
  // Created only when new for a user who may not change the database: done by the system, so
  // that no file put in place after a check is replaced either.
  if (MayReplaceClientFile(database_)) {
    file.CreateFile();
  } else {
    file.CreateNewFile();
  }
  struct TCloser {
    TEngineFile& File;
    ~TCloser() {
      Quietly([this] { File.Close(); });
    }
  } closer{file};
  std::string out;
  int64_t written = 0;
  // Writes the buffer out before a text that would take it past 64 KB: with 65000 bytes held, a
  // line of 600 first sends the 65000 and then starts the buffer anew. A single line longer than
  // that is still taken whole.
  const auto put = [&](const std::string& Text) {
    if (out.size() + Text.size() > static_cast<size_t>(kTextBufferSize) && !out.empty()) {
      file.WriteAt(written, out.data(), static_cast<int32_t>(out.size()));
      written += static_cast<int64_t>(out.size());
      out.clear();
    }
    out += Text;
  };
  if (WriteHeader) {
    std::string header;
    for (size_t i = 0; i < columns.size(); ++i) {
      header += columns[i]->Name();
      header += i + 1 < columns.size() ? std::string(1, Delimiter) : std::string(kLineEnd);
    }
    put(header);
  }
  TProgressReporter progress(*this);
  const int32_t total = GetRecordCount();
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
  std::vector<uint8_t> value;
  int32_t count = 0;
  // The walk moves the cursor itself, so the caller's position is not kept.
  SetToBegin();
  while (GetNextRecord(record) == 0) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
      const FieldDescriptor& field = *columns[i];
      const uint8_t type = field.FieldType();
      const uint8_t* slot = record.data() + field.Offset();
      // A null value and a BLOB leave nothing between the delimiters, while an empty string that
      // is not null is written as two quotes.
      if (slot[0] != 0 && type != kFieldTypeBlob) {
        value.assign(std::max<size_t>({field.DataSize(), kMaxValueText + 1,
                                       static_cast<size_t>(kConversionTextRoom)}),
                     0);
        // Skips the null flag in the slot's first byte. The buffer was zeroed and is larger than
        // the longest converted text, so the text's end can be found.
        std::memcpy(value.data(), slot + 1, field.DataSize());
        bool converted = true;
        if (IsNumberType(type)) {
          converted = NumberValueToText(value, type, DecimalSeparator);
        } else if (IsDateTimeType(type)) {
          // A string field that is not wide takes none of these branches, as its bytes are the
          // text already.
          converted = DateTimeValueToFormattedText(value, type, DateFormat, TimeFormat);
        } else if (type != kFieldTypeString || field.SubType() == kSubTypeWideString) {
          converted = ConvertFieldValue(type, field.DataSize(), field.Scale(), value, 0,
                                        static_cast<uint16_t>(kMaxValueText + 1), kFieldTypeString);
        }
        if (!converted) {
          RaiseError(STORE_EXPORTERROR, field.Name(), {}, "Error exporting data value");
        }
        const char* chars = reinterpret_cast<const char*>(value.data());
        const std::string text(chars, strnlen(chars, value.size()));
        if (type == kFieldTypeString) {
          line += '"';
          for (const char c : text) {
            // A quote inside the text is doubled: say "hi" is written as "say ""hi""".
            if (c == '"') line += '"';
            line += c;
          }
          line += '"';
        } else {
          line += text;
        }
      }
      line += i + 1 < columns.size() ? std::string(1, Delimiter) : std::string(kLineEnd);
    }
    put(line);
    ++count;
    if (total > 0) progress.Report(count, total);
  }
  // The buffer is otherwise written only when the next line would overflow it, so the last lines
  // are still waiting here.
  if (!out.empty()) file.WriteAt(written, out.data(), static_cast<int32_t>(out.size()));
  file.Flush();
  progress.Finish();
  return count;
}

}  // namespace tablestore
