// Line editors that take only what their value can be, as the user types: a date editor
// refuses a keystroke that no further typing could turn into a date (a letter, a 30th of
// February), an amount editor one that could not give a number, and a text editor stops at the
// size of its field and shows how much of it is used, so that nothing is cut off unseen when the
// record is stored.
//
// The validators and the length display are owned by their editor. User-interface thread only.
#pragma once

#include <QValidator>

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
// TryStrToDate reads it); an empty text is accepted.
TInputCheck DateInputCheck();

// The check for typing Field's text: a date field's (ftDate) and a number field's, both letting
// an empty text clear the field; none (an empty check) for other fields.
TInputCheck FieldInputCheck(TField& Field);

// Prepares Editor for Field: the check of FieldInputCheck, and for a string field its size as
// the length limit, shown with ShowLengthLimit.
void PrepareFieldEditor(QLineEdit& Editor, TField& Field);

// Shows "used/limit" at the right end of the editor while it has the focus, in red once the
// limit is reached (further characters are not taken). Does nothing without a limit.
void ShowLengthLimit(QLineEdit& Editor);

}  // namespace gui
