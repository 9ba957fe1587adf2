#include "Views/Settings/SettingsView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform/Paths.h"
#include "Platform/Qt/DesktopPlatformServices.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Services/SourceStatusServices.h"
#include "Stores/ConversationStore.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/Preferences.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Layout/LayoutSettling.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Accessibility/ReadingOrder.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Layout/ScreenRoom.h"
#include "Views/Shared/Style/SegmentButton.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

constexpr int formPadding = 24;

QVBoxLayout* bareColumn(QWidget* holder, int spacing) {
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// A label whose words and status colour change in place; the colour is made
// legible on the palette of the moment, and again after a switch.
class TintedLabel final : public QLabel {
 public:
  // `wraps`: over as many lines as its width needs, a path at a large font
  // in a narrow window too (held to two lines, a third was cut).
  TintedLabel(const QFont& font, bool wraps = false, bool selectable = false) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    setWordWrap(wraps);
    if (selectable) setTextInteractionFlags(Qt::TextSelectableByMouse);
    style::followPalette(this, [this] { paint(); });
  }
  void set(const QString& text, const QColor& color) {
    if (this->text() != text) setText(text);
    if (color == color_) return;
    color_ = color;
    paint();
  }

 private:
  void paint() {
    // Status colours are chosen for symbols; as text they must still read.
    if (color_.isValid())
      style::setTextColor(this, style::legible(color_, QApplication::palette()));
  }
  QColor color_;
};

// A status symbol whose symbol and hue change in place.
class SymbolMark final : public QLabel {
 public:
  explicit SymbolMark(int columnWidth = 18, int size = 16) : size_(size) {
    setFixedWidth(columnWidth);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    style::followPalette(this, [this] { paint(); });
  }
  void set(QStringView symbol, const QColor& color) {
    if (symbol == symbol_ && color == color_) return;
    symbol_ = symbol.toString();
    color_ = color;
    paint();
  }

 private:
  void paint() {
    // A status hue is made legible on the palette of the moment, as its text is.
    if (color_.isValid())
      setPixmap(style::symbolPixmap(symbol_, size_, style::legible(color_, QApplication::palette()),
                                    devicePixelRatioF()));
  }
  int size_;
  QString symbol_;
  QColor color_;
};

// A symbol beside its words, as style::symbolTextRow draws them, changed in
// place: a figure that reads anew changes its words, never its widgets.
class StatusLine final : public QWidget {
 public:
  explicit StatusLine(const QFont& font, const QString& name = {}) : font_(font) {
    if (!name.isEmpty()) setObjectName(name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    icon_ = new QLabel;
    text_ = plainLabel();
    // A long status wraps rather than widen the form past its view.
    text_->setWordWrap(true);
    text_->setFont(font);
    if (!name.isEmpty()) text_->setObjectName(name + QStringLiteral("-text"));
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    style::followPalette(text_, [this] { paint(); });
  }
  void set(QStringView symbol, const QString& text, const QColor& color) {
    // A path in a reason ("index file /home/…/index.sqlite: …") may wrap at
    // its slashes: unbroken, it is wider than a narrow window; a reader hears
    // the words as written.
    QString shown = text;
    shown.replace(u'/', QStringLiteral("/\u200B"));
    if (text_->text() != shown) {
      text_->setText(shown);
      text_->setAccessibleName(shown == text ? QString() : text);
    }
    if (symbol == symbol_ && color == color_) return;
    symbol_ = symbol.toString();
    color_ = color;
    paint();
  }

 private:
  void paint() {
    if (!color_.isValid()) return;
    const QColor shown = style::legible(color_, QApplication::palette());
    style::setTextColor(text_, shown);
    icon_->setPixmap(style::symbolPixmap(symbol_, QFontMetrics(font_).height(), shown,
                                         icon_->devicePixelRatioF()));
  }
  QFont font_;
  QLabel* icon_;
  QLabel* text_;
  QString symbol_;
  QColor color_;
};

// A small bordered button showing only its symbol; its name and help are
// set with the language.
QToolButton* iconButton(QStringView symbol, const QString& objectName) {
  auto* button = new QToolButton;
  button->setObjectName(objectName);
  button->setIcon(platform::symbolIcon(symbol));
  button->setIconSize(QSize(14, 14));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(false);
  return button;
}

void nameButton(QAbstractButton* button, const QString& title, const QString& help) {
  if (button->text() != title) button->setText(title);
  a11y::setName(button, title);
  if (button->toolTip() != help) button->setToolTip(help);
}

QWidget* column(std::initializer_list<QWidget*> items, int spacing) {
  auto* box = new QWidget;
  QVBoxLayout* layout = bareColumn(box, spacing);
  for (QWidget* item : items)
    if (item) layout->addWidget(item);
  return box;
}

// Whether the keyboard is on `holder` or inside it.
bool holdsFocus(const QWidget* holder) {
  const QWidget* focused = QApplication::focusWidget();
  return focused && (focused == holder || holder->isAncestorOf(focused));
}

// Rows kept by key, as a list model keeps them: a row whose key stays keeps
// its widgets (and the keyboard, if it is on one of them) and is brought up
// to date in place; only rows that came are made, only rows that went are
// removed.
template <class Key, class Row>
class KeyedRows {
 public:
  // Rows stand first in `layout`, before anything else it holds.
  explicit KeyedRows(QVBoxLayout* layout) : layout_(layout) {}

