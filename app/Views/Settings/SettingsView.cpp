#include "Views/Settings/SettingsView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "Platform/Paths.h"
#include "Platform/Qt/DesktopPlatformServices.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Services/SourceStatusServices.h"
#include "Stores/ConversationStore.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/Preferences.h"
#include "Views/Shared/Accessibility.h"
#include "Views/Shared/PlainText.h"
#include "Views/Shared/ReadingOrder.h"
#include "Views/Shared/SegmentButton.h"
#include "Views/Shared/TextFit.h"
#include "Views/Shared/ViewStyle.h"

namespace tamsel::app {

namespace {

constexpr int formPadding = 24;

// Empties `holder` and hands back its layout. The old widgets go later, as
// one of them may be the button whose click led here.
QVBoxLayout* clearedLayout(QWidget* holder, int spacing) {
  auto* layout = qobject_cast<QVBoxLayout*>(holder->layout());
  if (!layout) {
    layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->setSpacing(spacing);
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  return layout;
}

// True, storing `key`, when it differs from the one the section was last
// built from.
template <class Key>
bool keyChanged(std::optional<Key>& last, Key key) {
  if (last == key) return false;
  last = std::move(key);
  return true;
}

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& color, int maxLines = 1,
                    bool selectable = false) {
  QLabel* label = plainLabel(text);
  label->setFont(font);
  // Status colours are chosen for symbols; as text they must still read.
  style::setTextColor(label, style::legible(color, QApplication::palette()));
  if (maxLines != 1) {
    label->setWordWrap(true);
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * maxLines + 2);
  }
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* symbolLabel(QStringView symbol, const QColor& color, int columnWidth = 18, int size = 16) {
  auto* label = new QLabel;
  // A status hue is made legible on the palette of the moment, as its text is.
  style::followPalette(label, [label, symbol = symbol.toString(), color, size] {
    label->setPixmap(style::symbolPixmap(
        symbol, size, style::legible(color, QApplication::palette()), label->devicePixelRatioF()));
  });
  label->setFixedWidth(columnWidth);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// A small bordered button showing only its symbol.
QToolButton* iconButton(QStringView symbol, const QString& title, const QString& help,
                        const QString& objectName) {
  auto* button = new QToolButton;
  button->setObjectName(objectName);
  button->setIcon(platform::symbolIcon(symbol));
  button->setIconSize(QSize(14, 14));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(false);
  button->setText(title);
  a11y::setName(button, title);
  button->setToolTip(help);
  return button;
}

QWidget* column(std::initializer_list<QWidget*> items, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items)
    if (item) layout->addWidget(item);
  return box;
}

}  // namespace

struct SettingsView::Owned {
  platform::SystemClock clock;
  Environment environment;
  // Last, so it goes first: its destructor waits for the loads still running,
  // which read the clock and the services above.
  platform::ThreadPoolExecutor executor;
};

// What each rebuilt section was last built from. Rebuilding a section whose
// inputs did not change would move the form under the user and take the
// focus from the control they were on.
struct SettingsView::SectionKeys {
  std::optional<std::tuple<AppLanguage, std::optional<QString>>> indexMessage;
  std::optional<std::tuple<AppLanguage, std::optional<SecurityScanSummary>, qsizetype>> security;
  std::optional<std::tuple<AppLanguage, std::optional<IndexStatus>, bool, QString>> indexStatus;
  std::optional<std::tuple<AppLanguage, QList<CustomHistorySource>, QList<bool>>> customSources;
  std::optional<std::tuple<AppLanguage, QList<SourceStatus>, QStringList, std::optional<QString>,
                           std::optional<QString>>>
      sources;
};

SettingsView::SettingsView(ConversationStore& store, QWidget* parent)
    : SettingsView(store, std::make_unique<Owned>(), parent) {}

SettingsView::SettingsView(ConversationStore& store, std::unique_ptr<Owned> owned, QWidget* parent)
    : QWidget(parent), store_(store), owned_(std::move(owned)) {
  Environment& e = owned_->environment;
  e.sourceService = std::make_shared<InProcessSourceStatusService>(
      std::make_shared<ProbeSourceStatusService>(std::make_shared<PreviewSourceStatusService>()));
  e.preferences = Preferences::standard();
  e.executor = &owned_->executor;
  e.clock = &owned_->clock;
  e.services = platform::desktopPlatformServices(this);
  controller_ = std::make_unique<SettingsController>(store_, e.sourceService, e.preferences,
                                                     *e.executor, *e.clock, e.services);
  build();
}

SettingsView::SettingsView(ConversationStore& store, Environment environment, QWidget* parent)
    : QWidget(parent),
      store_(store),
      controller_(std::make_unique<SettingsController>(
          store_, environment.sourceService, environment.preferences, *environment.executor,
          *environment.clock, environment.services)) {
  build();
}

SettingsView::~SettingsView() = default;

void SettingsView::build() {
  keys_ = std::make_unique<SectionKeys>();
  setObjectName(QStringLiteral("settings-view"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setObjectName(QStringLiteral("settings-scroll"));
  scrollArea_->setWidgetResizable(true);
  // Sideways only where the screen is narrower than the form (a large font
  // at a large desktop scale on a laptop; see minimumSizeHint).
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  // Every control of the form takes the keyboard and is scrolled into view
  // as it does: the area itself is no stop on the way, and the window opens
  // on its first control, not on a pane read as the window again.
  scrollArea_->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scrollArea_);

  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("settings-form"));
  // At least the form's width; a wider window widens it with the window.
  form->setMinimumWidth(formWidth);
  auto* formLayout = new QVBoxLayout(form);
  formLayout->setContentsMargins(formPadding, formPadding, formPadding, formPadding);
  formLayout->setSpacing(6);
  scrollArea_->setWidget(form);

  const char* names[] = {"language",         "index",        "security", "setup", "index-status",
                         "custom-locations", "agent-history"};
  QList<QVBoxLayout*> bodies;
  for (const char* name : names) {
    auto* box = new QGroupBox;
    box->setObjectName(QStringLiteral("settings-section-") + QLatin1String(name));
    auto* body = new QVBoxLayout(box);
    body->setSpacing(8);
    auto* footer = plainLabel();
    footer->setObjectName(QStringLiteral("settings-footer-") + QLatin1String(name));
    footer->setWordWrap(true);
    footer->setFont(style::caption(this));
    style::setTextColor(footer, style::secondary(this));
    formLayout->addWidget(box);
    formLayout->addWidget(footer);
    formLayout->addSpacing(10);
    sections_.append(box);
    footers_.append(footer);
    bodies.append(body);
  }
  formLayout->addStretch();

  // Language: three exclusive buttons tagged with the stored raw values.
  languageButtons_ = new QButtonGroup(this);
  auto* languageChoice = new QWidget;
  languageChoice->setObjectName(QStringLiteral("settings-language"));
  auto* languageRow = new QHBoxLayout(languageChoice);
  languageRow->setContentsMargins(0, 0, 0, 0);
  languageRow->setSpacing(0);
  for (AppLanguage language : allCases<AppLanguage>()) {
    auto* button = new SegmentButton;
    button->setObjectName(QStringLiteral("settings-language-") + rawValue(language));
    button->setProperty("rawValue", rawValue(language));
    languageButtons_->addButton(button);
    languageRow->addWidget(button);
  }
  languageRow->addStretch();
  bodies[0]->addWidget(languageChoice);
  a11y::markAsChoiceOfOne(languageChoice, languageButtons_);
  connect(languageButtons_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
    controller_->setAppLanguageRawValue(button->property("rawValue").toString());
  });

