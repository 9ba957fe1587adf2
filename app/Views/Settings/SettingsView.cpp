#include "Views/Settings/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Services/SourceStatusServices.h"
#include "Stores/ConversationStore.h"
#include "Stores/SessionMarks.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Shared/PlainText.h"

namespace tamsel::app {

namespace {

bool storedBool(const Preferences& preferences, QStringView key, bool defaultValue) {
  const QVariant stored = preferences.value(key);
  return stored.isValid() ? stored.toBool() : defaultValue;
}

}  // namespace

SettingsView::SettingsView(ConversationStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      preferences_(Preferences::standard()),
      sourceStatusService_(std::make_shared<InProcessSourceStatusService>(
          std::make_shared<ProbeSourceStatusService>(
              std::make_shared<PreviewSourceStatusService>()))),
      languageTitle_(new QLabel),
      languageMenu_(new QComboBox),
      indexOnLaunch_(new QCheckBox),
      autoRefresh_(new QCheckBox),
      showTokenStats_(new QCheckBox),
      indexTitle_(new QLabel),
      rebuildButton_(new QPushButton),
      readExistingButton_(new QPushButton),
      indexStatus_(plainLabel()),
      securityTitle_(new QLabel),
      ignoredCount_(new QLabel),
      restoreIgnoredButton_(new QPushButton) {
  setObjectName(QStringLiteral("settings-view"));
  indexStatus_->setWordWrap(true);
  for (QLabel* title : {languageTitle_, indexTitle_, securityTitle_}) {
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
  }
  auto* indexButtons = new QHBoxLayout;
  indexButtons->addWidget(rebuildButton_);
  indexButtons->addWidget(readExistingButton_);
  indexButtons->addStretch();
  auto* ignored = new QHBoxLayout;
  ignored->addWidget(ignoredCount_, 1);
  ignored->addWidget(restoreIgnoredButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->addWidget(languageTitle_);
  layout->addWidget(languageMenu_);
  layout->addSpacing(8);
  layout->addWidget(indexTitle_);
  layout->addWidget(indexOnLaunch_);
  layout->addWidget(autoRefresh_);
  layout->addWidget(showTokenStats_);
  layout->addLayout(indexButtons);
  layout->addWidget(indexStatus_);
  layout->addSpacing(8);
  layout->addWidget(securityTitle_);
  layout->addLayout(ignored);
  layout->addStretch();

  connect(languageMenu_, &QComboBox::activated, this, [this](int index) {
    preferences_->setString(PreferenceKeys::appLanguage, languageMenu_->itemData(index).toString());
  });
  connect(indexOnLaunch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) preferences_->setValue(PreferenceKeys::indexOnLaunch, on);
  });
  connect(autoRefresh_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) preferences_->setValue(PreferenceKeys::autoRefreshIndex, on);
  });
  connect(showTokenStats_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) preferences_->setValue(PreferenceKeys::showTokenStats, on);
  });
  const auto refresh = [this](bool rebuild) {
    ConversationStore* store = &store_;
    store_.refresh(rebuild, [store] { store->search(); });
  };
  connect(rebuildButton_, &QPushButton::clicked, this, [refresh] { refresh(true); });
  connect(readExistingButton_, &QPushButton::clicked, this, [refresh] { refresh(false); });
  connect(restoreIgnoredButton_, &QPushButton::clicked, this,
          &SettingsView::restoreIgnoredFindings);

  connect(preferences_.get(), &Preferences::changed, this, &SettingsView::render);
  for (auto signal : {&ConversationStore::isRefreshingChanged,
                      &ConversationStore::refreshErrorChanged,
                      &ConversationStore::securitySummaryChanged,
                      &ConversationStore::projectsChanged, &ConversationStore::allSessionsChanged})
    connect(&store_, signal, this, &SettingsView::render);
  render();
}

qsizetype SettingsView::ignoredFindingCount() const {
  return ignoredSecurityFindingIDs(*preferences_).size();
}

void SettingsView::restoreIgnoredFindings() {
  preferences_->setString(PreferenceKeys::ignoredSecurityFindingIDs, QStringLiteral("[]"));
}

void SettingsView::render() {
  rendering_ = true;
  const AppLanguage stored = storedAppLanguage(*preferences_);
  const AppLanguage language = stored;
  setWindowTitle(L10n::text(QStringLiteral("Settings"), language));
  languageTitle_->setText(L10n::text(QStringLiteral("Language"), language));
  languageMenu_->clear();
  languageMenu_->addItem(L10n::text(QStringLiteral("System"), language), QStringLiteral("system"));
  languageMenu_->addItem(QStringLiteral("English"), QStringLiteral("english"));
  languageMenu_->addItem(QStringLiteral("简体中文"), QStringLiteral("simplifiedChinese"));
  languageMenu_->setCurrentIndex(languageMenu_->findData(rawValue(stored)));

  indexTitle_->setText(L10n::text(QStringLiteral("Index"), language));
  indexOnLaunch_->setText(L10n::text(QStringLiteral("Refresh index on launch"), language));
  indexOnLaunch_->setChecked(storedBool(*preferences_, PreferenceKeys::indexOnLaunch, true));
  autoRefresh_->setText(L10n::text(QStringLiteral("Auto-refresh while app is open"), language));
  autoRefresh_->setChecked(storedBool(*preferences_, PreferenceKeys::autoRefreshIndex, true));
  showTokenStats_->setText(L10n::text(QStringLiteral("Show token statistics"), language));
  showTokenStats_->setChecked(storedBool(*preferences_, PreferenceKeys::showTokenStats, true));
  rebuildButton_->setText(L10n::text(QStringLiteral("Rebuild Now"), language));
  readExistingButton_->setText(L10n::text(QStringLiteral("Read Existing"), language));
  rebuildButton_->setEnabled(!store_.isRefreshing());
  readExistingButton_->setEnabled(!store_.isRefreshing());
  if (store_.refreshError())
    indexStatus_->setText(*store_.refreshError());
  else
    indexStatus_->setText(QStringLiteral("%1 · %2")
                              .arg(groupedInteger(store_.sessions().size()),
                                   L10n::text(QStringLiteral("Sessions"), language)));

  securityTitle_->setText(L10n::text(QStringLiteral("Security Review"), language));
  ignoredCount_->setText(QStringLiteral("%1: %2").arg(
      L10n::text(QStringLiteral("Ignored Findings"), language),
      groupedInteger(ignoredFindingCount())));
  restoreIgnoredButton_->setText(L10n::text(QStringLiteral("Restore Ignored Findings"), language));
  restoreIgnoredButton_->setEnabled(ignoredFindingCount() > 0);
  rendering_ = false;
}

}  // namespace tamsel::app
