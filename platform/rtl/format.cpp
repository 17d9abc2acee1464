/*
 * Builds text from patterns in two separate ways. Format runs a DirectiveWriter over the pattern:
 * literal text is copied, and each "%" directive takes its arguments, is converted and is padded
 * to its width. FormatFloat splits a number picture into sections, picks one by the sign of the
 * value, analyses its placeholders, works out the digits and then walks the section again to write
 * them. Floating-point digits come from the decimal digit routines in both, and a malformed
 * directive or an unclosed quote raises EConvertError.
 */
#include "platform/rtl/format.h"

#include <cmath>
#include <optional>
#include <vector>

#include "platform/rtl/decimal_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"

namespace {

// Widths, precisions and indexes above this are refused: no real pattern needs them, and a
// typed pattern must not be able to ask for gigabytes of padding.
constexpr int64_t kMaxDirectiveNumber = 65535;

[[noreturn]] void RaiseInvalidDirective(std::string_view Directive) {
  throw EConvertError("Format '" + std::string(Directive) +
                      "' invalid or incompatible with argument");
}

[[noreturn]] void RaiseMissingArgument(std::string_view Directive) {
  throw EConvertError("No argument for format '" + std::string(Directive) + "'");
}

// Reads one directive of Format and writes its text.
class DirectiveWriter {
 public:
  DirectiveWriter(std::string_view Pattern, std::span<const FormatArg> Args,
                  const TFormatSettings& Settings)
      : pattern_(Pattern), args_(Args), settings_(Settings) {}

  std::string Run() {
    std::string out;
    size_t pos = 0;
    while (pos < pattern_.size()) {
      size_t percent = pattern_.find('%', pos);
      if (percent == std::string_view::npos) {
        out.append(pattern_.substr(pos));
        break;
      }
      out.append(pattern_.substr(pos, percent - pos));
      pos = percent + 1;
      if (pos < pattern_.size() && pattern_[pos] == '%') {
        out.push_back('%');
        ++pos;
        continue;
      }
      // Directive starts at pos_ and leaves it just past the type letter, where copying goes on;
      // start_ is kept for error texts.
      start_ = percent;
      pos_ = pos;
      out += Directive();
      pos = pos_;
    }
    return out;
  }

 private:
  // The directive from its "%" through the character at pos_, for error messages; it is cut at the
  // end of the pattern when the directive is incomplete.
  std::string_view Current() const {
    size_t end = pos_ < pattern_.size() ? pos_ + 1 : pattern_.size();
    return pattern_.substr(start_, end - start_);
  }

  [[noreturn]] void Invalid() const { RaiseInvalidDirective(Current()); }

  const FormatArg& NextArg() {
    if (nextArg_ >= args_.size()) RaiseMissingArgument(Current());
    return args_[nextArg_++];
  }

  // A number or "*" (read from the next argument); nothing when neither is there.
  std::optional<int64_t> Number() {
    if (pos_ < pattern_.size() && pattern_[pos_] == '*') {
      ++pos_;
      const FormatArg& arg = NextArg();
      if (arg.kind() != FormatArg::Kind::Integer && arg.kind() != FormatArg::Kind::Int64) Invalid();
      // Bounded on both sides, since Directive gives a negative width or precision a meaning of
      // its own.
      if (arg.IntValue() > kMaxDirectiveNumber || arg.IntValue() < -kMaxDirectiveNumber) Invalid();
      return arg.IntValue();
    }
    if (pos_ >= pattern_.size() || pattern_[pos_] < '0' || pattern_[pos_] > '9')
      return std::nullopt;
    int64_t value = 0;
    while (pos_ < pattern_.size() && pattern_[pos_] >= '0' && pattern_[pos_] <= '9') {
      value = value * 10 + (pattern_[pos_++] - '0');
      if (value > kMaxDirectiveNumber) Invalid();
    }
    return value;
  }