  // The rows for `keys`, in their order; `make()` builds one that came. A
  // row that went hands the keyboard to `lasting` first, if it held it:
  // hiding the focused control would pass the focus down the chain, and the
  // scroll area would follow it there.
  template <class Make>
  QList<Row*> sync(const QList<Key>& keys, Make make, QWidget* lasting) {
    QList<std::pair<Key, Row*>> old = std::move(rows_);
    rows_.clear();
    for (const Key& key : keys) {
      auto it = std::find_if(old.begin(), old.end(),
                             [&](const auto& kept) { return kept.second && kept.first == key; });
      Row* row = nullptr;
      if (it != old.end()) {
        row = std::exchange(it->second, nullptr);
      } else {
        row = make();
      }
      const int at = int(rows_.size());
      if (layout_->indexOf(row) != at) {
        layout_->removeWidget(row);
        layout_->insertWidget(at, row);
      }
      rows_.append({key, row});
    }
    for (auto& [key, row] : old) {
      if (!row) continue;
      if (lasting && holdsFocus(row)) lasting->setFocus(Qt::OtherFocusReason);
      layout_->removeWidget(row);
      // Later, as it may hold the button whose click led here.
      row->hide();
      row->setParent(nullptr);
      row->deleteLater();
    }
    QList<Row*> shown;
    for (const auto& kept : rows_) shown.append(kept.second);
    return shown;
  }