  // Index.
  indexOnLaunch_ = new QCheckBox;
  indexOnLaunch_->setObjectName(QStringLiteral("settings-index-on-launch"));
  autoRefresh_ = new QCheckBox;
  autoRefresh_->setObjectName(QStringLiteral("settings-auto-refresh"));
  showTokenStats_ = new QCheckBox;
  showTokenStats_->setObjectName(QStringLiteral("settings-show-token-stats"));
  rebuildButton_ = new QPushButton(platform::symbolIcon(u"arrow.triangle.2.circlepath"), {});
  rebuildButton_->setObjectName(QStringLiteral("settings-rebuild"));
  readExistingButton_ = new QPushButton(platform::symbolIcon(u"externaldrive"), {});
  readExistingButton_->setObjectName(QStringLiteral("settings-read-existing"));
  indexProgress_ = new QProgressBar;
  indexProgress_->setObjectName(QStringLiteral("settings-index-progress"));
  indexProgress_->setRange(0, 0);
  indexProgress_->setTextVisible(false);
  indexProgress_->setFixedSize(60, 8);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  actions->addWidget(rebuildButton_);
  actions->addWidget(readExistingButton_);
  actions->addWidget(indexProgress_);
  actions->addStretch();
  indexMessageSlot_ = new QWidget;
  for (QCheckBox* box : {indexOnLaunch_, autoRefresh_, showTokenStats_}) bodies[1]->addWidget(box);
  bodies[1]->addLayout(actions);
  bodies[1]->addWidget(indexMessageSlot_);
  connect(indexOnLaunch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) controller_->setIndexOnLaunch(on);
  });
  connect(autoRefresh_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) controller_->setAutoRefreshIndex(on);
  });
  connect(showTokenStats_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) controller_->setShowTokenStats(on);
  });
  connect(rebuildButton_, &QPushButton::clicked, this,
          [this] { controller_->runIndexAction(true); });
  connect(readExistingButton_, &QPushButton::clicked, this,
          [this] { controller_->runIndexAction(false); });

  // Security review and setup.
  securityContent_ = new QWidget;
  bodies[2]->addWidget(securityContent_);
  setupButton_ = new QPushButton(platform::symbolIcon(u"questionmark.circle"), {});
  setupButton_->setObjectName(QStringLiteral("settings-show-setup-guide"));
  auto* setupRow = new QHBoxLayout;
  setupRow->addWidget(setupButton_);
  setupRow->addStretch();
  bodies[3]->addLayout(setupRow);
  connect(setupButton_, &QPushButton::clicked, this,
          [this] { controller_->showSetupGuideAgain(); });

  // Index status.
  indexStatusContent_ = new QWidget;
  bodies[4]->addWidget(indexStatusContent_);

  // Custom history locations.
  customAgentLabel_ = plainLabel();
  customAgent_ = new QComboBox;
  customAgent_->setObjectName(QStringLiteral("settings-custom-agent"));
  customAgentLabel_->setBuddy(customAgent_);
  for (CodeAgent agent : allCases<CodeAgent>())
    customAgent_->addItem(platform::agentIcon(agent), displayName(agent), static_cast<int>(agent));
  auto* agentRow = new QHBoxLayout;
  agentRow->addWidget(customAgentLabel_);
  agentRow->addStretch();
  agentRow->addWidget(customAgent_);
  addLocationButton_ = new QPushButton(platform::symbolIcon(u"plus"), {});
  addLocationButton_->setObjectName(QStringLiteral("settings-add-location"));
  auto* addRow = new QHBoxLayout;
  addRow->addWidget(addLocationButton_);
  addRow->addStretch();
  customRows_ = new QWidget;
  a11y::readAsList(customRows_);
  // What the chosen agent's location is, so a copied home folder or a
  // renamed one is not given in its place.
  customHint_ = plainLabel();
  customHint_->setObjectName(QStringLiteral("settings-custom-location-hint"));
  customHint_->setWordWrap(true);
  customHint_->setFont(style::caption(this));
  style::setTextColor(customHint_, style::secondary(this));
  bodies[5]->addLayout(agentRow);
  bodies[5]->addWidget(customHint_);
  bodies[5]->addLayout(addRow);
  bodies[5]->addWidget(customRows_);
  connect(customAgent_, &QComboBox::activated, this, [this](int index) {
    controller_->setSelectedCustomSourceAgent(
        static_cast<CodeAgent>(customAgent_->itemData(index).toInt()));
  });
  connect(addLocationButton_, &QPushButton::clicked, this,
          [this] { controller_->addCustomSource(); });

  // Agent history.
  sourcesProgress_ = new QProgressBar;
  sourcesProgress_->setObjectName(QStringLiteral("settings-sources-progress"));
  sourcesProgress_->setRange(0, 0);
  sourcesProgress_->setTextVisible(false);
  sourcesProgress_->setFixedSize(60, 8);
  sourceRows_ = new QWidget;
  a11y::readAsList(sourceRows_);
  refreshSourcesButton_ = new QPushButton;
  refreshSourcesButton_->setObjectName(QStringLiteral("settings-refresh-sources"));
  refreshSourcesButton_->setFlat(true);
  auto* refreshRow = new QHBoxLayout;
  refreshRow->addWidget(refreshSourcesButton_);
  refreshRow->addStretch();
  bodies[6]->addWidget(sourcesProgress_);
  bodies[6]->addWidget(sourceRows_);
  bodies[6]->addLayout(refreshRow);
  connect(refreshSourcesButton_, &QPushButton::clicked, this,
          [this] { controller_->loadSources(); });

  SettingsController* c = controller_.get();
  for (auto signal :
       {&SettingsController::preferencesChanged, &SettingsController::sourceStatusesChanged,
        &SettingsController::indexStatusChanged, &SettingsController::isLoadingSourcesChanged,
        &SettingsController::isUpdatingIndexChanged, &SettingsController::sourceErrorChanged,
        &SettingsController::indexActionMessageChanged, &SettingsController::copiedIndexPathChanged,
        &SettingsController::copiedSourceNameChanged,
        &SettingsController::selectedCustomSourceAgentChanged})
    connect(c, signal, this, &SettingsView::render);
  connect(c, &SettingsController::copiedIndexPathChanged, this, [this] {
    if (controller_->copiedIndexPath())
      a11y::announce(this, L10n::text("Index path copied", controller_->appLanguage()));
  });
  connect(c, &SettingsController::copiedSourceNameChanged, this, [this] {
    if (const auto& name = controller_->copiedSourceName())
      a11y::announce(this, *name + u' ' + L10n::text("path copied", controller_->appLanguage()));
  });
  connect(&store_, &ConversationStore::securitySummaryChanged, this, &SettingsView::render);
  // Only the part that shows a relative time, and only when it reads anew.
  connect(c, &SettingsController::nowChanged, this, [this] {
    if (rendering_) return;
    renderIndexStatus(controller_->appLanguage());
    tabInReadingOrder(this);
  });
  render();
}

