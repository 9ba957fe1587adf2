/*
 * Builds one exclusive segment button per detail tab, in enum order, each keyed in the button
 * group by the tab's integer value, so a click's id converts straight back to the tab. selection_
 * starts at Messages and is kept in step both when the user clicks, which also calls onSelect, and
 * when the owner sets it through setSelection, which does not. setLanguage later retitles the
 * segments and names the picker for assistive tools.
 */
#include "Views/Detail/DetailTabPicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>

#include "Support/L10n.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/KeyboardFollows.h"
#include "Views/Shared/Style/SegmentButton.h"

namespace tamsel::app {

DetailTabPicker::DetailTabPicker(QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  setObjectName(QStringLiteral("detail-tab-picker"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* segments = new QWidget(this);
  segments->setMaximumWidth(420);
  auto* segmentsLayout = new QHBoxLayout(segments);
  segmentsLayout->setContentsMargins(0, 0, 0, 0);
  segmentsLayout->setSpacing(0);
  group_->setExclusive(true);
  for (const DetailTab tab : allCases<DetailTab>()) {
    auto* button = new SegmentButton(segments);
    // Before its first text: an assistive tool asks for its role then.
    a11y::markAsPageTab(button);
    button->setObjectName(QStringLiteral("detail-tab-") + rawValue(tab));
    button->setText(title(tab));
    button->setSymbol(systemImage(tab));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The id is the enum value, which the click handler, setLanguage and setSelection all rely on
    // to find a tab's button again.
    group_->addButton(button, static_cast<int>(tab));
    segmentsLayout->addWidget(button);
  }
  row->addWidget(segments, 1);
  row->addStretch(0);
  setSelection(selection_);
  // Tab enters the tabs on the one that shows, as a tab bar does.
  a11y::enterAtChosen(group_);
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    selection_ = static_cast<DetailTab>(id);
    if (onSelect) onSelect(selection_);
  });
  setSelection(selection_);
}

void DetailTabPicker::setLanguage(AppLanguage language) {
  a11y::setName(this, L10n::text(QStringLiteral("Detail Section"), language));
  for (const DetailTab tab : allCases<DetailTab>())
    if (auto* button = group_->button(static_cast<int>(tab)))
      button->setText(L10n::text(title(tab), language));
}

// setChecked does not emit idClicked, so a selection set here never reaches onSelect, and the
// exclusive group unchecks the segment checked before.
void DetailTabPicker::setSelection(DetailTab tab) {
  selection_ = tab;
  if (auto* button = group_->button(static_cast<int>(tab))) button->setChecked(true);
}

}  // namespace tamsel::app