 private:
  QVBoxLayout* layout_;
  QList<std::pair<Key, Row*>> rows_;
};

// One agent's figures in the index.
class IndexAgentRow final : public QWidget {
 public:
  explicit IndexAgentRow(const QWidget* style) {
    setObjectName(QStringLiteral("settings-index-agent"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(12);
    icon_ = new QLabel;
    icon_->setFixedWidth(18);
    name_ = new TintedLabel(style::headline(style));
    sessions_ = new TintedLabel(style::caption(style));
    messages_ = new TintedLabel(style::caption(style));
    sessions_->setAlignment(Qt::AlignRight);
    messages_->setAlignment(Qt::AlignRight);
    layout->addWidget(icon_);
    layout->addWidget(name_);
    layout->addStretch();
    layout->addWidget(column({sessions_, messages_}, 2));
  }
  void update(const AgentIndexStatus& agent, AppLanguage language, const QWidget* style) {
    if (icon_->pixmap().isNull()) icon_->setPixmap(platform::agentIcon(agent.agent).pixmap(16, 16));
    const QColor text = style->palette().color(QPalette::WindowText);
    name_->set(displayName(agent.agent), text);
    sessions_->set(L10n::counted(agent.sessionCount, groupedInteger(agent.sessionCount),
                                 QStringLiteral("session"), QStringLiteral("sessions"), language),
                   text);
    messages_->set(L10n::counted(agent.messageCount, groupedInteger(agent.messageCount),
                                 QStringLiteral("message"), QStringLiteral("messages"), language),
                   style::secondary(style));
  }

 private:
  QLabel* icon_;
  TintedLabel* name_;
  TintedLabel* sessions_;
  TintedLabel* messages_;
};

// One of the core's issues with the index, on its card.
class IssueCard final : public QFrame {
 public:
  explicit IssueCard(const QWidget* style) {
    setObjectName(QStringLiteral("settings-index-issue"));
    // A style sheet takes colours as it is set: set it again when the palette changes.
    style::followPalette(this, [this] {
      setStyleSheet(
          QStringLiteral("QFrame#settings-index-issue { background: %1; border-radius: 8px; }")
              .arg(QApplication::palette().color(QPalette::AlternateBase).name()));
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    mark_ = new SymbolMark;
    title_ = new TintedLabel(style::scaled(style, 0.95, QFont::DemiBold));
    title_->setWordWrap(true);
    message_ = new TintedLabel(style::caption(style));
    message_->setWordWrap(true);
    path_ = new TintedLabel(style::caption2(style), true, true);
    layout->addWidget(mark_, 0, Qt::AlignTop);
    layout->addWidget(column({title_, message_, path_}, 3), 1);
  }
  void update(const IndexIssue& issue, AppLanguage language, const QWidget* style) {
    const char16_t* symbol = u"info.circle";
    QColor tint = style::secondary(style);
    if (issue.severity == IndexIssueSeverity::warning) {
      symbol = u"exclamationmark.triangle";
      tint = style::orange();
    } else if (issue.severity == IndexIssueSeverity::error) {
      symbol = u"xmark.octagon";
      tint = style::red();
    }
    mark_->set(symbol, tint);
    title_->set(shownIssueText(issue.title, language),
                style->palette().color(QPalette::WindowText));
    message_->set(shownIssueText(issue.message, language), style::secondary(style));
    const bool hasPath = issue.path && !issue.path->isEmpty();
    path_->set(issue.path.value_or(QString()), style::tertiary(style));
    path_->setVisible(hasPath);
  }

 private:
  SymbolMark* mark_;
  TintedLabel* title_;
  TintedLabel* message_;
  TintedLabel* path_;
};

// One finding of the security review, read as a row of its list.
class FindingBlock final : public QWidget {
 public:
  explicit FindingBlock(const QWidget* style) {
    setObjectName(QStringLiteral("settings-finding"));
    setContentsMargins(0, 4, 0, 4);
    a11y::readAsRow(this);
    auto* head = new QWidget;
    auto* headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 0);
    label_ = new StatusLine(style->font());
    severity_ = new TintedLabel(style::scaled(style, 0.85, QFont::DemiBold));
    headLayout->addWidget(label_);
    headLayout->addStretch();
    headLayout->addWidget(severity_);
    // As many lines as the form's width needs.
    excerpt_ = new TintedLabel(style::caption(style), true, true);
    place_ = new TintedLabel(style::caption2(style));
    QVBoxLayout* layout = bareColumn(this, 4);
    for (QWidget* part : {head, static_cast<QWidget*>(excerpt_), static_cast<QWidget*>(place_)})
      layout->addWidget(part);
  }
  void update(const SecurityFinding& finding, AppLanguage language, const QWidget* style) {
    const bool high = finding.severity == u"high";
    const QColor tint = high ? style::orange() : style::secondary(style);
    label_->set(high ? u"exclamationmark.triangle.fill" : u"exclamationmark.circle",
                L10n::text(finding.label, language), tint);
    severity_->set(L10n::text(high ? "High" : "Medium", language), tint);
    excerpt_->set(finding.excerpt, style::secondary(style));
    place_->set(displayName(finding.agent) + QStringLiteral(" \u00B7 ") + finding.projectPath,
                style::tertiary(style));
  }

 private:
  StatusLine* label_;
  TintedLabel* severity_;
  TintedLabel* excerpt_;
  TintedLabel* place_;
};

// A custom history location with its state and its Remove button.
class CustomLocationRow final : public QWidget {
 public:
  explicit CustomLocationRow(const QWidget* style) {
    setObjectName(QStringLiteral("settings-custom-location"));
    a11y::readAsRow(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    mark_ = new SymbolMark;
    name_ = new TintedLabel(style::headline(style));
    path_ = new TintedLabel(style::caption(style), true, true);
    found_ = new TintedLabel(style::caption(style));
    remove = iconButton(u"trash", QStringLiteral("settings-remove-location"));
    layout->addWidget(mark_, 0, Qt::AlignTop);
    layout->addWidget(column({name_, path_}, 3), 1);
    layout->addWidget(found_, 0, Qt::AlignTop);
    layout->addWidget(remove, 0, Qt::AlignTop);
  }
  void update(const CustomHistorySource& shown, bool exists, AppLanguage language,
              const QWidget* style) {
    source = shown;
    const QColor state = exists ? style::green() : style::secondary(style);
    const QString path = platform::expandingTildeInPath(source.path);
    mark_->set(systemImage(source.agent), state);
    name_->set(displayName(source.agent), style->palette().color(QPalette::WindowText));
    path_->set(path, style::secondary(style));
    found_->set(L10n::text(exists ? "Found" : "Missing", language), state);
    nameButton(remove, L10n::text("Remove %1", language).arg(path),
               L10n::text("Remove custom history location", language));
  }

  CustomHistorySource source;
  QToolButton* remove;

 private:
  SymbolMark* mark_;
  TintedLabel* name_;
  TintedLabel* path_;
  TintedLabel* found_;
};

// An agent's history source: where it is, whether it is there, what the
// index holds of it, and its Copy and Open buttons.
class SourceRow final : public QWidget {
 public:
  explicit SourceRow(const QWidget* style) {
    setObjectName(QStringLiteral("settings-source"));
    a11y::readAsRow(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    mark_ = new SymbolMark;
    name_ = new TintedLabel(style::headline(style));
    kind_ = new StatusLine(style::caption2(style));
    path_ = new TintedLabel(style::caption(style), true);
    // Each text wraps where the form is narrow rather than widen the row
    // past the form's view.
    detail_ = new TintedLabel(style::caption2(style), true);
    found_ = new TintedLabel(style::caption(style), true);
    found_->setObjectName(QStringLiteral("settings-source-availability"));
    state_ = new TintedLabel(style::caption(style), true);
    state_->setObjectName(QStringLiteral("settings-source-index-state"));
    found_->setAlignment(Qt::AlignRight);
    state_->setAlignment(Qt::AlignRight);
    copy = iconButton(u"doc.on.doc", QStringLiteral("settings-copy-source"));
    open = iconButton(u"folder", QStringLiteral("settings-open-source"));
    layout->addWidget(mark_, 0, Qt::AlignTop);
    layout->addWidget(column({name_, kind_, path_, detail_}, 3), 1);
    layout->addWidget(column({found_, state_}, 2), 0, Qt::AlignTop);
    layout->addWidget(copy, 0, Qt::AlignTop);
    layout->addWidget(open, 0, Qt::AlignTop);
  }
  // `which` tells two rows of one name apart; `detail` is when its data
  // last changed.
  void update(const SourceStatus& shown, const QString& which, const std::optional<QString>& detail,
              AppLanguage language, const QWidget* style) {
    status = shown;
    setProperty("sourceID", status.id());
    const QColor secondary = style::secondary(style);
    mark_->set(systemImage(status.agent), status.exists ? style::green() : secondary);
    name_->set(status.name, style->palette().color(QPalette::WindowText));
    const QString kind = status.sourceKindDescription();
    const char16_t* kindSymbol = kind == u"Profile"  ? u"person.crop.circle"
                                 : kind == u"Custom" ? u"folder.badge.gearshape"
                                                     : u"house";
    kind_->set(kindSymbol, L10n::text(kind, language), secondary);
    path_->set(status.path, secondary);
    detail_->set(detail.value_or(QString()), style::tertiary(style));
    detail_->setVisible(detail.has_value());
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
    found_->set(L10n::text(availability, language), status.exists     ? style::green()
                                                    : status.isAway() ? style::orange()
                                                                      : secondary);
    state_->set(indexState, indexColor);
    // Named for their source: seven buttons alike read as seven "Copy".
    nameButton(copy, L10n::text("Copy %1 history path", language).arg(status.name) + which,
               L10n::text("Copy History Path", language));
    nameButton(
        open,
        L10n::text(status.exists ? "Open %1 history folder" : "%1 history folder is missing",
                   language)
                .arg(status.name) +
            which,
        L10n::text(status.exists ? "Open history folder" : "History folder is missing", language));
    open->setEnabled(status.exists);
  }

  SourceStatus status;
  QToolButton* copy;
  QToolButton* open;

 private:
  SymbolMark* mark_;
  TintedLabel* name_;
  StatusLine* kind_;
  TintedLabel* path_;
  TintedLabel* detail_;
  TintedLabel* found_;
  TintedLabel* state_;
};

}  // namespace

struct SettingsView::Owned {
  platform::SystemClock clock;
  Environment environment;
  // Last, so it goes first: its destructor waits for the loads still running,
  // which read the clock and the services above.
  platform::ThreadPoolExecutor executor;
};

// The parts of the sections that follow the controller, each built once and
// changed in place: a section drawn again would take the keyboard from the
// control the user is on and move the form under them.
struct SettingsView::Parts {
  StatusLine* indexMessage = nullptr;

  TintedLabel* securityNotRun = nullptr;
  QWidget* securityBody = nullptr;
  StatusLine* securityCounts[3] = {};
  StatusLine* noFindings = nullptr;
  QWidget* findings = nullptr;
  std::unique_ptr<KeyedRows<QString, FindingBlock>> findingRows;
  QWidget* restoreRow = nullptr;
  QPushButton* restore = nullptr;

  TintedLabel* noIndexStatus = nullptr;
  QWidget* indexBody = nullptr;
  StatusLine* indexCounts[2] = {};
  StatusLine* refreshed = nullptr;
  StatusLine* strategy = nullptr;
  StatusLine* freshness = nullptr;
  TintedLabel* indexFileTitle = nullptr;
  TintedLabel* indexPath = nullptr;
  QToolButton* copyIndexPath = nullptr;
  QToolButton* openIndexFolder = nullptr;
  StatusLine* indexPathCopied = nullptr;
  QWidget* issues = nullptr;
  StatusLine* issuesTitle = nullptr;
  std::unique_ptr<KeyedRows<QString, IssueCard>> issueCards;
  std::unique_ptr<KeyedRows<CodeAgent, IndexAgentRow>> agentRows;

  TintedLabel* noCustomLocations = nullptr;
  std::unique_ptr<KeyedRows<QUuid, CustomLocationRow>> customRows;

  std::unique_ptr<KeyedRows<QString, SourceRow>> sourceRows;
  StatusLine* sourceCopied = nullptr;
  StatusLine* sourceError = nullptr;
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
  parts_ = std::make_unique<Parts>();
  Parts& parts = *parts_;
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
  // as it does: where the form is whole the area is no stop on the way, and
  // the window opens on its first control, not on a pane read as the window
  // again. Cut (a large font at a large scale on a laptop), the form's texts
  // beside and below its controls were out of reach: the area is a stop then,
  // its keys scrolling it both ways.
  stopWhileCut(scrollArea_);
  outer->addWidget(scrollArea_);

  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("settings-form"));
  auto* formLayout = new QVBoxLayout(form);
  formLayout->setContentsMargins(formPadding, formPadding, formPadding, formPadding);
  // No least width of its own: the window keeps the form's width where the
  // screen has it (see minimumSizeHint), and on a narrow screen (twice the
  // scale on a small laptop) the form narrows to its view and its texts wrap
  // there; a strut held it wider and cut every wrapped line at its side.
  formLayout->setSpacing(6);
  scrollArea_->setWidget(form);
  // A status loaded after the window opened lengthens the form: the window
  // grows with it where the screen has the room.
  growWindowWithContent(scrollArea_, ContentGrowth::whileWhole);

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
  parts.indexMessage =
      new StatusLine(style::caption(this), QStringLiteral("settings-index-message"));
  for (QCheckBox* box : {indexOnLaunch_, autoRefresh_, showTokenStats_}) bodies[1]->addWidget(box);
  bodies[1]->addLayout(actions);
  bodies[1]->addWidget(parts.indexMessage);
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
  parts.securityNotRun = new TintedLabel(font());
  parts.securityNotRun->setObjectName(QStringLiteral("settings-security-not-run"));
  parts.securityBody = new QWidget;
  QVBoxLayout* security = bareColumn(parts.securityBody, 8);
  // The counts flow onto lines of their own where the form is narrow (twice
  // the scale, a large font): side by side they made the whole form wider
  // than its view, and its wrapped texts never showed whole.
  auto* counts = new QWidget;
  auto* countsLayout = new FlowLayout(counts, 16);
  countsLayout->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    parts.securityCounts[i] = new StatusLine(font(), QStringLiteral("settings-security-count"));
    countsLayout->addWidget(parts.securityCounts[i]);
  }
  parts.noFindings = new StatusLine(style::caption(this));
  // The findings read as the rows of their list, as the findings sheet's do.
  parts.findings = new QWidget;
  parts.findings->setObjectName(QStringLiteral("settings-findings"));
  a11y::readAsList(parts.findings);
  parts.findingRows =
      std::make_unique<KeyedRows<QString, FindingBlock>>(bareColumn(parts.findings, 8));
  parts.restore = new QPushButton(platform::symbolIcon(u"eye"), {});
  parts.restore->setObjectName(QStringLiteral("settings-restore-ignored"));
  connect(parts.restore, &QPushButton::clicked, this,
          [this] { controller_->restoreIgnoredFindings(); });
  parts.restoreRow = new QWidget;
  auto* restoreLayout = new QHBoxLayout(parts.restoreRow);
  restoreLayout->setContentsMargins(0, 0, 0, 0);
  restoreLayout->addWidget(parts.restore);
  restoreLayout->addStretch();
  for (QWidget* part :
       {counts, static_cast<QWidget*>(parts.noFindings), parts.findings, parts.restoreRow})
    security->addWidget(part);
  bodies[2]->addWidget(parts.securityNotRun);
  bodies[2]->addWidget(parts.securityBody);
  setupButton_ = new QPushButton(platform::symbolIcon(u"questionmark.circle"), {});
  setupButton_->setObjectName(QStringLiteral("settings-show-setup-guide"));
  auto* setupRow = new QHBoxLayout;
  setupRow->addWidget(setupButton_);
  setupRow->addStretch();
  bodies[3]->addLayout(setupRow);
  connect(setupButton_, &QPushButton::clicked, this,
          [this] { controller_->showSetupGuideAgain(); });

  // Index status.
  parts.noIndexStatus = new TintedLabel(font());
  parts.noIndexStatus->setObjectName(QStringLiteral("settings-no-index-status"));
  parts.indexBody = new QWidget;
  QVBoxLayout* indexBody = bareColumn(parts.indexBody, 8);
  auto* indexCounts = new QWidget;
  auto* indexCountsLayout = new QHBoxLayout(indexCounts);
  indexCountsLayout->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 2; ++i) {
    if (i > 0) indexCountsLayout->addStretch();
    parts.indexCounts[i] = new StatusLine(font(), QStringLiteral("settings-index-count"));
    indexCountsLayout->addWidget(parts.indexCounts[i]);
  }
  const QFont caption = style::caption(this);
  parts.refreshed = new StatusLine(caption);
  parts.strategy = new StatusLine(caption);
  parts.freshness = new StatusLine(caption);
  // The index file with its two actions.
  auto* fileRow = new QWidget;
  auto* fileLayout = new QHBoxLayout(fileRow);
  fileLayout->setContentsMargins(0, 3, 0, 3);
  fileLayout->setSpacing(10);
  auto* drive = new SymbolMark;
  drive->set(u"externaldrive", style::secondary(this));
  fileLayout->addWidget(drive);
  parts.indexFileTitle = new TintedLabel(style::headline(this));
  parts.indexPath = new TintedLabel(caption, true, true);
  parts.indexPath->setObjectName(QStringLiteral("settings-index-path"));
  fileLayout->addWidget(column({parts.indexFileTitle, parts.indexPath}, 3), 1);
  parts.copyIndexPath = iconButton(u"doc.on.doc", QStringLiteral("settings-copy-index-path"));
  parts.openIndexFolder = iconButton(u"folder", QStringLiteral("settings-open-index-folder"));
  // The path of the status shown when pressed, whatever it was when built.
  connect(parts.copyIndexPath, &QToolButton::clicked, this, [this] {
    if (const auto& status = controller_->indexStatus()) controller_->copyIndexPath(status->path);
  });
  connect(parts.openIndexFolder, &QToolButton::clicked, this, [this] {
    if (const auto& status = controller_->indexStatus())
      controller_->openIndexLocation(status->path);
  });
  fileLayout->addWidget(parts.copyIndexPath, 0, Qt::AlignTop);
  fileLayout->addWidget(parts.openIndexFolder, 0, Qt::AlignTop);
  parts.indexPathCopied = new StatusLine(caption, QStringLiteral("settings-index-path-copied"));
  parts.issues = new QWidget;
  parts.issues->setObjectName(QStringLiteral("settings-index-issues"));
  QVBoxLayout* issues = bareColumn(parts.issues, 8);
  issues->setContentsMargins(0, 4, 0, 4);
  parts.issuesTitle = new StatusLine(style::headline(this));
  auto* cards = new QWidget;
  parts.issueCards = std::make_unique<KeyedRows<QString, IssueCard>>(bareColumn(cards, 8));
  issues->addWidget(parts.issuesTitle);
  issues->addWidget(cards);
  auto* agents = new QWidget;
  parts.agentRows = std::make_unique<KeyedRows<CodeAgent, IndexAgentRow>>(bareColumn(agents, 8));
  for (QWidget* part :
       {indexCounts, static_cast<QWidget*>(parts.refreshed), static_cast<QWidget*>(parts.strategy),
        static_cast<QWidget*>(parts.freshness), fileRow,
        static_cast<QWidget*>(parts.indexPathCopied), parts.issues, agents})
    indexBody->addWidget(part);
  bodies[4]->addWidget(parts.noIndexStatus);
  bodies[4]->addWidget(parts.indexBody);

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
  QVBoxLayout* customList = bareColumn(customRows_, 0);
  parts.customRows = std::make_unique<KeyedRows<QUuid, CustomLocationRow>>(customList);
  parts.noCustomLocations = new TintedLabel(font());
  parts.noCustomLocations->setObjectName(QStringLiteral("settings-no-custom-locations"));
  customList->addWidget(parts.noCustomLocations);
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
  QVBoxLayout* sourceList = bareColumn(sourceRows_, 0);
  parts.sourceRows = std::make_unique<KeyedRows<QString, SourceRow>>(sourceList);
  parts.sourceCopied =
      new StatusLine(style::caption(this), QStringLiteral("settings-source-copied"));
  parts.sourceError = new StatusLine(style::caption(this), QStringLiteral("settings-source-error"));
  sourceList->addWidget(parts.sourceCopied);
  sourceList->addWidget(parts.sourceError);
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
  });
  render();
}