// A section about to be rebuilt hands the focus it holds to one of its
// lasting controls first. Otherwise hiding the focused control would pass
// the focus down the chain, and the scroll area would follow it there.
void SettingsView::moveFocusOutOf(QWidget* holder, QWidget* lasting) {
  QWidget* focused = window()->focusWidget();
  if (lasting && focused && holder->isAncestorOf(focused)) lasting->setFocus(Qt::OtherFocusReason);
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every appearance of the form loads the status afresh.
  if (!event->spontaneous()) controller_->loadSources();
  controller_->setTicking(true);
}

void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  controller_->setTicking(false);
}

void SettingsView::render() {
  if (rendering_) return;
  rendering_ = true;
  const AppLanguage language = controller_->appLanguage();
  setWindowTitle(L10n::text("Settings", language));
  static const char* headers[] = {"Language",     "Index",        "Security Review",
                                  "Setup",        "Index Status", "Custom History Locations",
                                  "Agent History"};
  static const char* footers[] = {
      nullptr,
      nullptr,
      "Tamsel only shows redacted examples here. Review the original session if a finding looks "
      "important.",
      "The setup guide explains local history access before Tamsel starts indexing.",
      nullptr,
      "Added locations are included when Tamsel rebuilds the local index.",
      nullptr};
  for (int i = 0; i < sections_.size(); ++i) {
    sections_[i]->setTitle(L10n::text(headers[i], language));
    footers_[i]->setVisible(footers[i] != nullptr);
    if (footers[i]) footers_[i]->setText(L10n::text(footers[i], language));
  }
  renderLanguage(language);
  renderIndex(language);
  renderSecurity(language);
  setupButton_->setText(L10n::text("Show Setup Guide Again", language));
  renderIndexStatus(language);
  renderCustomSources(language);
  renderAgentHistory(language);
  // A rebuilt section's controls are new, and Qt files them last.
  tabInReadingOrder(this);
  rendering_ = false;
}

