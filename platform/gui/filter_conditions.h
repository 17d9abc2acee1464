// The conditions of the filter dialog, one per field, and their test of a record.
//
// A condition holds a value or a range. A value may combine terms with "or" and "and" (whole
// words, any case; "and" binds closer), and a term "null" asks for an empty field. For text
// fields a term matches at the start of the text, anywhere in it or the whole text, with "%"
// standing for any run of characters, ignoring case unless asked. For numbers, dates and
// Booleans a term is a value of the field's type ("Y"/"N", "yes"/"no", "true"/"false", "1"/"0"
// for Booleans) and must equal the field. A range keeps the records whose field lies between its
// bounds (either may be left open); an empty field is outside every range.
//
// Compiling converts every term to its field's type first: a value that does not convert raises
// EFilterValueError naming the value and the field, and nothing is filtered. A compiled filter
// reads its fields by name, so it survives the dataset being reopened. Pure data; no Qt.
#pragma once

#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/rtl/exceptions.h"

namespace gui {

RTL_DECLARE_EXCEPTION(EFilterValueError, Exception)

enum class TFilterMatch { kStart, kAnywhere, kExact };

struct TFieldCondition {
  std::string FieldName;
  TFilterMatch Match = TFilterMatch::kStart;
  bool CaseSensitive = false;
  bool ByRange = false;
  std::string Value;
  std::string MinValue;
  std::string MaxValue;

  // Nothing to test: no value (by value) or no bound (by range).
  bool Blank() const;
  bool operator==(const TFieldCondition& Other) const = default;
};

// A text matches a pattern in which "%" stands for any run of characters; the whole text must
// match.
bool MatchesPercentPattern(std::string_view Text, std::string_view Pattern, bool CaseSensitive);

class TCompiledFilter {
 public:
  TCompiledFilter() = default;
  // Raises EFilterValueError for a value that does not convert, EDatabaseError for an unknown
  // field.
  static TCompiledFilter Compile(TDataSet& DataSet, const std::vector<TFieldCondition>& Conditions);

  bool Empty() const { return conditions_.empty(); }
  // Whether the dataset's current record passes every condition.
  bool Accept(TDataSet& DataSet) const;

 private:
  enum class TKind { kText, kNumber, kBoolean, kDate };
  struct TTerm {
    bool Null = false;
    std::string Pattern;  // texts: the pattern to match, with the match type applied
    double Number = 0;    // numbers and dates (whole days for date fields)
    bool Boolean = false;
  };
  struct TCondition {
    std::string FieldName;
    TKind Kind = TKind::kText;
    bool CaseSensitive = false;
    bool ByRange = false;
    // Alternatives ("or"), each a set of terms that must all hold ("and").
    std::vector<std::vector<TTerm>> Alternatives;
    bool HasMin = false, HasMax = false;
    TTerm Min, Max;
  };
  static TTerm ConvertTerm(TField& Field, TKind Kind, const std::string& Text,
                           const TFieldCondition& Condition, bool Pattern);
  static bool TermHolds(const TCondition& Condition, const TTerm& Term, TField& Field);
  static bool InRange(const TCondition& Condition, TField& Field);

  std::vector<TCondition> conditions_;
};

}  // namespace gui