// A part that goes out of sight hands the keyboard to `lasting` first, if
// it held it: hiding the focused control would pass the focus down the
// chain, and the scroll area would follow it there.
void SettingsView::setShown(QWidget* part, bool shown, QWidget* lasting) {
  if (!shown && lasting && holdsFocus(part)) lasting->setFocus(Qt::OtherFocusReason);
  part->setVisible(shown);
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
  const QWidget* focusedBefore = QApplication::focusWidget();
  // Seen whole now, the keyboard's control stays seen when a section above
  // it grows (a refresh's issues, a location added), pushing it down.
  const bool focusedSeen =
      focusedBefore && isAncestorOf(focusedBefore) &&
      a11y::shownPart(focusedBefore, focusedBefore->rect()) == focusedBefore->rect();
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
  // A row that came is new, and Qt files its controls last.
  tabInReadingOrder(this);
  // Until the window first shows, a text changed in place reaches no layout
  // that measured it before (Qt tells the layouts of shown widgets only),
  // and the window would open at the least width of the texts before: each
  // measures again.
  if (!isVisible()) {
    for (QWidget* part : findChildren<QWidget*>()) part->updateGeometry();
    for (QLayout* layout : findChildren<QLayout*>()) layout->invalidate();
    updateGeometry();
  }
  // A control that went handed the keyboard to one that lasts (see
  // setShown), or the one that kept it was in view: it is brought into view
  // once the form has laid out anew, which moves what follows a changed part.
  if (QWidget* focused = QApplication::focusWidget();
      focused && (focused != focusedBefore || focusedSeen) && isAncestorOf(focused))
    QMetaObject::invokeMethod(
        this,
        [this, focused = QPointer<QWidget>(focused)] {
          settleLayouts();
          if (focused && focused->hasFocus()) a11y::bringIntoView(focused);
        },
        Qt::QueuedConnection);
  rendering_ = false;
}