  // Parses [index:][-][width][.precision]type. The order of reading matters, because each "*"
  // takes an argument before the value itself is taken: "%*.*f" uses width, precision, value.
  std::string Directive() {
    std::optional<int64_t> width = Number();
    // The number read first was an index, not a width. It moves the argument position for good:
    // after "%1:s" a plain "%s" takes argument 2, and "%0:s %0:s" writes the first argument twice.
    // The width is then read afresh.
    if (pos_ < pattern_.size() && pattern_[pos_] == ':') {
      ++pos_;
      if (!width || *width < 0) Invalid();
      nextArg_ = static_cast<size_t>(*width);
      width = std::nullopt;
    }
    bool left = false;
    if (!width && pos_ < pattern_.size() && pattern_[pos_] == '-') {
      left = true;
      ++pos_;
    }
    if (!width) width = Number();
    // Only "*" can give a negative width; it asks for left justification, so -8 pads on the right
    // to 8.
    if (width && *width < 0) {
      left = true;
      width = -*width;
    }
    std::optional<int64_t> precision;
    if (pos_ < pattern_.size() && pattern_[pos_] == '.') {
      ++pos_;
      precision = Number();
      // A bare "." means precision 0, while a negative precision from "*" counts as none given and
      // leaves the default.
      if (!precision) precision = 0;
      if (*precision < 0) precision = std::nullopt;
    }
    if (pos_ >= pattern_.size()) Invalid();
    char type = pattern_[pos_];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    std::string text = Convert(type, precision);
    // Moved on only after the conversion, so that an error raised in Convert still quotes the
    // directive with its type letter.
    ++pos_;
    if (width && static_cast<int64_t>(text.size()) < *width) {
      std::string padding(static_cast<size_t>(*width) - text.size(), ' ');
      text = left ? text + padding : padding + text;
    }
    return text;
  }

  std::string Convert(char Type, std::optional<int64_t> Precision) {
    switch (Type) {
      case 'D':
      case 'U':
      case 'X':
        return IntegerText(Type, NextArg(), Precision);
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M':
        return FloatText(Type, NextArg(), Precision);
      case 'S':
        return StringText(NextArg(), Precision);
      default:
        Invalid();
    }
  }

  std::string IntegerText(char Type, const FormatArg& Arg, std::optional<int64_t> Precision) {
    bool wide = Arg.kind() == FormatArg::Kind::Int64;
    if (Arg.kind() != FormatArg::Kind::Integer && !wide) Invalid();
    std::string digits;
    bool negative = false;
    if (Type == 'X') {
      digits =
          wide ? IntToHex(Arg.IntValue(), 0) : IntToHex(static_cast<int32_t>(Arg.IntValue()), 0);
    } else if (Type == 'U') {
      // The cast follows the argument's own size: -1 becomes 4294967295 as Integer and
      // 18446744073709551615 as Int64.
      digits = wide ? std::to_string(static_cast<uint64_t>(Arg.IntValue()))
                    : std::to_string(static_cast<uint32_t>(Arg.IntValue()));
    } else {
      int64_t value = Arg.IntValue();
      negative = value < 0;
      digits = std::to_string(value);
      // The sign is taken off so that precision zeros go between it and the digits: "%.5d" of -42
      // gives "-00042".
      if (negative) digits.erase(0, 1);
    }
    if (Precision && static_cast<int64_t>(digits.size()) < *Precision) {
      digits.insert(0, static_cast<size_t>(*Precision) - digits.size(), '0');
    }
    return negative ? "-" + digits : digits;
  }

  std::string FloatText(char Type, const FormatArg& Arg, std::optional<int64_t> Precision) {
    TDecimalDigits digits;
    if (Arg.kind() == FormatArg::Kind::Float) {
      double value = Arg.FloatValue();
      // NaN and infinity must leave here, as FloatToDecimal would turn them into zero.
      if (std::isnan(value)) return "NAN";
      if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
      digits = FloatToDecimal(value, kMaxFloatDigits);
    } else if (Arg.kind() == FormatArg::Kind::Currency) {
      digits = ScaledIntToDecimal(Arg.IntValue(), 4);
    } else {
      Invalid();
    }
    // The directive's precision goes to the Precision parameter for E and G, 15 by default, and to
    // Digits for F, N and M.
    auto given = [&](int32_t Default) {
      return Precision ? static_cast<int32_t>(*Precision) : Default;
    };
    switch (Type) {
      case 'E':
        return DecimalToText(digits, ffExponent, given(15), 3, settings_);
      case 'F':
        return DecimalToText(digits, ffFixed, kMaxFloatDigits, given(2), settings_);
      case 'G':
        return DecimalToText(digits, ffGeneral, given(15), 3, settings_);
      case 'N':
        return DecimalToText(digits, ffNumber, kMaxFloatDigits, given(2), settings_);
      default:
        return DecimalToText(digits, ffCurrency, kMaxFloatDigits, given(settings_.CurrencyDecimals),
                             settings_);
    }
  }

