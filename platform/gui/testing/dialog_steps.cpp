/*
 * Answers modal dialogs in turn from a shared queue: each answer takes the front step, runs it,
 * then arms the wait for the next dialog, until the queue is empty.
 */
#include "platform/gui/testing/dialog_steps.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/testing/gui_test_support.h"

namespace guitest {

void PlayDialogs(std::deque<TDialogStep> Steps) {
  auto queue = std::make_shared<std::deque<TDialogStep>>(std::move(Steps));
  // The waiting answer holds the arming function; it refers to itself weakly.
  auto arm = std::make_shared<std::function<void()>>();
  // A shared pointer captured here would make the function own itself and never be freed.
  std::weak_ptr<std::function<void()>> self = arm;
  *arm = [queue, self] {
    auto strong = self.lock();
    if (queue->empty() || !strong) return;
    WhenModalOpens([queue, strong](QWidget* Widget) {
      TDialogStep step = queue->front();
      queue->pop_front();
      auto* dialog = qobject_cast<QDialog*>(Widget);
      // Returns from the answer on failure, so the later steps are not armed.
      ASSERT_NE(dialog, nullptr) << "a modal window that is no dialog";
      step(*dialog);
      (*strong)();
    });
  };
  (*arm)();
}

}  // namespace guitest
