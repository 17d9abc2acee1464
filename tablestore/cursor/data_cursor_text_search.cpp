// TDataCursor: the full-text tests of a column's text that filters and SQL conditions evaluate
// record by record (TEXTSEARCH and TEXTOCCURS). Both split the search text and the column's text
// into words with the table's full-text parameters; a search word ending in "*" matches every
// word that begins with its characters before the "*", and stop words are left out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

std::string_view TextOf(const char* Text, int32_t Length) {
  if (Text == nullptr || Length <= 0) return {};
  return std::string_view(Text, strnlen(Text, static_cast<size_t>(Length)));
}

// The prefix of a search word that ends in "*", without the "*".
bool IsPrefixWord(const std::string& Word, std::string& Prefix) {
  if (Word.empty() || Word.back() != '*') return false;
  Prefix = Word.substr(0, Word.size() - 1);
  return true;
}

// The words of the search text and of the column's text, split under the table's parameters.
struct TSplitTexts {
  TLocaleStringList Search;
  TLocaleStringList Words;
};

void SplitTexts(TDataCursor& Cursor, const std::string& FieldName, int32_t TextLength,
                const char* Text, int32_t SearchLength, const char* SearchText,
                TSplitTexts& Split) {
  const TDataEngine& engine = *DataEngine();
  const TCharSet space = Cursor.GetTextIndexSpaceChars();
  const TCharSet include = Cursor.GetTextIndexIncludeChars();
  const uint32_t locale = Cursor.GetTextIndexStopWords().GetLocaleId();
  for (TLocaleStringList* list : {&Split.Search, &Split.Words}) {
    list->SetLocaleId(locale);
    list->SetSorted(true);
    list->SetDuplicates(dupIgnore);
  }
  engine.SplitWords(Cursor.TableName(), FieldName, TextOf(SearchText, SearchLength), Split.Search,
                    space, include, false, true);
  const std::string filtered = engine.DoTextIndexFilter(Cursor.TableName(), FieldName,
                                                        std::string(TextOf(Text, TextLength)));
  engine.SplitWords(Cursor.TableName(), FieldName, filtered, Split.Words, space, include, true,
                    false);
}

}  // namespace

bool TDataCursor::TextSearch(int16_t /*FieldNo*/, const std::string& FieldName, int32_t TextLength,
                             const char* Text, int32_t SearchLength, const char* SearchText) {
  TSplitTexts split;
  SplitTexts(*this, FieldName, TextLength, Text, SearchLength, SearchText, split);
  TLocaleStringList& stopWords = GetTextIndexStopWords();
  for (int32_t i = 0; i < split.Search.Count(); ++i) {
    const std::string word = split.Search.Strings(i);
    std::string prefix;
    int32_t at = 0;
    if (IsPrefixWord(word, prefix)) {
      if (!split.Words.FindPartial(prefix, at, static_cast<int32_t>(prefix.size()))) return false;
    } else if (stopWords.Find(word, at)) {
      continue;
    } else if (!split.Words.Find(word, at)) {
      return false;
    }
  }
  return true;
}

int32_t TDataCursor::TextOccurs(int16_t /*FieldNo*/, const std::string& FieldName,
                                int32_t TextLength, const char* Text, int32_t SearchLength,
                                const char* SearchText) {
  TSplitTexts split;
  SplitTexts(*this, FieldName, TextLength, Text, SearchLength, SearchText, split);
  TLocaleStringList& stopWords = GetTextIndexStopWords();
  int64_t occurrences = 0;
  for (int32_t i = 0; i < split.Search.Count(); ++i) {
    const std::string word = split.Search.Strings(i);
    std::string prefix;
    int32_t at = 0;
    if (IsPrefixWord(word, prefix)) {
      const auto length = static_cast<int32_t>(prefix.size());
      if (!split.Words.FindPartial(prefix, at, length)) continue;
      // The matching words follow each other; the search finds one of them, not always the
      // first.
      const uint32_t locale = split.Words.GetLocaleId();
      const auto matches = [&](int32_t Line) {
        return LocaleCompare(locale, split.Words.Strings(Line).c_str(), prefix.c_str(), true,
                             static_cast<size_t>(length)) == 0;
      };
      while (at > 0 && matches(at - 1)) --at;
      for (int32_t j = at; j < split.Words.Count() && matches(j); ++j) {
        occurrences += ObjectToNumber(split.Words.Objects(j));
      }
    } else if (!stopWords.Find(word, at) && split.Words.Find(word, at)) {
      occurrences += ObjectToNumber(split.Words.Objects(at));
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(occurrences, INT32_MAX));
}

}  // namespace tablestore
