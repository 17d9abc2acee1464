// Plays a run of modal dialogs in a GUI test: the dialogs a command opens one after another
// (a record dialog, then a confirmation, then the next record) are each answered by their own
// step, in turn, as the user would answer them.
#pragma once

#include <QDialog>
#include <deque>
#include <functional>

namespace guitest {

// What the user does in one dialog; it ends the dialog (OK, Cancel) or leaves it to the code.
using TDialogStep = std::function<void(QDialog& Dialog)>;

// Answers the modal dialogs that open from now on, one step each, in order: each step waits
// (as WhenModalOpens, gui_test_support.h) until the one before has run on its dialog. A modal
// window that is no dialog fails the test.
void PlayDialogs(std::deque<TDialogStep> Steps);

}  // namespace guitest
