/*
 * Turns the texts typed as filter conditions into typed terms once, then tests records against
 * them. Compile picks a kind for each field from its data type, splits a value into alternatives
 * and terms, and has ConvertTerm convert each of them or throw. Accept then looks up each field in
 * the current record and hands it to InRange or TermHolds, which switch on the same kind.
 * Conditions on different fields must all hold, so a filter without conditions accepts every
 * record.
 */
#include "platform/gui/filter_conditions.h"

#include <cmath>

#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/gui/typed_input.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace gui {

namespace {

// Splits Text at every Word standing alone between blanks (any case), e.g. " or ".
std::vector<std::string> SplitAtWord(const std::string& Text, const std::string& Word) {
  std::vector<std::string> parts;
  std::string lower = LowerCase(Text);
  // Word must be given in lower case, as it is sought in the lowered text. The positions found
  // there cut Text itself, so both must have the same length.
  std::string separator = " " + Word + " ";
  size_t start = 0;
  while (true) {
    size_t at = lower.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(Text.substr(start, at - start));
    // The blank after the word is left for the next part, so that it can also open the next
    // separator. "a or b" gives "a" and " b"; "a or or b" gives "a", an empty part and " b".
    // Callers trim the parts.
    start = at + separator.size() - 1;
  }
  parts.push_back(Text.substr(start));
  return parts;
}

// Value is set only when a word is recognised; otherwise it keeps what it had and the result is
// false.
bool ParseBoolean(const std::string& Text, bool& Value) {
  static const char* const kTrue[] = {"y", "yes", "true", "t", "1"};
  static const char* const kFalse[] = {"n", "no", "false", "f", "0"};
  for (const char* word : kTrue) {
    if (SameText(Text, word)) return (Value = true), true;
  }
  for (const char* word : kFalse) {
    if (SameText(Text, word)) return (Value = false), true;
  }
  return false;
}

}  // namespace

bool TFieldCondition::Blank() const {
  if (ByRange) return Trim(MinValue).empty() && Trim(MaxValue).empty();
  return Trim(Value).empty();
}