QSize SettingsView::minimumSizeHint() const {
  const QWidget* form = scrollArea_->widget();
  const int width = std::max(formWidth, form->minimumSizeHint().width()) +
                    scrollArea_->verticalScrollBar()->sizeHint().width();
  // Never wider than the screen less a window frame's worth: the form
  // scrolls sideways there instead of the window running off the screen.
  const QScreen* shownOn = screen();
  const int room = shownOn ? shownOn->availableGeometry().width() - 24 : width;
  return QSize(std::min(width, room), QWidget::minimumSizeHint().height());
}

QSize SettingsView::sizeHint() const {
  const double scale = fontScale(font());
  return QSize(int(roomySize.width() * scale), int(roomySize.height() * scale))
      .expandedTo(minimumSizeHint());
}

void SettingsView::renderLanguage(AppLanguage language) {
  const QString stored = controller_->appLanguageRawValue();
  // A stored text that names no language selects no button.
  languageButtons_->setExclusive(false);
  for (QAbstractButton* button : languageButtons_->buttons()) {
    const QString raw = button->property("rawValue").toString();
    if (raw == u"system")
      button->setText(L10n::text(QStringLiteral("System"), language));
    else if (raw == u"english")
      button->setText(QStringLiteral("English"));
    else
      button->setText(QStringLiteral("简体中文"));
    button->setChecked(raw == stored);
  }
  languageButtons_->setExclusive(true);
  if (QAbstractButton* any = languageButtons_->buttons().value(0))
    a11y::setName(any->parentWidget(), L10n::text(QStringLiteral("Language"), language));
}

void SettingsView::renderIndex(AppLanguage language) {
  indexOnLaunch_->setText(L10n::text("Refresh index on launch", language));
  indexOnLaunch_->setChecked(controller_->indexOnLaunch());
  autoRefresh_->setText(L10n::text("Auto-refresh while app is open", language));
  autoRefresh_->setChecked(controller_->autoRefreshIndex());
  showTokenStats_->setText(L10n::text("Show token statistics", language));
  showTokenStats_->setChecked(controller_->showTokenStats());
  rebuildButton_->setText(L10n::text("Rebuild Now", language));
  readExistingButton_->setText(L10n::text("Read Existing", language));
  const bool busy = controller_->isUpdatingIndex();
  rebuildButton_->setEnabled(!busy);
  readExistingButton_->setEnabled(!busy);
  indexProgress_->setVisible(busy);
  if (!keyChanged(keys_->indexMessage, std::tuple(language, controller_->indexActionMessage())))
    return;
  moveFocusOutOf(indexMessageSlot_, rebuildButton_);
  QVBoxLayout* layout = clearedLayout(indexMessageSlot_, 0);
  if (const auto& message = controller_->indexActionMessage())
    layout->addWidget(style::symbolTextRow(u"checkmark.circle", *message, style::green(),
                                           style::caption(this),
                                           QStringLiteral("settings-index-message")));
  indexMessageSlot_->setVisible(controller_->indexActionMessage().has_value());
}