  std::string StringText(const FormatArg& Arg, std::optional<int64_t> Precision) {
    if (Arg.kind() != FormatArg::Kind::String && Arg.kind() != FormatArg::Kind::Char) Invalid();
    const std::string& text = Arg.TextValue();
    // Here precision is a maximum: "%.3s" of "abcdef" gives "abc".
    if (Precision && static_cast<int64_t>(text.size()) > *Precision) {
      return text.substr(0, static_cast<size_t>(*Precision));
    }
    return text;
  }

  std::string_view pattern_;
  std::span<const FormatArg> args_;
  const TFormatSettings& settings_;
  size_t nextArg_ = 0;
  size_t start_ = 0;  // the "%" of the directive being read
  size_t pos_ = 0;
};

// ---- FormatFloat ----

bool IsQuote(char C) {
  return C == '"' || C == '\'';
}

// Splits the picture at ";" outside quoted texts; an unterminated quote raises EConvertError.
std::vector<std::string_view> SplitSections(std::string_view Picture) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  for (size_t i = 0; i < Picture.size(); ++i) {
    char c = Picture[i];
    if (IsQuote(c)) {
      // A text ends at the same kind of quote, so the other kind may stand inside it, and a ";"
      // there does not split.
      size_t close = Picture.find(c, i + 1);
      if (close == std::string_view::npos) {
        throw EConvertError("Unterminated text in number format '" + std::string(Picture) + "'");
      }
      i = close;
    } else if (c == ';') {
      sections.push_back(Picture.substr(start, i - start));
      start = i + 1;
    }
  }
  // Added even when empty, so there is always a first section; "0.00;;-" gives three, the middle
  // one empty.
  sections.push_back(Picture.substr(start));
  return sections;
}

// What one section asks for.
struct SectionLayout {
  int32_t int_placeholders = 0;
  // For "#,##0" the first zero is the fourth of four placeholders, so this is 1; for "0##" it is
  // 3.
  int32_t min_int_digits = 0;  // placeholders from the first "0" before the point
  bool has_point = false;
  int32_t dec_placeholders = 0;
  // "0.0#0#" gives 3, as the "#" before the last zero counts too.
  int32_t min_dec_digits = 0;  // up to the last "0" after the point
  bool thousands = false;
  bool exponent = false;
  int32_t exponent_digits = 0;
};

// Calls Visit(kind, position) for each element of a section: 'Q' quoted text, 'E' the exponent
// mark (its sign and zeros follow), 'L' a literal character, '0' or '#' a digit, '.' the point,
// ',' a separator flag. Positions index the section.
template <typename Visitor>
void WalkSection(std::string_view Section, Visitor&& Visit) {
  bool point_seen = false;
  bool exponent_seen = false;
  for (size_t i = 0; i < Section.size(); ++i) {
    char c = Section[i];
    if (IsQuote(c)) {
      // Found for certain, because SplitSections has already refused unclosed quotes; close is the
      // position of the quote itself, not the one after it.
      size_t close = Section.find(c, i + 1);
      Visit('Q', i, close);
      i = close;
    } else if (exponent_seen) {
      // After the exponent mark even "0", "#", "." and "," are plain text.
      Visit('L', i, i);
    } else if ((c == 'E' || c == 'e') && i + 1 < Section.size() &&
               (Section[i + 1] == '+' || Section[i + 1] == '-')) {
      exponent_seen = true;
      // Skips the letter and its sign; a letter without a sign is a literal. Up to four zeros
      // follow, and End is one past the last of them, so "E+00" spans 4 characters.
      size_t end = i + 2;
      while (end < Section.size() && Section[end] == '0' && end - (i + 2) < 4) ++end;
      Visit('E', i, end);
      i = end - 1;
    } else if (c == '0' || c == '#') {
      Visit(c, i, i);
    } else if (c == '.' && !point_seen) {
      point_seen = true;
      Visit('.', i, i);
    } else if (c == ',') {
      Visit(',', i, i);
    } else {
      Visit('L', i, i);
    }
  }
}

