#include "platform/gui/typed_input.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/gui/qt_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/decimal_text.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/partial_input.h"

namespace gui {

namespace {

// Numbers typed as such: whole numbers and the floating-point kinds that are no dates.
bool IsNumberType(TFieldType Type) {
  return IsIntegerType(Type) || Type == ftFloat || Type == ftCurrency || Type == ftBCD;
}

bool Blank(const std::string& Text) {
  return Text.find_first_not_of(' ') == std::string::npos;
}

// The decimals a number field of Type and Size keeps (-1: no limit but its digits): an amount
// (a currency or BCD field) is money, which keeps four (a currency field would store 1.23456
// while the sums count it as 1.2346), and a BCD field no more than its size says (one of two
// decimals would store 12.345 as 12.35).
int32_t KeptDecimals(TFieldType Type, int32_t Size) {
  if (Type == ftBCD) return std::clamp(Size, 0, 4);
  return Type == ftCurrency ? 4 : -1;
}

// True when Text is a number that a field of Type holds as typed: a floating-point field keeps
// no more than kKeptFloatDigits significant digits (20 nines would come back as 1E20) and
// nothing nearer to zero than its smallest full-precision value (1e-400 would be stored as 0,
// 1.234e-320 with fewer digits), no more than Decimals decimals (KeptDecimals), and an amount
// no more than money can hold.
bool TypedNumberKept(const std::string& Text, TFieldType Type, int32_t Decimals) {
  TDecimalDigits digits;
  double value = 0;
  int64_t money = 0;
  const bool amount = Type == ftCurrency || Type == ftBCD;
  if (!ScanTypedDecimal(Text, CurrentFormatSettings()->DecimalSeparator,
                        Type == ftBCD ? -1 : kKeptFloatDigits, Decimals, digits) ||
      !DecimalToFloat(digits, value)) {
    return false;
  }
  if (!digits.IsZero() && std::fabs(value) < std::numeric_limits<double>::min()) return false;
  return !amount || DecimalToScaledInt(digits, 4, money);
}

// The counter at the right end of a limited editor; it follows the editor's text and focus.
class TLengthLimit : public QLabel {
 public:
  explicit TLengthLimit(QLineEdit& Editor) : QLabel(&Editor), editor_(&Editor) {
    setObjectName("lengthLimit");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Editor.installEventFilter(this);
    connect(&Editor, &QLineEdit::textChanged, this, [this] { Update(); });
    Update();
    hide();
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // While the editor goes, its events come from what is left of it: no longer a line editor.
    if (Watched == editor_ && qobject_cast<QLineEdit*>(Watched) != nullptr) {
      switch (Event->type()) {
        case QEvent::FocusIn:
          Update();
          if (!editor_->isReadOnly()) show();
          break;
        case QEvent::FocusOut:
          hide();
          break;
        case QEvent::Resize:
          Place();
          break;
        default:
          break;
      }
    }
    return QLabel::eventFilter(Watched, Event);
  }

 private:
  void Update() {
    const int used = static_cast<int>(editor_->text().size());
    const int limit = editor_->maxLength();
    setText(QString("%1/%2").arg(used).arg(limit));
    setStyleSheet(used >= limit ? "color: #c00000;" : "color: palette(mid);");
    Place();
  }

  void Place() {
    const int width =
        fontMetrics().horizontalAdvance(QString("%1/%1").arg(editor_->maxLength())) + 6;
    setGeometry(editor_->width() - width - 4, 0, width, editor_->height());
    QMargins margins = editor_->textMargins();
    margins.setRight(width);
    editor_->setTextMargins(margins);
  }

  // The parent, which owns the counter.
  QLineEdit* editor_;
};

}  // namespace

TCheckValidator::TCheckValidator(TInputCheck Check, QObject* Parent)
    : QValidator(Parent), check_(std::move(Check)) {}

QValidator::State TCheckValidator::validate(QString& Input, int& Pos) const {
  (void)Pos;
  switch (check_(FromQString(Input))) {
    case TInputState::Invalid:
      return Invalid;
    case TInputState::Intermediate:
      return Intermediate;
    case TInputState::Acceptable:
      break;
  }
  return Acceptable;
}

TInputCheck DateInputCheck() {
  return [](const std::string& Text) {
    TDateTime value = 0;
    if (Blank(Text) || TryStrToTypedDate(Text, value)) return TInputState::Acceptable;
    return DateTextPossible(Text, *CurrentFormatSettings()) ? TInputState::Intermediate
                                                            : TInputState::Invalid;
  };
}

TInputCheck FieldInputCheck(TField& Field) {
  const TFieldType type = Field.DataType();
  if (type == ftDate) return DateInputCheck();
  if (type == ftDateTime) {
    // A time may follow the date: what is not yet a date and time may still become one.
    return [](const std::string& Text) {
      TDateTime value = 0;
      return Blank(Text) || TryStrToTypedDateTime(Text, value) ? TInputState::Acceptable
                                                               : TInputState::Intermediate;
    };
  }
  if (!IsNumberType(type)) return {};
  const bool integer = IsIntegerType(type);
  const int32_t decimals = KeptDecimals(type, Field.Size());
  return [integer, type, decimals](const std::string& Text) {
    int64_t whole = 0;
    if (Blank(Text) ||
        (integer ? TryStrToTypedInt64(Text, whole) : TypedNumberKept(Text, type, decimals))) {
      return TInputState::Acceptable;
    }
    return NumberTextPossible(Text, *CurrentFormatSettings(), integer) ? TInputState::Intermediate
                                                                       : TInputState::Invalid;
  };
}

std::string FieldTextRefusal(TField& Field, const std::string& Text) {
  const TInputCheck check = FieldInputCheck(Field);
  if (!check || check(Text) == TInputState::Acceptable) return {};
  const bool date = Field.DataType() == ftDate || Field.DataType() == ftDateTime;
  return (date ? "Invalid date! " : "Invalid number! ") + Text;
}

void PrepareFieldEditor(QLineEdit& Editor, TField& Field) {
  const TFieldType type = Field.DataType();
  if ((type == ftString || type == ftFixedChar || type == ftWideString) && Field.Size() > 0) {
    Editor.setMaxLength(Field.Size());
    ShowLengthLimit(Editor);
  }
}

void ShowLengthLimit(QLineEdit& Editor) {
  if (Editor.maxLength() <= 0 || Editor.maxLength() >= 32767) return;
  if (Editor.findChild<TLengthLimit*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) return;
  new TLengthLimit(Editor);
}

}  // namespace gui