void SettingsView::renderSecurity(AppLanguage language) {
  const auto& summary = store_.securitySummary();
  if (!keyChanged(keys_->security,
                  std::tuple(language, summary, controller_->ignoredSecurityFindingCount())))
    return;
  moveFocusOutOf(securityContent_, setupButton_);
  QVBoxLayout* layout = clearedLayout(securityContent_, 8);
  if (!summary) {
    auto* text = styledLabel(L10n::text("Security scan has not run yet.", language), font(),
                             style::secondary(this));
    text->setObjectName(QStringLiteral("settings-security-not-run"));
    layout->addWidget(text);
    return;
  }
  auto* counts = new QWidget;
  auto* countsLayout = new QHBoxLayout(counts);
  countsLayout->setContentsMargins(0, 0, 0, 0);
  // Each figure shows and reads with what it counts: three bare "2"s said
  // nothing of which was which.
  const struct {
    qint64 count;
    const char16_t* symbol;
    const char* singular;
    const char* plural;
  } tiles[] = {
      {summary->findingCount, u"exclamationmark.triangle", "finding", "findings"},
      {summary->affectedSessionCount, u"bubble.left.and.exclamationmark.bubble.right",
       "affected session", "affected sessions"},
      {summary->highRiskCount, u"flame", "high-risk finding", "high-risk findings"}};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) countsLayout->addStretch();
    countsLayout->addWidget(style::symbolTextRow(
        tiles[i].symbol,
        L10n::counted(tiles[i].count, groupedInteger(tiles[i].count),
                      QString::fromUtf8(tiles[i].singular), QString::fromUtf8(tiles[i].plural),
                      language),
        style::secondary(this), font(), QStringLiteral("settings-security-count")));
  }
  layout->addWidget(counts);

  if (summary->findingCount == 0) {
    layout->addWidget(style::symbolTextRow(
        u"checkmark.seal",
        L10n::text("No obvious sensitive values were found in indexed messages.", language),
        style::secondary(this), style::caption(this)));
  } else {
    // The findings read as the rows of their list, as the findings sheet's do.
    auto* findings = new QWidget;
    findings->setObjectName(QStringLiteral("settings-findings"));
    auto* findingsLayout = new QVBoxLayout(findings);
    findingsLayout->setContentsMargins(0, 0, 0, 0);
    findingsLayout->setSpacing(8);
    a11y::readAsList(findings);
    a11y::setName(findings, L10n::text("Risks", language));
    layout->addWidget(findings);
    for (qsizetype i = 0; i < std::min<qsizetype>(3, summary->findings.size()); ++i) {
      const SecurityFinding& finding = summary->findings[i];
      const bool high = finding.severity == u"high";
      const QColor tint = high ? style::orange() : style::secondary(this);
      auto* head = new QWidget;
      auto* headLayout = new QHBoxLayout(head);
      headLayout->setContentsMargins(0, 0, 0, 0);
      headLayout->addWidget(
          style::symbolTextRow(high ? u"exclamationmark.triangle.fill" : u"exclamationmark.circle",
                               L10n::text(finding.label, language), tint, font()));
      headLayout->addStretch();
      headLayout->addWidget(styledLabel(L10n::text(high ? "High" : "Medium", language),
                                        style::scaled(this, 0.85, QFont::DemiBold), tint));
      auto* block = column(
          {head,
           styledLabel(finding.excerpt, style::caption(this), style::secondary(this), 2, true),
           styledLabel(
               displayName(finding.agent) + QStringLiteral(" \u00B7 ") + finding.projectPath,
               style::caption2(this), style::tertiary(this))},
          4);
      block->setObjectName(QStringLiteral("settings-finding"));
      block->setContentsMargins(0, 4, 0, 4);
      a11y::readAsRow(block);
      findingsLayout->addWidget(block);
    }
  }
  if (controller_->ignoredSecurityFindingCount() >= 1) {
    auto* restore = new QPushButton(platform::symbolIcon(u"eye"),
                                    L10n::text("Restore Ignored Findings", language));
    restore->setObjectName(QStringLiteral("settings-restore-ignored"));
    connect(restore, &QPushButton::clicked, this,
            [this] { controller_->restoreIgnoredFindings(); });
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(restore);
    rowLayout->addStretch();
    layout->addWidget(row);
  }
}