bool MatchesPercentPattern(std::string_view Text, std::string_view Pattern, bool CaseSensitive) {
  std::string text = CaseSensitive ? std::string(Text) : AnsiLowerCase(Text);
  std::string pattern = CaseSensitive ? std::string(Pattern) : AnsiLowerCase(Pattern);
  size_t t = 0, p = 0;
  // The last "%" met and the place in the text where its run currently ends, which is where
  // matching resumes after a mismatch.
  size_t starPattern = std::string::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      starPattern = p++;
      starText = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starPattern != std::string::npos) {
      // The last "%" takes in one more character and the rest of the pattern is tried again. For
      // "abcbd" against "%bd", the "b" at index 1 matches but "c" is not "d", so the run grows
      // until "bd" is found at index 3. Going back to the last "%" is enough, since an earlier one
      // could gain nothing by growing.
      p = starPattern + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

// Pattern is true for the terms of a value and false for range bounds, whose text is compared as
// it stands and gets no "%" added. Text is expected to be trimmed and not empty.
TCompiledFilter::TTerm TCompiledFilter::ConvertTerm(TField& Field, TKind Kind,
                                                    const std::string& Text,
                                                    const TFieldCondition& Condition,
                                                    bool Pattern) {
  TTerm term;
  // Leaves ConvertTerm by throwing, so no case goes on with a half-converted term.
  auto invalid = [&] {
    throw EFilterValueError("'" + Text + "' is not a valid value for field '" +
                            Field.DisplayName() + "'");
  };
  switch (Kind) {
    case TKind::kText:
      if (!Pattern) {
        term.Pattern = Text;
      } else {
        // "ab" becomes "ab%" for a match at the start, "%ab%" for anywhere and "ab" for an exact
        // one. A "%" typed by the user stays a wildcard in all three.
        term.Pattern = (Condition.Match == TFilterMatch::kAnywhere ? "%" : "") + Text +
                       (Condition.Match == TFilterMatch::kExact ? "" : "%");
      }
      break;
    case TKind::kNumber:
      // An amount the field could not hold as typed is refused, as where it is typed into the
      // field itself; a whole-number field may still be filtered on a fraction.
      if (!TryStrToFloat(Text, term.Number) ||
          (!IsIntegerType(Field.DataType()) && !FieldTextRefusal(Field, Text).empty())) {
        invalid();
      }
      break;
    case TKind::kBoolean:
      if (!ParseBoolean(Text, term.Boolean)) invalid();
      break;
    case TKind::kDate: {
      TDateTime value = 0;
      if (!TryStrToTypedDate(Text, value) && !TryStrToTypedDateTime(Text, value)) invalid();
      // Only the day is kept, and the tests drop the field's time in the same way: a typed
      // 45000.75 finds any record of day 45000.
      term.Number = std::floor(value);
      break;
    }
  }
  return term;
}

TCompiledFilter TCompiledFilter::Compile(TDataSet& DataSet,
                                         const std::vector<TFieldCondition>& Conditions) {
  TCompiledFilter filter;
  for (const TFieldCondition& source : Conditions) {
    if (source.Blank()) continue;
    TField* field = DataSet.FieldByName(source.FieldName);
    TCondition condition;
    condition.FieldName = source.FieldName;
    condition.CaseSensitive = source.CaseSensitive;
    condition.ByRange = source.ByRange;
    TFieldType type = field->DataType();
    if (type == ftBoolean) {
      condition.Kind = TKind::kBoolean;
    } else if (type == ftDate || type == ftDateTime) {
      condition.Kind = TKind::kDate;
    } else if (IsIntegerType(type) || (IsFloatValueType(type) && type != ftTime)) {
      condition.Kind = TKind::kNumber;
    } else {
      // Time fields land here too, as they are kept out of the numbers above; their terms are
      // matched against the field's text.
      condition.Kind = TKind::kText;
    }
    if (source.ByRange) {
      std::string min = Trim(source.MinValue);
      std::string max = Trim(source.MaxValue);
      condition.HasMin = !min.empty();
      condition.HasMax = !max.empty();
      if (condition.HasMin) condition.Min = ConvertTerm(*field, condition.Kind, min, source, false);
      if (condition.HasMax) condition.Max = ConvertTerm(*field, condition.Kind, max, source, false);
    } else {
      // Splitting at "or" first makes "and" bind closer: "a or b and c" gives the alternatives {a}
      // and {b, c}.
      for (const std::string& alternative : SplitAtWord(source.Value, "or")) {
        std::vector<TTerm> terms;
        for (const std::string& part : SplitAtWord(alternative, "and")) {
          std::string text = Trim(part);
          if (text.empty()) continue;
          // Taken before any conversion, so "null" works for every kind of field. In a text field
          // it therefore cannot be sought as a plain word. Range bounds do not get this reading.
          if (SameText(text, "null")) {
            TTerm null;
            null.Null = true;
            terms.push_back(null);
          } else {
            terms.push_back(ConvertTerm(*field, condition.Kind, text, source, true));
          }
        }
        if (!terms.empty()) condition.Alternatives.push_back(terms);
      }
    }
    filter.conditions_.push_back(condition);
  }
  return filter;
}

bool TCompiledFilter::TermHolds(const TCondition& Condition, const TTerm& Term, TField& Field) {
  // The order matters: a null term is the only one an empty field can satisfy, and the field's
  // value is read only once it is known to have one.
  if (Term.Null) return Field.IsNull();
  if (Field.IsNull()) return false;
  switch (Condition.Kind) {
    case TKind::kText:
      return MatchesPercentPattern(Field.AsString(), Term.Pattern, Condition.CaseSensitive);
    case TKind::kNumber:
      return Field.AsFloat() == Term.Number;
    case TKind::kBoolean:
      return Field.AsBoolean() == Term.Boolean;
    case TKind::kDate:
      return std::floor(Field.AsDateTime()) == Term.Number;
  }
  return false;
}

// Both bounds belong to the range, and a bound that was left open is not tested.
bool TCompiledFilter::InRange(const TCondition& Condition, TField& Field) {
  if (Field.IsNull()) return false;
  switch (Condition.Kind) {
    case TKind::kText: {
      std::string text = Field.AsString();
      auto compare = [&Condition](const std::string& A, const std::string& B) {
        return Condition.CaseSensitive ? AnsiCompareStr(A, B) : AnsiCompareText(A, B);
      };
      if (Condition.HasMin && compare(text, Condition.Min.Pattern) < 0) return false;
      if (Condition.HasMax && compare(text, Condition.Max.Pattern) > 0) return false;
      return true;
    }
    case TKind::kNumber:
    case TKind::kDate: {
      // Without the rounding down, a record from the afternoon of the last day would fall out:
      // 45000.625 is above an upper bound of 45000, but its day is not.
      double value =
          Condition.Kind == TKind::kDate ? std::floor(Field.AsDateTime()) : Field.AsFloat();
      if (Condition.HasMin && value < Condition.Min.Number) return false;
      if (Condition.HasMax && value > Condition.Max.Number) return false;
      return true;
    }
    case TKind::kBoolean: {
      // False counts as 0 and true as 1, so a lower bound of "yes" keeps only true, and an upper
      // bound of "no" only false.
      int value = Field.AsBoolean() ? 1 : 0;
      if (Condition.HasMin && value < (Condition.Min.Boolean ? 1 : 0)) return false;
      if (Condition.HasMax && value > (Condition.Max.Boolean ? 1 : 0)) return false;
      return true;
    }
  }
  return false;
}

bool TCompiledFilter::Accept(TDataSet& DataSet) const {
  for (const TCondition& condition : conditions_) {
    TField* field = DataSet.FindField(condition.FieldName);
    // A field the dataset does not have now puts no limit on the record, unlike in Compile, where
    // an unknown name raises.
    if (field == nullptr) continue;
    if (condition.ByRange) {
      if (!InRange(condition, *field)) return false;
      continue;
    }
    bool any = false;
    for (const std::vector<TTerm>& terms : condition.Alternatives) {
      bool all = true;
      for (const TTerm& term : terms) {
        if (!TermHolds(condition, term, *field)) {
          all = false;
          break;
        }
      }
      if (all) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  return true;
}

}  // namespace gui
