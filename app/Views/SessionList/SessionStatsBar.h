#pragma once

// The thin bar above the session list: project and session counts, the token
// total, the copy and export buttons for the summary, the sort menu, and the
// copied mark and export status underneath. It owns no state: the counts come
// from its inputs, the sort order goes back through a binding, and the two
// feedback lines belong to the pane's SessionSummaryFeedback.

#include <QWidget>

#include "Views/SessionList/SessionSummary.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Widgets/Binding.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace tamsel::app {

class SessionStatsBar final : public QWidget {
  Q_OBJECT

 public:
  SessionStatsBar(SessionSummaryFeedback& feedback, QWidget* parent = nullptr);

  void update(SessionSummaryInput input, Binding<SessionSortOrder> sortOrder, AppLanguage language);

  // The summary the two buttons copy or export, built from the current inputs.
  QString markdownSummary() const;
  void copySummary();
  void exportSummary();

  QToolButton* copyButton() const { return copyButton_; }
  QToolButton* exportButton() const { return exportButton_; }
  QComboBox* sortMenu() const { return sortMenu_; }

 private:
  void renderFeedback();

  SessionSummaryFeedback& feedback_;
  SessionSummaryInput input_;
  Binding<SessionSortOrder> sortOrder_;
  AppLanguage language_ = AppLanguage::system;
  bool rendering_ = false;

  QLabel* projectIcon_;
  QLabel* projectCount_;
  QLabel* sessionIcon_;
  QLabel* sessionCount_;
  QWidget* tokens_;
  QLabel* tokenIcon_;
  QLabel* tokenTotal_;
  QToolButton* copyButton_;
  QToolButton* exportButton_;
  QComboBox* sortMenu_;
  QWidget* copiedMark_;
  QLabel* copiedText_;
  QWidget* exportStatus_;
  QLabel* exportStatusIcon_;
  QLabel* exportStatusText_;
  a11y::StatusVoice copiedVoice_, exportVoice_;
};

}  // namespace tamsel::app