void SettingsView::renderIndexStatus(AppLanguage language) {
  const auto& status = controller_->indexStatus();
  // Drawn again when the relative refresh time reads differently.
  const QString refreshed = status && status->lastIndexedAt
                                ? relativeTime(*status->lastIndexedAt, controller_->now(), language)
                                : QString();
  if (!keyChanged(keys_->indexStatus,
                  std::tuple(language, status, controller_->copiedIndexPath(), refreshed)))
    return;
  moveFocusOutOf(indexStatusContent_, setupButton_);
  QVBoxLayout* layout = clearedLayout(indexStatusContent_, 8);
  const QColor secondary = style::secondary(this);
  if (!status) {
    auto* none = styledLabel(L10n::text("No index status available", language), font(), secondary);
    none->setObjectName(QStringLiteral("settings-no-index-status"));
    layout->addWidget(none);
    return;
  }
  const QFont caption = style::caption(this);

  auto* counts = new QWidget;
  auto* countsLayout = new QHBoxLayout(counts);
  countsLayout->setContentsMargins(0, 0, 0, 0);
  countsLayout->addWidget(style::symbolTextRow(
      u"bubble.left.and.bubble.right",
      L10n::counted(status->sessionCount, groupedInteger(status->sessionCount),
                    QStringLiteral("session"), QStringLiteral("sessions"), language),
      secondary, font(), QStringLiteral("settings-index-count")));
  countsLayout->addStretch();
  countsLayout->addWidget(style::symbolTextRow(
      u"text.bubble",
      L10n::counted(status->messageCount, groupedInteger(status->messageCount),
                    QStringLiteral("message"), QStringLiteral("messages"), language),
      secondary, font(), QStringLiteral("settings-index-count")));
  layout->addWidget(counts);

  if (status->lastIndexedAt)
    layout->addWidget(style::symbolTextRow(
        u"clock", L10n::text("Last refreshed", language) + u' ' + refreshed, secondary, caption));
  else
    layout->addWidget(style::symbolTextRow(
        u"clock.badge.questionmark", L10n::text("Last refresh time is not available", language),
        secondary, caption));

  if (status->refreshStrategy) {
    const char* text = "Rebuilt full index";
    const char16_t* symbol = u"arrow.triangle.2.circlepath";
    if (*status->refreshStrategy == IndexRefreshStrategy::reused) {
      text = "Reused existing index";
      symbol = u"checkmark.seal";
    } else if (*status->refreshStrategy == IndexRefreshStrategy::sourceLevel) {
      text = "Updated changed sources";
      symbol = u"arrow.triangle.branch";
    }
    layout->addWidget(style::symbolTextRow(symbol, L10n::text(QString::fromUtf8(text), language),
                                           secondary, caption));
  }

  if (!status->isStale)
    layout->addWidget(style::symbolTextRow(u"questionmark.circle",
                                           L10n::text("Index freshness is not available", language),
                                           secondary, caption));
  else if (*status->isStale)
    layout->addWidget(
        style::symbolTextRow(u"arrow.triangle.2.circlepath.circle",
                             L10n::text("Source files changed since the last rebuild", language),
                             style::orange(), caption, QStringLiteral("settings-index-stale")));
  else
    layout->addWidget(style::symbolTextRow(
        u"checkmark.seal", L10n::text("Index matches current source files", language), secondary,
        caption));

  // The index file with its two actions.
  auto* fileRow = new QWidget;
  auto* fileLayout = new QHBoxLayout(fileRow);
  fileLayout->setContentsMargins(0, 3, 0, 3);
  fileLayout->setSpacing(10);
  fileLayout->addWidget(symbolLabel(u"externaldrive", secondary));
  auto* pathLabel = styledLabel(status->path, caption, secondary, 2, true);
  pathLabel->setObjectName(QStringLiteral("settings-index-path"));
  fileLayout->addWidget(
      column({styledLabel(L10n::text("Index File", language), style::headline(this),
                          palette().color(QPalette::WindowText)),
              pathLabel},
             3),
      1);
  auto* copy = iconButton(u"doc.on.doc", L10n::text("Copy Index Path", language),
                          L10n::text("Copy Index Path", language),
                          QStringLiteral("settings-copy-index-path"));
  auto* open = iconButton(u"folder", L10n::text("Open index folder", language),
                          L10n::text("Open index folder", language),
                          QStringLiteral("settings-open-index-folder"));
  const QString path = status->path;
  connect(copy, &QToolButton::clicked, this, [this, path] { controller_->copyIndexPath(path); });
  connect(open, &QToolButton::clicked, this,
          [this, path] { controller_->openIndexLocation(path); });
  fileLayout->addWidget(copy, 0, Qt::AlignTop);
  fileLayout->addWidget(open, 0, Qt::AlignTop);
  layout->addWidget(fileRow);

  if (controller_->copiedIndexPath())
    layout->addWidget(style::symbolTextRow(
        u"checkmark.circle", L10n::text("Index path copied", language), style::green(), caption,
        QStringLiteral("settings-index-path-copied")));

  if (!status->issues.isEmpty()) {
    auto* issues = new QWidget;
    issues->setObjectName(QStringLiteral("settings-index-issues"));
    auto* issuesLayout = new QVBoxLayout(issues);
    issuesLayout->setContentsMargins(0, 4, 0, 4);
    issuesLayout->setSpacing(8);
    issuesLayout->addWidget(
        style::symbolTextRow(u"exclamationmark.triangle", L10n::text("Index Issues", language),
                             palette().color(QPalette::WindowText), style::headline(this)));
    for (const IndexIssue& issue : status->issues) {
      const char16_t* symbol = u"info.circle";
      QColor tint = secondary;
      if (issue.severity == IndexIssueSeverity::warning) {
        symbol = u"exclamationmark.triangle";
        tint = style::orange();
      } else if (issue.severity == IndexIssueSeverity::error) {
        symbol = u"xmark.octagon";
        tint = style::red();
      }
      auto* card = new QFrame;
      card->setObjectName(QStringLiteral("settings-index-issue"));
      // A style sheet takes colours as it is set: set it again when the palette changes.
      style::followPalette(card, [card] {
        card->setStyleSheet(
            QStringLiteral("QFrame#settings-index-issue { background: %1; border-radius: 8px; }")
                .arg(QApplication::palette().color(QPalette::AlternateBase).name()));
      });
      auto* cardLayout = new QHBoxLayout(card);
      cardLayout->setContentsMargins(10, 10, 10, 10);
      cardLayout->setSpacing(10);
      cardLayout->addWidget(symbolLabel(symbol, tint), 0, Qt::AlignTop);
      QLabel* pathLine = nullptr;
      if (issue.path && !issue.path->isEmpty())
        pathLine = styledLabel(*issue.path, style::caption2(this), style::tertiary(this), 2, true);
      auto* title = styledLabel(shownIssueText(issue.title, language),
                                style::scaled(this, 0.95, QFont::DemiBold),
                                palette().color(QPalette::WindowText));
      title->setWordWrap(true);
      auto* message = styledLabel(shownIssueText(issue.message, language), caption, secondary);
      message->setWordWrap(true);
      cardLayout->addWidget(column({title, message, pathLine}, 3), 1);
      issuesLayout->addWidget(card);
    }
    layout->addWidget(issues);
  }

  for (const AgentIndexStatus& agent : status->agents) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("settings-index-agent"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 3, 0, 3);
    rowLayout->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(platform::agentIcon(agent.agent).pixmap(16, 16));
    icon->setFixedWidth(18);
    rowLayout->addWidget(icon);
    rowLayout->addWidget(styledLabel(displayName(agent.agent), style::headline(this),
                                     palette().color(QPalette::WindowText)));
    rowLayout->addStretch();
    auto* sessions =
        styledLabel(L10n::counted(agent.sessionCount, groupedInteger(agent.sessionCount),
                                  QStringLiteral("session"), QStringLiteral("sessions"), language),
                    caption, palette().color(QPalette::WindowText));
    auto* messages =
        styledLabel(L10n::counted(agent.messageCount, groupedInteger(agent.messageCount),
                                  QStringLiteral("message"), QStringLiteral("messages"), language),
                    caption, secondary);
    sessions->setAlignment(Qt::AlignRight);
    messages->setAlignment(Qt::AlignRight);
    rowLayout->addWidget(column({sessions, messages}, 2));
    layout->addWidget(row);
  }
}

