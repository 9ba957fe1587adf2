#pragma once

// The segmented picker of the detail pane's tabs, at the leading edge.

#include <QWidget>
#include <functional>

#include "Support/AppLanguage.h"
#include "Views/Detail/DetailTab.h"

class QButtonGroup;

namespace tamsel::app {

class DetailTabPicker final : public QWidget {
  Q_OBJECT

 public:
  explicit DetailTabPicker(QWidget* parent = nullptr);

  // The segment titles in the app language.
  void setLanguage(AppLanguage language);
  void setSelection(DetailTab tab);
  DetailTab selection() const { return selection_; }

  // Called when the user picks a tab.
  std::function<void(DetailTab)> onSelect;

 private:
  DetailTab selection_ = DetailTab::messages;
  QButtonGroup* group_;
};

}  // namespace tamsel::app
