#pragma once

// The settings window's form: language, index behaviour and the index
// actions, the security review, the setup guide, the index status, custom
// history locations and every agent history source, as seven sections in a
// scrolling form at least 560 points wide. It presents a SettingsController and
// forwards what the user does to it.

#include <QSize>
#include <QWidget>
#include <memory>

#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/PlatformServices.h"
#include "Services/SourceStatusServing.h"
#include "Views/Settings/SettingsController.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tamsel::app {

class ConversationStore;
class Preferences;

class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int formWidth = 560;
  // The window's size at a usual font; a larger one grows it.
  static constexpr QSize roomySize{560, 460};

  // What the form runs on; the app's own are made by the first constructor.
  struct Environment {
    SourceStatusServingPtr sourceService;
    std::shared_ptr<Preferences> preferences;
    platform::Executor* executor = nullptr;
    platform::Clock* clock = nullptr;
    platform::PlatformServices services;
  };

  // Creating it builds its own source-status chain.
  explicit SettingsView(ConversationStore& store, QWidget* parent = nullptr);
  SettingsView(ConversationStore& store, Environment environment, QWidget* parent = nullptr);
  ~SettingsView() override;

  SettingsController& controller() const { return *controller_; }

  qsizetype ignoredFindingCount() const { return controller_->ignoredSecurityFindingCount(); }
  void restoreIgnoredFindings() { controller_->restoreIgnoredFindings(); }

  // Brings every section up to the controller and the store, in place: a
  // control keeps its widget, and the keyboard stays on it.
  void render();

  // The roomy size grown with the font, and never narrower than the form
  // needs: its texts are never cut at the right.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Owned;
  struct Parts;
  SettingsView(ConversationStore& store, std::unique_ptr<Owned> owned, QWidget* parent);
  void build();
  void renderLanguage(AppLanguage language);
  void renderIndex(AppLanguage language);
  void renderSecurity(AppLanguage language);
  void renderIndexStatus(AppLanguage language);
  void renderCustomSources(AppLanguage language);
  void renderAgentHistory(AppLanguage language);
  void setShown(QWidget* part, bool shown, QWidget* lasting);

  ConversationStore& store_;
  std::unique_ptr<Owned> owned_;
  std::unique_ptr<SettingsController> controller_;
  std::unique_ptr<Parts> parts_;
  bool rendering_ = false;

  QScrollArea* scrollArea_ = nullptr;
  QList<QGroupBox*> sections_;
  QList<QLabel*> footers_;
  QButtonGroup* languageButtons_ = nullptr;
  QCheckBox* indexOnLaunch_ = nullptr;
  QCheckBox* autoRefresh_ = nullptr;
  QCheckBox* showTokenStats_ = nullptr;
  QPushButton* rebuildButton_ = nullptr;
  QPushButton* readExistingButton_ = nullptr;
  QProgressBar* indexProgress_ = nullptr;
  QPushButton* setupButton_ = nullptr;
  QLabel* customAgentLabel_ = nullptr;
  QLabel* customHint_ = nullptr;
  QComboBox* customAgent_ = nullptr;
  QPushButton* addLocationButton_ = nullptr;
  QWidget* customRows_ = nullptr;
  QProgressBar* sourcesProgress_ = nullptr;
  QWidget* sourceRows_ = nullptr;
  QPushButton* refreshSourcesButton_ = nullptr;
};

}  // namespace tamsel::app