void SettingsView::renderCustomSources(AppLanguage language) {
  a11y::setName(customRows_, L10n::text("Custom History Locations", language));
  customAgentLabel_->setText(L10n::text("Agent", language));
  customAgent_->setCurrentIndex(
      customAgent_->findData(static_cast<int>(controller_->selectedCustomSourceAgent())));
  customHint_->setText(controller_->customSourceHint(language));
  addLocationButton_->setText(L10n::text("Add History Location", language));
  const QList<CustomHistorySource> sources = controller_->customSources();
  QList<bool> found;
  for (const CustomHistorySource& source : sources)
    found.append(SettingsController::customSourceExists(source));
  if (!keyChanged(keys_->customSources, std::tuple(language, sources, found))) return;
  moveFocusOutOf(customRows_, addLocationButton_);
  QVBoxLayout* layout = clearedLayout(customRows_, 0);
  if (sources.isEmpty()) {
    auto* none = styledLabel(L10n::text("No custom history locations", language), font(),
                             style::secondary(this));
    none->setObjectName(QStringLiteral("settings-no-custom-locations"));
    layout->addWidget(none);
    return;
  }
  for (qsizetype i = 0; i < sources.size(); ++i) {
    const CustomHistorySource& source = sources.at(i);
    const bool exists = found.at(i);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("settings-custom-location"));
    a11y::readAsRow(row);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 4, 0, 4);
    rowLayout->setSpacing(12);
    rowLayout->addWidget(
        symbolLabel(systemImage(source.agent), exists ? style::green() : style::secondary(this)), 0,
        Qt::AlignTop);
    rowLayout->addWidget(
        column({styledLabel(displayName(source.agent), style::headline(this),
                            palette().color(QPalette::WindowText)),
                styledLabel(platform::expandingTildeInPath(source.path), style::caption(this),
                            style::secondary(this), 2, true)},
               3),
        1);
    rowLayout->addWidget(
        styledLabel(L10n::text(exists ? "Found" : "Missing", language), style::caption(this),
                    exists ? style::green() : style::secondary(this)),
        0, Qt::AlignTop);
    auto* remove = iconButton(u"trash",
                              L10n::text("Remove %1", language)
                                  .arg(platform::expandingTildeInPath(source.path)),
                              L10n::text("Remove custom history location", language),
                              QStringLiteral("settings-remove-location"));
    connect(remove, &QToolButton::clicked, this,
            [this, source] { controller_->removeCustomSource(source); });
    rowLayout->addWidget(remove, 0, Qt::AlignTop);
    layout->addWidget(row);
  }
}