SectionLayout AnalyseSection(std::string_view Section) {
  SectionLayout layout;
  int32_t first_int_zero = -1;
  WalkSection(Section, [&](char Kind, size_t Begin, size_t End) {
    switch (Kind) {
      case '0':
      case '#':
        if (layout.has_point) {
          ++layout.dec_placeholders;
          if (Kind == '0') layout.min_dec_digits = layout.dec_placeholders;
        } else {
          if (Kind == '0' && first_int_zero < 0) first_int_zero = layout.int_placeholders;
          ++layout.int_placeholders;
        }
        break;
      case '.':
        layout.has_point = true;
        break;
      case ',':
        layout.thousands = true;
        break;
      case 'E':
        layout.exponent = true;
        layout.exponent_digits = static_cast<int32_t>(End - Begin - 2);
        break;
      default:
        break;
    }
  });
  if (first_int_zero >= 0) layout.min_int_digits = layout.int_placeholders - first_int_zero;
  return layout;
}

// The digits a section shows for |Value|.
struct SectionDigits {
  std::string integer;   // all integer digits, padded to the minimum
  std::string fraction;  // the decimals shown
  int32_t exponent = 0;
  bool zero = true;
};

SectionDigits SectionDigitsFor(double Magnitude, const SectionLayout& Layout) {
  // Fifteen significant digits: what a double carries reliably.
  constexpr int32_t kPictureDigits = 15;
  SectionDigits result;
  TDecimalDigits digits;
  int32_t int_digits = 0;
  // Exponent form shows as many integer digits as there are placeholders and adjusts the exponent
  // to fit. 12345 in "0.00E+00" keeps 3 digits, "123" with exponent 5, so the integer is "1", the
  // fraction "23" and the exponent 5 - 1 = 4. In "00.0E+0" the same digits give 12.3E+3.
  if (Layout.exponent) {
    int_digits = Layout.int_placeholders;
    if (int_digits + Layout.dec_placeholders == 0) int_digits = 1;
    int32_t significant = int_digits + Layout.dec_placeholders;
    digits = FloatToDecimal(Magnitude, significant > kPictureDigits ? kPictureDigits : significant);
    result.exponent = digits.IsZero() ? 0 : digits.Exponent - int_digits;
    for (int32_t i = 0; i < int_digits; ++i) result.integer.push_back(digits.DigitAt(i));
  } else {
    digits = FloatToDecimal(Magnitude, kPictureDigits, Layout.dec_placeholders);
    int_digits = digits.IntegerDigitCount();
    // Left empty below 1, where IntegerPartText would give "0": "#.##" writes 0.5 as ".5", and
    // "0.##" gets its zero from the padding below.
    if (int_digits > 0) result.integer = IntegerPartText(digits, '\0');
  }
  size_t pad = static_cast<size_t>(Layout.min_int_digits);
  if (result.integer.size() < pad) result.integer.insert(0, pad - result.integer.size(), '0');
  // The fraction runs to the last nonzero decimal but not below the minimum: 1.5 in "0.0##"
  // collects "500" and keeps "5".
  int32_t shown = Layout.min_dec_digits;
  for (int32_t i = 0; i < Layout.dec_placeholders; ++i) {
    // The first decimal follows the integer digits: in exponent form those are the mantissa's.
    int64_t first_decimal = Layout.exponent ? int_digits : digits.Exponent;
    char c = digits.DigitAt(first_decimal + i);
    result.fraction.push_back(c);
    if (c != '0' && i + 1 > shown) shown = i + 1;
  }
  result.fraction.resize(static_cast<size_t>(shown));
  // Judged after rounding, so 0.001 in "0.00" counts as zero.
  result.zero = digits.IsZero();
  return result;
}

