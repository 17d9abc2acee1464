// Line editors for what their value can be: a text editor stops at the size of its field and
// shows how much of it is used, so that nothing is cut off unseen when the record is stored; a
// date or amount editor keeps every character as typed, and what is not a date or a number is
// refused with a message when the text is taken (FieldTextRefusal), never turned into another
// value by dropping what did not fit.
//
// The validators and the length display are owned by their editor. User-interface thread only.
#pragma once

#include <QValidator>
#include <string>

#include "platform/ui/ui.h"

class QLineEdit;
class TField;

namespace gui {

// A validator over a check of the user interface's kind (ui.h).
class TCheckValidator : public QValidator {
 public:
  TCheckValidator(TInputCheck Check, QObject* Parent);
  State validate(QString& Input, int& Pos) const override;

 private:
  TInputCheck check_;
};

// The check for typing a date in the short date format of the format settings in force (as
// TryStrToTypedDate reads it); an empty text is accepted.
TInputCheck DateInputCheck();

// The check for typing Field's text: a date field's (ftDate), a date and time field's
// (ftDateTime, as TryStrToTypedDateTime reads it) and a number field's, each letting an empty
// text clear the field; none (an empty check) for other fields. A whole number is taken in
// decimal digits only (TryStrToTypedInt64). A number is taken only when the field holds it as
// typed: no more significant digits than a floating-point field
// keeps (15), and for an amount (currency, BCD) no more decimals than money keeps (4), nor
// for a BCD field than its size, and no more than money can hold.
TInputCheck FieldInputCheck(TField& Field);

// Why Field cannot take the finished Text: "Invalid date! " + Text for a date (or date and
// time) field and "Invalid number! " + Text for a number field when FieldInputCheck does not
// accept it; empty when it can (a blank text clears the field).
std::string FieldTextRefusal(TField& Field, const std::string& Text);

// Prepares Editor for Field: for a text field (string, fixed-length or wide) its size as the
// length limit, shown with
// ShowLengthLimit. A date or number editor takes every keystroke; its text is judged when
// taken (FieldTextRefusal).
void PrepareFieldEditor(QLineEdit& Editor, TField& Field);

// Shows "used/limit" at the right end of the editor while it has the focus, in red once the
// limit is reached (further characters are not taken). Does nothing without a limit.
void ShowLengthLimit(QLineEdit& Editor);

}  // namespace gui