void SettingsView::renderAgentHistory(AppLanguage language) {
  a11y::setName(sourceRows_, L10n::text("Agent History", language));
  sourcesProgress_->setVisible(controller_->isLoadingSources());
  refreshSourcesButton_->setText(L10n::text("Refresh Sources", language));
  QStringList details;
  for (const SourceStatus& status : controller_->sourceStatuses())
    details.append(controller_->sourceSnapshotDetail(status).value_or(QString()));
  if (!keyChanged(keys_->sources,
                  std::tuple(language, controller_->sourceStatuses(), details,
                             controller_->copiedSourceName(), controller_->sourceError())))
    return;
  moveFocusOutOf(sourceRows_, refreshSourcesButton_);
  QVBoxLayout* layout = clearedLayout(sourceRows_, 0);
  const QColor secondary = style::secondary(this);
  // A custom location of an agent shares the agent's name: its buttons say
  // its path too, or two rows would read as one.
  QHash<QString, int> named;
  for (const SourceStatus& status : controller_->sourceStatuses()) ++named[status.name];
  for (const SourceStatus& status : controller_->sourceStatuses()) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("settings-source"));
    a11y::readAsRow(row);
    const QString which =
        named.value(status.name) > 1 ? QStringLiteral(", ") + status.path : QString();
    row->setProperty("sourceID", status.id());
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 4, 0, 4);
    rowLayout->setSpacing(12);
    rowLayout->addWidget(
        symbolLabel(systemImage(status.agent), status.exists ? style::green() : secondary), 0,
        Qt::AlignTop);
    const QString kind = status.sourceKindDescription();
    const char16_t* kindSymbol = kind == u"Profile"  ? u"person.crop.circle"
                                 : kind == u"Custom" ? u"folder.badge.gearshape"
                                                     : u"house";
    QLabel* detail = nullptr;
    if (const auto text = controller_->sourceSnapshotDetail(status))
      detail = styledLabel(*text, style::caption2(this), style::tertiary(this));
    rowLayout->addWidget(
        column(
            {styledLabel(status.name, style::headline(this), palette().color(QPalette::WindowText)),
             style::symbolTextRow(kindSymbol, L10n::text(kind, language), secondary,
                                  style::caption2(this)),
             styledLabel(status.path, style::caption(this), secondary, 2), detail},
            3),
        1);
    QString indexState = L10n::text("Not indexed yet", language);
    QColor indexColor = secondary;
    if (status.isAway()) {
      // Its sessions are in the index, as they were last read.
      indexState = L10n::text("Indexed, not up to date", language);
      indexColor = style::orange();
    } else if (status.isStale) {
      indexState = L10n::text(*status.isStale ? "Needs refresh" : "Indexed", language);
      indexColor = *status.isStale ? style::orange() : style::green();
    }
    const char* availability = status.exists     ? "Found"
                               : status.isAway() ? "Not reachable"
                                                 : "Missing";
    auto* found = styledLabel(L10n::text(availability, language), style::caption(this),
                              status.exists     ? style::green()
                              : status.isAway() ? style::orange()
                                                : secondary);
    found->setObjectName(QStringLiteral("settings-source-availability"));
    auto* state = styledLabel(indexState, style::caption(this), indexColor);
    state->setObjectName(QStringLiteral("settings-source-index-state"));
    found->setAlignment(Qt::AlignRight);
    state->setAlignment(Qt::AlignRight);
    rowLayout->addWidget(column({found, state}, 2), 0, Qt::AlignTop);
    // Named for their source: seven buttons alike read as seven "Copy".
    auto* copy = iconButton(
        u"doc.on.doc", L10n::text("Copy %1 history path", language).arg(status.name) + which,
        L10n::text("Copy History Path", language), QStringLiteral("settings-copy-source"));
    auto* open = iconButton(
        u"folder",
        L10n::text(status.exists ? "Open %1 history folder" : "%1 history folder is missing",
                   language)
                .arg(status.name) +
            which,
        L10n::text(status.exists ? "Open history folder" : "History folder is missing", language),
        QStringLiteral("settings-open-source"));
    open->setEnabled(status.exists);
    connect(copy, &QToolButton::clicked, this,
            [this, status] { controller_->copySourcePath(status); });
    connect(open, &QToolButton::clicked, this, [this, status] { controller_->openSource(status); });
    rowLayout->addWidget(copy, 0, Qt::AlignTop);
    rowLayout->addWidget(open, 0, Qt::AlignTop);
    layout->addWidget(row);
  }
  if (const auto& name = controller_->copiedSourceName())
    layout->addWidget(style::symbolTextRow(
        u"checkmark.circle", *name + u' ' + L10n::text("path copied", language), style::green(),
        style::caption(this), QStringLiteral("settings-source-copied")));
  if (const auto& error = controller_->sourceError())
    layout->addWidget(style::symbolTextRow(u"exclamationmark.triangle", *error, style::red(),
                                           style::caption(this),
                                           QStringLiteral("settings-source-error")));
}

}  // namespace tamsel::app