QSize SettingsView::minimumSizeHint() const {
  const QWidget* form = scrollArea_->widget();
  const int width = std::max(formWidth, form->minimumSizeHint().width()) +
                    scrollArea_->verticalScrollBar()->sizeHint().width();
  // Never wider than the screen less a window frame's worth: the form
  // scrolls sideways there instead of the window running off the screen.
  const QSize room = windowRoom(this);
  return QSize(room.isValid() ? std::min(width, room.width()) : width,
               QWidget::minimumSizeHint().height());
}

QSize SettingsView::sizeHint() const {
  const double scale = fontScale(font());
  const QSize roomy = QSize(int(roomySize.width() * scale), int(roomySize.height() * scale))
                          .expandedTo(minimumSizeHint());
  // As tall as the form needs at that width where the screen has the room;
  // it scrolls only where the screen has not.
  const int bar = scrollArea_->verticalScrollBar()->sizeHint().width();
  const int form = neededAt(scrollArea_->widget(), roomy.width() - bar).height();
  const QSize room = windowRoom(this);
  const int height = std::max(roomy.height(), form);
  return {roomy.width(), room.isValid() ? std::min(height, room.height()) : height};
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
  const auto& message = controller_->indexActionMessage();
  parts_->indexMessage->set(u"checkmark.circle", message.value_or(QString()), style::green());
  setShown(parts_->indexMessage, message.has_value(), rebuildButton_);
}

