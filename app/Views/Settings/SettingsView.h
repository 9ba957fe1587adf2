#pragma once

// The settings window's form: language, index behaviour, the index actions
// and their status, and the ignored security findings. It reads and writes
// the same preferences as the main windows, so a change shows in both.

#include <QWidget>

#include "Services/SourceStatusServing.h"
#include "Support/AppLanguage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tamsel::app {

class ConversationStore;
class Preferences;

class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  // Creating it builds its source-status chain and nothing else.
  explicit SettingsView(ConversationStore& store, QWidget* parent = nullptr);

  // The number of ignored findings as stored; 0 when the text is no array of
  // texts.
  qsizetype ignoredFindingCount() const;
  void restoreIgnoredFindings();

 private:
  void render();

  ConversationStore& store_;
  std::shared_ptr<Preferences> preferences_;
  SourceStatusServingPtr sourceStatusService_;
  bool rendering_ = false;

  QLabel* languageTitle_;
  QComboBox* languageMenu_;
  QCheckBox* indexOnLaunch_;
  QCheckBox* autoRefresh_;
  QCheckBox* showTokenStats_;
  QLabel* indexTitle_;
  QPushButton* rebuildButton_;
  QPushButton* readExistingButton_;
  QLabel* indexStatus_;
  QLabel* securityTitle_;
  QLabel* ignoredCount_;
  QPushButton* restoreIgnoredButton_;
};

}  // namespace tamsel::app