// Writes one section for the digits.
std::string RenderSection(std::string_view Section, const SectionLayout& Layout,
                          const SectionDigits& Digits, const TFormatSettings& Settings) {
  std::string out;
  const std::string& integer = Digits.integer;
  int32_t length = static_cast<int32_t>(integer.size());
  int32_t extra = length - Layout.int_placeholders;
  bool grouping = Layout.thousands && !Layout.exponent;
  bool integer_written = Layout.int_placeholders > 0;
  int32_t int_index = 0;
  int32_t dec_index = 0;
  bool point_passed = false;

  auto emit_digit = [&](int32_t K) {
    out.push_back(integer[static_cast<size_t>(K)]);
    // Counted from the right end, so literals inside the picture do not shift the groups: 1234567
    // gets a separator after its first and fourth digits. The last digit gets none.
    if (grouping && K < length - 1 && (length - 1 - K) % 3 == 0)
      out.push_back(Settings.ThousandSeparator);
  };
  // A section without integer placeholders still shows its integer digits, before the point.
  auto write_bare_integer = [&]() {
    // This is how ".00" writes 12.5 as "12.50". A section with no placeholder, point or exponent
    // does not get here, so it shows only its text.
    if (integer_written) return;
    integer_written = true;
    for (int32_t k = 0; k < length; ++k) emit_digit(k);
  };

  WalkSection(Section, [&](char Kind, size_t Begin, size_t End) {
    switch (Kind) {
      case 'Q':
        out.append(Section.substr(Begin + 1, End - Begin - 1));
        break;
      case 'L':
        out.push_back(Section[Begin]);
        break;
      case ',':
        break;
      case '.':
        write_bare_integer();
        point_passed = true;
        if (!Digits.fraction.empty()) out.push_back(Settings.DecimalSeparator);
        break;
      case '0':
      case '#':
        if (!point_passed) {
          int32_t j = int_index++;
          // The first placeholder takes the surplus digits as well: 1234 in "00" has extra 2, so
          // it writes three digits and the second placeholder writes the last.
          if (j == 0 && extra > 0) {
            for (int32_t k = 0; k <= extra; ++k) emit_digit(k);
          } else if (j + extra >= 0) {
            // With fewer digits than placeholders the leading ones write nothing: 12 in "####" has
            // extra -2, so the third placeholder writes "1".
            emit_digit(j + extra);
          }
        } else {
          int32_t i = dec_index++;
          if (i < static_cast<int32_t>(Digits.fraction.size()))
            out.push_back(Digits.fraction[static_cast<size_t>(i)]);
        }
        break;
      case 'E': {
        write_bare_integer();
        out.push_back(Section[Begin]);
        // With "+" an exponent of 0 or more gets a sign too, with "-" only a negative one does; 4
        // in "E+00" is written "E+04".
        bool always_sign = Section[Begin + 1] == '+';
        if (Digits.exponent < 0)
          out.push_back('-');
        else if (always_sign)
          out.push_back('+');
        std::string text = std::to_string(Digits.exponent < 0 ? -Digits.exponent : Digits.exponent);
        size_t width = static_cast<size_t>(Layout.exponent_digits);
        if (text.size() < width) text.insert(0, width - text.size(), '0');
        out += text;
        break;
      }
      default:
        break;
    }
  });
  if (Layout.has_point || Layout.dec_placeholders > 0) write_bare_integer();
  return out;
}

}  // namespace

std::string Format(std::string_view Pattern, std::initializer_list<FormatArg> Args) {
  return Format(Pattern, std::span<const FormatArg>(Args.begin(), Args.size()));
}

std::string Format(std::string_view Pattern, std::span<const FormatArg> Args) {
  return Format(Pattern, Args, *CurrentFormatSettings());
}

std::string Format(std::string_view Pattern, std::span<const FormatArg> Args,
                   const TFormatSettings& Settings) {
  return DirectiveWriter(Pattern, Args, Settings).Run();
}

std::string FormatFloat(std::string_view Picture, double Value) {
  return FormatFloat(Picture, Value, *CurrentFormatSettings());
}

std::string FormatFloat(std::string_view Picture, double Value, const TFormatSettings& Settings) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  if (Picture.empty()) return FloatToStrF(Value, ffGeneral, 15, 0, Settings);
  std::vector<std::string_view> sections = SplitSections(Picture);
  auto usable = [&](size_t Index) { return Index < sections.size() && !sections[Index].empty(); };

  // Sections serve positive, negative and zero values in that order; a missing or empty one falls
  // back to the first.
  size_t index = Value > 0 ? 0 : (Value < 0 ? 1 : 2);
  if (!usable(index)) index = 0;
  // A negative section brings its own sign: -3.5 is "(3.50)" in "0.00;(0.00)" but "-3.50" in
  // "0.00".
  bool minus = Value < 0 && index == 0;
  SectionLayout layout = AnalyseSection(sections[index]);
  SectionDigits digits = SectionDigitsFor(std::fabs(Value), layout);
  if (digits.zero && Value != 0) {
    // A value that rounds to zero is written as zero: by the zero section, else the positive one.
    minus = false;
    size_t zero_index = usable(2) ? 2 : 0;
    // The digits already fit when the section stays the same: -0.001 in "0.00" gives "0.00" and no
    // minus. Another section has its own placeholders and is laid out afresh.
    if (zero_index != index) {
      index = zero_index;
      layout = AnalyseSection(sections[index]);
      digits = SectionDigitsFor(0.0, layout);
    }
  }
  std::string text = RenderSection(sections[index], layout, digits, Settings);
  return minus ? "-" + text : text;
}