void SettingsView::renderSecurity(AppLanguage language) {
  Parts& parts = *parts_;
  const auto& summary = store_.securitySummary();
  const QColor secondary = style::secondary(this);
  parts.securityNotRun->set(L10n::text("Security scan has not run yet.", language), secondary);
  parts.securityNotRun->setVisible(!summary);
  setShown(parts.securityBody, summary.has_value(), setupButton_);
  if (!summary) return;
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
  for (int i = 0; i < 3; ++i)
    parts.securityCounts[i]->set(tiles[i].symbol,
                                 L10n::counted(tiles[i].count, groupedInteger(tiles[i].count),
                                               QString::fromUtf8(tiles[i].singular),
                                               QString::fromUtf8(tiles[i].plural), language),
                                 secondary);
  parts.noFindings->set(
      u"checkmark.seal",
      L10n::text("No obvious sensitive values were found in indexed messages.", language),
      secondary);
  parts.noFindings->setVisible(summary->findingCount == 0);
  a11y::setName(parts.findings, L10n::text("Risks", language));
  const QList<SecurityFinding> shown =
      summary->findingCount == 0 ? QList<SecurityFinding>() : summary->findings.mid(0, 3);
  QStringList ids;
  for (const SecurityFinding& finding : shown) ids.append(finding.id);
  const QList<FindingBlock*> blocks = parts.findingRows->sync(
      ids, [this] { return new FindingBlock(this); }, setupButton_);
  for (qsizetype i = 0; i < blocks.size(); ++i) blocks[i]->update(shown[i], language, this);
  setShown(parts.findings, !shown.isEmpty(), setupButton_);
  parts.restore->setText(L10n::text("Restore Ignored Findings", language));
  setShown(parts.restoreRow, controller_->ignoredSecurityFindingCount() >= 1, setupButton_);
}

