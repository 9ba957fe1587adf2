/*
 * Shows a copy mark, and each copy's timer later clears it, either unconditionally or only while
 * the mark still names that copy's label.
 */
#include "Views/Detail/CopyFeedback.h"

namespace tamsel::app {

void CopyFeedback::show(const QString& label) {
  label_ = label;
  timers_.push_back(clock_.schedule(duration, [this, label] { clear(label); }));
  if (onChange) onChange();
}

void CopyFeedback::clear(const QString& label) {
  if (!label_) return;
  if (clearing_ == Clearing::whileLabelUnchanged && *label_ != label) return;
  label_.reset();
  if (onChange) onChange();
}

}  // namespace tamsel::app