void SettingsView::renderIndexStatus(AppLanguage language) {
  Parts& parts = *parts_;
  const auto& status = controller_->indexStatus();
  const QColor secondary = style::secondary(this);
  parts.noIndexStatus->set(L10n::text("No index status available", language), secondary);
  parts.noIndexStatus->setVisible(!status);
  setShown(parts.indexBody, status.has_value(), setupButton_);
  if (!status) return;

  parts.indexCounts[0]->set(
      u"bubble.left.and.bubble.right",
      L10n::counted(status->sessionCount, groupedInteger(status->sessionCount),
                    QStringLiteral("session"), QStringLiteral("sessions"), language),
      secondary);
  parts.indexCounts[1]->set(
      u"text.bubble",
      L10n::counted(status->messageCount, groupedInteger(status->messageCount),
                    QStringLiteral("message"), QStringLiteral("messages"), language),
      secondary);
  // The relative time reads anew as the clock moves: its words change, nothing else.
  if (status->lastIndexedAt)
    parts.refreshed->set(u"clock",
                         L10n::text("Last refreshed", language) + u' ' +
                             relativeTime(*status->lastIndexedAt, controller_->now(), language),
                         secondary);
  else
    parts.refreshed->set(u"clock.badge.questionmark",
                         L10n::text("Last refresh time is not available", language), secondary);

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
    parts.strategy->set(symbol, L10n::text(QString::fromUtf8(text), language), secondary);
  }
  parts.strategy->setVisible(status->refreshStrategy.has_value());

  const bool stale = status->isStale.value_or(false);
  parts.freshness->setObjectName(stale ? QStringLiteral("settings-index-stale")
                                       : QStringLiteral("settings-index-freshness"));
  if (!status->isStale)
    parts.freshness->set(u"questionmark.circle",
                         L10n::text("Index freshness is not available", language), secondary);
  else if (stale)
    parts.freshness->set(u"arrow.triangle.2.circlepath.circle",
                         L10n::text("Source files changed since the last rebuild", language),
                         style::orange());
  else
    parts.freshness->set(u"checkmark.seal",
                         L10n::text("Index matches current source files", language), secondary);

  parts.indexFileTitle->set(L10n::text("Index File", language),
                            palette().color(QPalette::WindowText));
  parts.indexPath->set(status->path, secondary);
  nameButton(parts.copyIndexPath, L10n::text("Copy Index Path", language),
             L10n::text("Copy Index Path", language));
  nameButton(parts.openIndexFolder, L10n::text("Open index folder", language),
             L10n::text("Open index folder", language));
  parts.indexPathCopied->set(u"checkmark.circle", L10n::text("Index path copied", language),
                             style::green());
  parts.indexPathCopied->setVisible(controller_->copiedIndexPath());

  parts.issuesTitle->set(u"exclamationmark.triangle", L10n::text("Index Issues", language),
                         palette().color(QPalette::WindowText));
  QStringList issueIDs;
  for (const IndexIssue& issue : status->issues) issueIDs.append(issue.id());
  const QList<IssueCard*> cards = parts.issueCards->sync(
      issueIDs, [this] { return new IssueCard(this); }, parts.copyIndexPath);
  for (qsizetype i = 0; i < cards.size(); ++i) cards[i]->update(status->issues[i], language, this);
  setShown(parts.issues, !status->issues.isEmpty(), parts.copyIndexPath);

  QList<CodeAgent> agents;
  for (const AgentIndexStatus& agent : status->agents) agents.append(agent.agent);
  const QList<IndexAgentRow*> rows = parts.agentRows->sync(
      agents, [this] { return new IndexAgentRow(this); }, parts.copyIndexPath);
  for (qsizetype i = 0; i < rows.size(); ++i) rows[i]->update(status->agents[i], language, this);
}

void SettingsView::renderCustomSources(AppLanguage language) {
  Parts& parts = *parts_;
  a11y::setName(customRows_, L10n::text("Custom History Locations", language));
  customAgentLabel_->setText(L10n::text("Agent", language));
  customAgent_->setCurrentIndex(
      customAgent_->findData(static_cast<int>(controller_->selectedCustomSourceAgent())));
  customHint_->setText(controller_->customSourceHint(language));
  addLocationButton_->setText(L10n::text("Add History Location", language));
  const QList<CustomHistorySource> sources = controller_->customSources();
  QList<QUuid> ids;
  for (const CustomHistorySource& source : sources) ids.append(source.id);
  const QList<CustomLocationRow*> rows = parts.customRows->sync(
      ids,
      [this] {
        auto* row = new CustomLocationRow(this);
        connect(row->remove, &QToolButton::clicked, this,
                [this, row] { controller_->removeCustomSource(row->source); });
        return row;
      },
      addLocationButton_);
  for (qsizetype i = 0; i < rows.size(); ++i)
    rows[i]->update(sources[i], SettingsController::customSourceExists(sources[i]), language, this);
  parts.noCustomLocations->set(L10n::text("No custom history locations", language),
                               style::secondary(this));
  parts.noCustomLocations->setVisible(sources.isEmpty());
}

void SettingsView::renderAgentHistory(AppLanguage language) {
  Parts& parts = *parts_;
  a11y::setName(sourceRows_, L10n::text("Agent History", language));
  sourcesProgress_->setVisible(controller_->isLoadingSources());
  refreshSourcesButton_->setText(L10n::text("Refresh Sources", language));
  const QList<SourceStatus>& statuses = controller_->sourceStatuses();
  // A custom location of an agent shares the agent's name: its buttons say
  // its path too, or two rows would read as one.
  QHash<QString, int> named;
  QStringList ids;
  for (const SourceStatus& status : statuses) {
    ++named[status.name];
    ids.append(status.id());
  }
  const QList<SourceRow*> rows = parts.sourceRows->sync(
      ids,
      [this] {
        auto* row = new SourceRow(this);
        connect(row->copy, &QToolButton::clicked, this,
                [this, row] { controller_->copySourcePath(row->status); });
        connect(row->open, &QToolButton::clicked, this,
                [this, row] { controller_->openSource(row->status); });
        return row;
      },
      refreshSourcesButton_);
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const SourceStatus& status = statuses[i];
    const QString which =
        named.value(status.name) > 1 ? QStringLiteral(", ") + status.path : QString();
    rows[i]->update(status, which, controller_->sourceSnapshotDetail(status), language, this);
  }
  const auto& copied = controller_->copiedSourceName();
  parts.sourceCopied->set(u"checkmark.circle",
                          copied.value_or(QString()) + u' ' + L10n::text("path copied", language),
                          style::green());
  parts.sourceCopied->setVisible(copied.has_value());
  const auto& error = controller_->sourceError();
  parts.sourceError->set(u"exclamationmark.triangle", error.value_or(QString()), style::red());
  parts.sourceError->setVisible(error.has_value());
}

}  // namespace tamsel::app
