/*
 * Builds the Overview tab's widgets: metric pills painted as rounded fills, a local summary card
 * rebuilt row by row from summary lines, a private note editor with a placeholder label laid over
 * it, and the session header that holds the pills and the card. The header owns a
 * SessionHeaderActions object. Its buttons call into that object or into the callbacks held in its
 * Inputs, and the actions' onChange brings the copied, export and open-error marks up to date.
 * setInputs refreshes every child from one Inputs value, rebuilding the pills only when their list
 * differs and choosing which summary the card shows. The note view uses an applying_ flag so that
 * text it writes itself is not reported back as an edit.
 */
#include "Views/Detail/SessionOverviewViews.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Platform/SystemLocale.h"
#include "Support/L10n.h"
#include "Views/Detail/AdaptiveGrid.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Accessibility/TabLeavesField.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

using detail::TextStyle;

// The named colour of the palette of the moment, again after a switch.
void setNamedTextColor(QWidget* widget, NamedColor::Name name, double opacity = 1.0) {
  // The colour is computed inside the callback, with name and opacity captured by value, and made
  // legible against the application palette rather than the widget's own. Both WindowText and Text
  // are set, so a label and a text editor using this helper get the same colour.
  style::followPalette(widget, [widget, name, opacity] {
    const QColor color = style::legible(detail::color(name, opacity), QApplication::palette());
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
  });
}

// A set mark's button text in the mark's colour, kept legible, and drawn
// again when the palette changes: a colour set once would stay the old
// palette's text colour after a switch to dark.
constexpr char markTintProperty[] = "markTint";

// Reads the tint back from the button's property. A negative value means no mark and restores the
// application's ButtonText. Any other value is cast back to a NamedColor::Name and made legible
// against the Button colour, which is the background the button text sits on.
void applyMarkTint(QPushButton* button) {
  const QPalette app = QApplication::palette();
  const int name = button->property(markTintProperty).toInt();
  QPalette p = button->palette();
  p.setColor(QPalette::ButtonText, name < 0 ? app.color(QPalette::ButtonText)
                                            : style::legible(detail::color(NamedColor::Name(name)),
                                                             app, app.color(QPalette::Button)));
  button->setPalette(p);
}

// The property also serves as a flag: it is invalid only before the first call on a button, so
// followPalette is registered once per button. Later calls store the new value and apply it
// directly. Example: pinning stores accent and registers the callback; unpinning later stores -1,
// and applyMarkTint falls back to the plain ButtonText.
void tintMarkButton(QPushButton* button, std::optional<NamedColor::Name> name) {
  const bool follows = button->property(markTintProperty).isValid();
  button->setProperty(markTintProperty, name ? int(*name) : -1);
  if (follows)
    applyMarkTint(button);
  else
    style::followPalette(button, [button] { applyMarkTint(button); });
}

// A pill's fill: the secondary text faintly over the window.
QColor pillFill() { return detail::color(NamedColor::Name::secondary, 0.12); }

// Secondary text on a pill, readable on its fill rather than the window.
void setPillTextColor(QWidget* widget) {
  // The pill fill is first composited over the window colour, so dimmed is given the colour the
  // text actually sits on, with 0.6 as its amount. Using the bare window colour would judge the
  // contrast against the wrong background.
  style::followPalette(widget, [widget] {
    const QPalette app = QApplication::palette();
    const QColor onFill = style::paintedOver(pillFill(), app.color(QPalette::Window));
    const QColor color = style::dimmed(app.color(QPalette::WindowText), onFill, 0.6);
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
  });
}

// Fills the whole widget rect as an antialiased rounded rectangle, with a radius of 8 by default.
// It opens a QPainter on the widget, so it is called only from paintEvent.
void fillRounded(QWidget* widget, const QColor& color, qreal radius = 8) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(widget->rect()), radius, radius);
  painter.fillPath(path, color);
}

// Marks start hidden, and refreshMarks shows each one only while the actions report a value for
// it. Word wrap lets a long message break onto more lines instead of widening the header.
detail::SymbolLabel* markLabel(const QString& image, QWidget* parent) {
  auto* label = new detail::SymbolLabel(image, QString(), parent);
  label->setTextFont(detail::font(TextStyle::caption));
  label->textLabel()->setWordWrap(true);
  label->hide();
  return label;
}

}  // namespace

MetricPillView::MetricPillView(const MetricPill& pill, AppLanguage language, QWidget* parent)
    : QFrame(parent), pill_(pill) {
  // The object name is built from the lowercased title: a pill titled "Tokens" is named
  // "detail-metric-tokens".
  setObjectName(QStringLiteral("detail-metric-") + pill.title.toLower());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(3);
  auto* title = setLabel(plainLabel(QString(), this), pill.title, language);
  title->setFont(detail::font(TextStyle::caption));
  setPillTextColor(title);
  // Cut in its middle as it is painted, at the width it has: cutting it
  // while a layout asks for a height changed it at every width asked, and
  // the changed text asked for another layout without end.
  auto* value = new ElidedLabel(pill.value, 1, this);
  value->setElideMode(Qt::ElideMiddle);
  value->setFont(detail::font(TextStyle::callout, QFont::Medium));
  // The ignored horizontal policy keeps a long value from asking for more width than its grid
  // cell. The label takes whatever width the layout gives it, and eliding happens within that
  // width.
  value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  value->setObjectName(QStringLiteral("value"));
  layout->addWidget(title);
  layout->addWidget(value);
  if (pill.caption) {
    // Three lines hold only the start of a long note, ending in "…"; the
    // rest is one hover away.
    auto* caption = new ElidedLabel(*pill.caption, 3, this);
    caption->setFont(detail::font(TextStyle::caption2));
    setPillTextColor(caption);
    layout->addWidget(caption);
  }
  layout->addStretch(1);
  // This matches the floor of 42 in heightForWidth, so a pill never reports less height than its
  // minimum.
  setMinimumHeight(42);
}

// Returns the largest of three values: the floor of 42, the layout's height for this width, and
// the layout's minimum height. Example: with no caption the layout's height-for-width is -1, so a
// minimum height of 50 gives 50.
int MetricPillView::heightForWidth(int width) const {
  // Without a caption the layout has no height for a width: its least
  // height then, or the value's line is squeezed.
  return std::max({42, layout()->heightForWidth(width), layout()->minimumSize().height()});
}

// Uses the same pillFill that setPillTextColor composites over the window, so the text colour is
// worked out against this exact fill.
void MetricPillView::paintEvent(QPaintEvent*) { fillRounded(this, pillFill()); }

// The header text is passed to setLabel as English. rows_ is a nested layout, so setSummary can
// empty and refill the rows without touching the header. The card stays hidden until setSummary
// finds lines.
LocalSessionSummaryView::LocalSessionSummaryView(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("detail-local-summary"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  auto* header =
      setLabel(new detail::SymbolLabel(QStringLiteral("text.badge.checkmark"), QString(), this),
               QStringLiteral("Local Summary"), AppLanguage::english);
  header->setTextFont(detail::font(TextStyle::headline));
  layout->addWidget(header);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(10);
  layout->addLayout(rows_);
  hide();
}

void LocalSessionSummaryView::setSummary(const LocalSessionSummary& summary, AppLanguage language) {
  QList<SummaryLine> lines = summaryLines(summary, platform::currentLocale(), language);
  // Equal, non-empty lines skip the rebuild. An empty list always falls through, so the card is
  // hidden again even when lines_ was already empty.
  if (lines == lines_ && !lines.isEmpty()) return;
  lines_ = std::move(lines);
  // takeAt only detaches an item, so each row widget and its layout item are deleted here. The
  // loop ends when takeAt(0) returns null on an empty layout.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const SummaryLine& line : lines_) {
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    auto* icon = new QLabel(row);
    style::showSymbol(icon, line.systemImage, 14);
    // A fixed 18-pixel column for a 14-point symbol keeps every row's title starting at the same
    // x.
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = plainLabel(line.title, row);
    title->setFont(detail::font(TextStyle::caption, QFont::DemiBold));
    setNamedTextColor(title, NamedColor::Name::secondary);
    QLabel* value = nullptr;
    // A positive lineLimit elides the value to that many lines. Zero or a negative limit shows the
    // whole value in a LimitedTextLabel.
    if (line.lineLimit > 0) {
      // A longer value ends in "…" on its last line (whole in its tooltip).
      value = new ElidedLabel(line.value, line.lineLimit, row);
      // With a single line, the text's width is ignored, as for the pill value, so one long line
      // elides instead of widening the card.
      if (line.lineLimit == 1) value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    } else {
      auto* whole = new LimitedTextLabel(row);
      whole->setText(line.value);
      value = whole;
    }
    value->setFont(detail::font(TextStyle::callout));
    texts->addWidget(title);
    texts->addWidget(value);
    rowLayout->addWidget(icon, 0, Qt::AlignTop);
    // Only the text column stretches, so the icon column keeps its fixed width.
    rowLayout->addLayout(texts, 1);
    rows_->addWidget(row);
  }
  setVisible(!lines_.isEmpty());
}

// The fill colour is read from the widget's palette at each paint rather than stored.
void LocalSessionSummaryView::paintEvent(QPaintEvent*) {
  fillRounded(this, palette().color(QPalette::AlternateBase));
}

SessionNoteView::SessionNoteView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("detail-private-note"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* titleRow = new QHBoxLayout;
  auto* title = setLabel(new detail::SymbolLabel(QStringLiteral("note.text"), QString(), this),
                         QStringLiteral("Private Note"), AppLanguage::english);
  title->setTextFont(detail::font(TextStyle::headline));
  clear_ = setLabel(detail::smallButton(QStringLiteral("xmark.circle"), QString(), this),
                    QStringLiteral("Clear"), AppLanguage::english);
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  titleRow->addWidget(clear_);
  layout->addLayout(titleRow);
  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(QStringLiteral("detail-note-editor"));
  editor_->setMinimumHeight(92);
  editor_->setMaximumHeight(160);
  tabLeavesField(editor_);
  setLabel(editor_, QStringLiteral("Private Note"), AppLanguage::english, "accessibleName");
  layout->addWidget(editor_);
  // The placeholder is a label over the editor, so it shows only for an
  // empty note (a note of spaces is not empty).
  placeholder_ = setLabel(plainLabel(QString(), editor_->viewport()),
                          QStringLiteral("Add context, next steps, or why this session matters."),
                          AppLanguage::english);
  // Clicks pass through the label to the viewport beneath it, so clicking the hint still places
  // the cursor in the editor.
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setNamedTextColor(placeholder_, NamedColor::Name::tertiary);
  // Wrapped within the field, however narrow the pane or long the language's
  // text: the field's own width, not the text's.
  placeholder_->setWordWrap(true);
  placeholder_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The placeholder is a child of the viewport with no layout, so the filter is what sizes it, on
  // each viewport resize.
  editor_->viewport()->installEventFilter(this);
  // applying_ is true only while setNote writes the editor, so text written by the code neither
  // overwrites note_ midway nor is reported through onChange. User edits arrive here with it
  // false.
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    if (applying_) return;
    note_ = editor_->toPlainText();
    placeholder_->setVisible(noteShowsPlaceholder(note_));
    if (onChange) onChange(note_);
  });
  // Clear leaves the editor alone and only reports an empty note. The editor empties when that
  // empty note comes back through setNote.
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (onChange) onChange(QString());
  });
  // The editor is already empty here, so nothing is written. The call only sets the placeholder
  // and clear-button visibility for an empty note.
  setNote(QString());
}

// The cursor position is saved before setPlainText moves it, then restored and clamped to the new
// length. Example: with the cursor at 40 and an incoming note of 25 characters, the cursor ends up
// at 25.
void SessionNoteView::setNote(const QString& note) {
  if (editor_->toPlainText() != note) {
    applying_ = true;
    QTextCursor cursor = editor_->textCursor();
    const int position = cursor.position();
    editor_->setPlainText(note);
    cursor = editor_->textCursor();
    cursor.setPosition(std::min<int>(position, note.size()));
    editor_->setTextCursor(cursor);
    applying_ = false;
  }
  // These run even when the text was already equal, so the placeholder and clear button always
  // follow noteShowsPlaceholder and noteShowsClearButton for the given note.
  note_ = note;
  placeholder_->setVisible(noteShowsPlaceholder(note));
  clear_->setVisible(noteShowsClearButton(note));
}

// Insets the placeholder by 4 pixels on each side of the viewport. Example: a 300×120 viewport
// gives a 292×112 label at (4, 4). The base filter's answer is returned, so this filter never
// consumes the resize itself.
bool SessionNoteView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_->viewport() && event->type() == QEvent::Resize)
    placeholder_->setGeometry(editor_->viewport()->rect().adjusted(4, 4, -4, -4));
  return QWidget::eventFilter(watched, event);
}

// isHidden reflects the label's own flag, so the answer holds even while the note view itself is
// not on screen.
bool SessionNoteView::showsPlaceholder() const { return !placeholder_->isHidden(); }

// The actions are built from the services' clipboard, file dialog and workspace, each dereferenced
// here, and from the clock. Those service pointers must therefore be non-null when the header is
// created.
SessionHeaderView::SessionHeaderView(const platform::PlatformServices& services,
                                     platform::Clock& clock, QWidget* parent)
    : QWidget(parent),
      actions_(std::make_unique<SessionHeaderActions>(*services.clipboard, *services.fileDialog,
                                                      *services.workspace, clock)) {
  setObjectName(QStringLiteral("detail-session-header"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  // The object names set here are what button() looks up with findChild.
  auto named = [](QPushButton* button, const char* name) {
    button->setObjectName(QString::fromLatin1(name));
    return button;
  };
  // Creates the holder widget, hands it back through the reference and returns its layout. This
  // lets the caller name the holder and, for sourceRow_, toggle its visibility later.
  auto row = [this](QWidget*& holder) {
    holder = new QWidget(this);
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    return l;
  };

  // A path shown in a row: selectable, and shortened in its folders so that
  // the file name stays.
  auto pathLabel = [](const QString& symbol, QWidget* parent, PathElider*& elider) {
    auto* label = new detail::SymbolLabel(symbol, QString(), parent);
    label->setTextFont(detail::font(TextStyle::caption));
    label->setColor(NamedColor{NamedColor::Name::secondary, 1.0});
    label->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An ignored width lets the row give the path less room than its full text needs.
    label->textLabel()->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elider = new PathElider(label->textLabel());
    return label;
  };

  QWidget* projectRow = nullptr;
  auto* projectLayout = row(projectRow);
  projectLabel_ = pathLabel(QStringLiteral("folder"), projectRow, projectPath_);
  projectRow->setObjectName(QStringLiteral("detail-header-project-path"));
  openButton_ = named(setLabel(detail::smallButton("arrow.up.forward.app", QString(), projectRow),
                               QStringLiteral("Open"), AppLanguage::english),
                      "detail-header-open");
  // Two "Copy" stand in the header: each is read by what it copies.
  copyProjectButton_ =
      named(setLabel(setLabel(detail::smallButton("doc.on.doc", QString(), projectRow),
                              QStringLiteral("Copy"), AppLanguage::english),
                     QStringLiteral("Copy Project Path"), AppLanguage::english, "accessibleName"),
            "detail-header-copy-path");
  projectLayout->addWidget(projectLabel_, 1);
  projectLayout->addWidget(openButton_);
  projectLayout->addWidget(copyProjectButton_);
  layout->addWidget(projectRow);

  auto* sourceLayout = row(sourceRow_);
  sourceLabel_ = pathLabel(QStringLiteral("doc.text.magnifyingglass"), sourceRow_, sourcePath_);
  sourceRow_->setObjectName(QStringLiteral("detail-header-source-path"));
  auto* revealButton =
      named(setLabel(detail::smallButton("arrow.up.forward.app", QString(), sourceRow_),
                     QStringLiteral("Reveal"), AppLanguage::english),
            "detail-header-reveal");
  auto* copySourceButton =
      named(setLabel(setLabel(detail::smallButton("doc.on.doc", QString(), sourceRow_),
                              QStringLiteral("Copy"), AppLanguage::english),
                     QStringLiteral("Copy Source Path"), AppLanguage::english, "accessibleName"),
            "detail-header-copy-source");
  sourceLayout->addWidget(sourceLabel_, 1);
  sourceLayout->addWidget(revealButton);
  sourceLayout->addWidget(copySourceButton);
  layout->addWidget(sourceRow_);

  // A narrow pane, or the longer titles of another language, wrap the
  // actions onto further lines rather than widen the page sideways.
  auto* actionRow = new QWidget(this);
  actionRow->setObjectName(QStringLiteral("detail-header-actions"));
  auto* actionLayout = new FlowLayout(actionRow, 8);
  pinButton_ = named(setLabel(detail::smallButton("pin", QString(), actionRow),
                              QStringLiteral("Pin"), AppLanguage::english),
                     "detail-header-pin");
  favoriteButton_ = named(setLabel(detail::smallButton("star", QString(), actionRow),
                                   QStringLiteral("Favorite"), AppLanguage::english),
                          "detail-header-favorite");
  archiveButton_ = named(setLabel(detail::smallButton("archivebox", QString(), actionRow),
                                  QStringLiteral("Archive"), AppLanguage::english),
                         "detail-header-archive");
  auto* copyIDButton = named(setLabel(detail::smallButton("number", QString(), actionRow),
                                      QStringLiteral("Copy ID"), AppLanguage::english),
                             "detail-header-copy-id");
  auto* copyMarkdownButton = named(setLabel(detail::smallButton("doc.text", QString(), actionRow),
                                            QStringLiteral("Copy Markdown"), AppLanguage::english),
                                   "detail-header-copy-markdown");
  auto* exportButton =
      named(setLabel(detail::smallButton("square.and.arrow.down", QString(), actionRow),
                     QStringLiteral("Export"), AppLanguage::english),
            "detail-header-export");
  for (QPushButton* b : {pinButton_, favoriteButton_, archiveButton_, copyIDButton,
                         copyMarkdownButton, exportButton})
    actionLayout->addWidget(b);
  layout->addWidget(actionRow);

  // The marks answer the buttons above, so they stand right under them: below
  // the summary card they would land out of view.
  copiedMark_ = markLabel(QStringLiteral("checkmark.circle"), this);
  // The copied mark is always green. The export status colour is set per status in refreshMarks.
  copiedMark_->setColor(NamedColor{NamedColor::Name::green, 1.0});
  exportStatus_ = markLabel(QString(), this);
  openError_ = markLabel(QStringLiteral("exclamationmark.triangle"), this);
  openError_->setObjectName(QStringLiteral("detail-header-open-error"));
  openError_->setColor(NamedColor{NamedColor::Name::red, 1.0});
  layout->addWidget(copiedMark_);
  layout->addWidget(exportStatus_);
  layout->addWidget(openError_);

  pillGrid_ = new AdaptiveGrid(112, 190, 8, this);
  layout->addWidget(pillGrid_);
  summary_ = new LocalSessionSummaryView(this);
  layout->addWidget(summary_);

  // The warning and its button wrap the same way.
  loadAllRow_ = new QWidget(this);
  auto* loadAllLayout = new FlowLayout(loadAllRow_, 10);
  loadAllWarning_ =
      new detail::SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(), loadAllRow_);
  loadAllWarning_->setTextFont(detail::font(TextStyle::caption));
  loadAllWarning_->setColor(NamedColor{NamedColor::Name::orange, 1.0});
  loadAllButton_ =
      named(setLabel(detail::smallButton("tray.and.arrow.down", QString(), loadAllRow_),
                     QStringLiteral("Load All for Full Export"), AppLanguage::english),
            "detail-header-load-all");
  loadAllProgress_ = new QProgressBar(loadAllRow_);
  // A range of 0 to 0 turns the bar into a busy indicator with no percentage. The text is hidden
  // and the size is fixed small.
  loadAllProgress_->setRange(0, 0);
  loadAllProgress_->setTextVisible(false);
  loadAllProgress_->setFixedSize(60, 8);
  loadAllLayout->addWidget(loadAllWarning_);
  loadAllLayout->addWidget(loadAllButton_);
  loadAllLayout->addWidget(loadAllProgress_);
  layout->addWidget(loadAllRow_);

  // Builds a click handler from a pointer to one of Inputs' callback members. The member is read
  // at click time, so a callback replaced by a later setInputs is the one called, and an empty
  // callback is skipped. The current session id is passed.
  const auto withID = [this](std::function<void(QString)> SessionHeaderView::Inputs::*member) {
    return [this, member] {
      if (inputs_.*member) (inputs_.*member)(inputs_.session.id);
    };
  };
  // Like every handler below, this reads inputs_.session when clicked, not when connected, so it
  // always acts on the session of the latest setInputs.
  connect(openButton_, &QPushButton::clicked, this,
          [this] { actions_->openProject(inputs_.session); });
  connect(copyProjectButton_, &QPushButton::clicked, this,
          [this] { actions_->copy(inputs_.session.projectPath(), QStringLiteral("Path")); });
  connect(revealButton, &QPushButton::clicked, this,
          [this] { actions_->revealSource(inputs_.session); });
  // This button sits in sourceRow_, which setInputs hides when there is no source path. value_or
  // still gives the copy call a string in that case.
  connect(copySourceButton, &QPushButton::clicked, this, [this] {
    actions_->copy(headerSourcePath(inputs_.session).value_or(QString()),
                   QStringLiteral("Source Path"));
  });
  connect(pinButton_, &QPushButton::clicked, this, withID(&Inputs::onTogglePinned));
  connect(favoriteButton_, &QPushButton::clicked, this, withID(&Inputs::onToggleFavorite));
  connect(archiveButton_, &QPushButton::clicked, this, withID(&Inputs::onToggleArchive));
  connect(loadAllButton_, &QPushButton::clicked, this, withID(&Inputs::onLoadAllMessages));
  connect(copyIDButton, &QPushButton::clicked, this,
          [this] { actions_->copy(inputs_.session.rawID, QStringLiteral("Session ID")); });
  connect(copyMarkdownButton, &QPushButton::clicked, this,
          [this] { actions_->copyMarkdown(inputs_.session, markdownOptions()); });
  connect(exportButton, &QPushButton::clicked, this,
          [this] { actions_->exportMarkdown(inputs_.session, markdownOptions()); });
  // Copy, export and open results can change after a click, so the actions report back here and
  // the marks are redrawn.
  actions_->onChange = [this] { refreshMarks(); };
}

SessionHeaderView::~SessionHeaderView() = default;

// Brace-initialised in field order, so this order must follow ConversationMarkdownOptions' fields.
ConversationMarkdownOptions SessionHeaderView::markdownOptions() const {
  return {inputs_.showsTokenStats, inputs_.note,      inputs_.isFavorite,
          inputs_.isArchived,      inputs_.fileEdits, inputs_.canLoadMoreMessages,
          inputs_.appLanguage};
}

// firstInputs is taken before hasInputs_ is set. This lets the first call force the summary card
// to draw even when its summary equals the default one held.
void SessionHeaderView::setInputs(Inputs inputs) {
  const bool firstInputs = !hasInputs_;
  hasInputs_ = true;
  inputs_ = std::move(inputs);
  const AgentSession& s = inputs_.session;
  const AppLanguage language = inputs_.appLanguage;
  actions_->setLanguage(language);
  actions_->showSession(s.id);
  projectPath_->setPath(s.projectPath());
  // The open and copy buttons are enabled or disabled together by the same canUseProjectPath
  // check.
  openButton_->setEnabled(canUseProjectPath(s));
  copyProjectButton_->setEnabled(canUseProjectPath(s));
  const auto source = headerSourcePath(s);
  // The source row exists only while headerSourcePath yields a path. Otherwise the elider is given
  // an empty path.
  sourceRow_->setVisible(source.has_value());
  sourcePath_->setPath(source.value_or(QString()));

  pinButton_->setText(pinTitle(inputs_.isPinned, language));
  pinButton_->setIcon(platform::symbolIcon(inputs_.isPinned ? u"pin.fill" : u"pin"));
  favoriteButton_->setText(favoriteTitle(inputs_.isFavorite, language));
  favoriteButton_->setIcon(platform::symbolIcon(inputs_.isFavorite ? u"star.fill" : u"star"));
  archiveButton_->setText(archiveTitle(inputs_.isArchived, language));
  archiveButton_->setIcon(
      platform::symbolIcon(inputs_.isArchived ? u"tray.and.arrow.up" : u"archivebox"));
  tintMarkButton(pinButton_,
                 inputs_.isPinned ? std::optional(NamedColor::Name::accent) : std::nullopt);
  tintMarkButton(favoriteButton_,
                 inputs_.isFavorite ? std::optional(NamedColor::Name::yellow) : std::nullopt);

  // The grid's current pills are compared with the new list by MetricPill value. Only a difference
  // clears and rebuilds the grid, so an unchanged refresh keeps the existing widgets. The cast is
  // sound because the grid is filled only with MetricPillView objects, just below.
  const QList<MetricPill> pills = metricPills(s, inputs_.showsTokenStats, language);
  QList<MetricPill> shown;
  for (QWidget* w : pillGrid_->items()) shown.append(static_cast<MetricPillView*>(w)->pill());
  if (shown != pills) {
    pillGrid_->clear();
    for (const MetricPill& pill : pills) pillGrid_->addItem(new MetricPillView(pill, language));
  }
  // The card never reads a message here, on the window's thread: the summary
  // comes made, or the card keeps the one it shows for this session, or it
  // shows what the core stored of the session until the summary comes.
  if (inputs_.summary)
    showSummary(*inputs_.summary, false, firstInputs);
  else if (firstInputs || s.id != summarySessionID_ || summaryIsStoredFacts_ ||
           inputs_.summaryAwaited)
    showSummary(LocalSessionSummary::ofStoredFacts(s), true, firstInputs);
  else if (language != summaryLanguage_)
    showSummary(shownSummary_, summaryIsStoredFacts_, true);

  // While all messages are loading, the button is disabled and the busy bar shows, so a second
  // load cannot be started from here.
  loadAllRow_->setVisible(inputs_.canLoadMoreMessages);
  loadAllWarning_->setText(loadAllWarning(s, platform::currentLocale(), language));
  loadAllButton_->setEnabled(!inputs_.isLoadingAllMessages);
  loadAllProgress_->setVisible(inputs_.isLoadingAllMessages);
  // Called last so the marks are redrawn in the language just set.
  refreshMarks();
}

// same compares the summary, language and session. The stored-facts flag and session id are
// recorded even when nothing is redrawn, so the next setInputs chooses its branch from them. force
// redraws anyway, on the first inputs and on a language switch. Example: session A's first inputs
// show its stored facts with the flag set. Inputs carrying A's summary replace them and clear the
// flag. Later inputs for A without a summary re-show that summary only if the language changed.
void SessionHeaderView::showSummary(const LocalSessionSummary& summary, bool storedFactsOnly,
                                    bool force) {
  const AppLanguage language = inputs_.appLanguage;
  const bool same = summary == shownSummary_ && language == summaryLanguage_ &&
                    inputs_.session.id == summarySessionID_;
  summaryIsStoredFacts_ = storedFactsOnly;
  summarySessionID_ = inputs_.session.id;
  if (same && !force) return;
  summaryLanguage_ = language;
  shownSummary_ = summary;
  summary_->setSummary(shownSummary_, language);
}

// The copied text is localised in two steps, the template and the name of what was copied.
// Example: "Path" fills "%1 copied" to give "Path copied" in English.
void SessionHeaderView::refreshMarks() {
  const AppLanguage language = inputs_.appLanguage;
  const auto& copied = actions_->copiedLabel();
  copiedMark_->setVisible(copied.has_value());
  if (copied)
    copiedMark_->setText(
        L10n::text(QStringLiteral("%1 copied"), language).arg(L10n::text(*copied, language)));
  const auto& status = actions_->exportStatus();
  exportStatus_->setVisible(status.has_value());
  if (status) {
    exportStatus_->setText(status->text(language));
    exportStatus_->setSystemImage(status->systemImage);
    exportStatus_->setColor(
        detail::color(status->isError ? NamedColor::Name::red : NamedColor::Name::green));
  }
  const auto& error = actions_->openError();
  openError_->setVisible(error.has_value());
  if (error) openError_->setText(L10n::text(*error, language));
  // A hidden mark yields nullopt and a shown one yields its text. Each voice is given that value,
  // reflecting the visibility just set above.
  const auto shown = [](detail::SymbolLabel* mark) {
    return mark->isHidden() ? std::nullopt : std::optional<QString>(mark->text());
  };
  copiedVoice_.show(this, shown(copiedMark_));
  // A failed export is announced assertively and a successful one politely. Open errors are always
  // announced assertively.
  exportVoice_.show(this, shown(exportStatus_),
                    status && status->isError ? a11y::Urgency::assertive : a11y::Urgency::polite);
  openErrorVoice_.show(this, shown(openError_), a11y::Urgency::assertive);
}

// Searches all descendants by object name, for example "detail-header-pin". It returns null when
// no button has that name.
QPushButton* SessionHeaderView::button(const QString& objectName) const {
  return findChild<QPushButton*>(objectName);
}

// The cast relies on the grid holding only MetricPillView objects, as setInputs adds them.
QList<MetricPillView*> SessionHeaderView::pills() const {
  QList<MetricPillView*> out;
  for (QWidget* w : pillGrid_->items()) out.append(static_cast<MetricPillView*>(w));
  return out;
}

// The lines come in a fixed order: copied, export status, then open error. Hidden marks are
// skipped, and the result is an empty string when none shows.
QString SessionHeaderView::markText() const {
  QStringList lines;
  for (auto* mark : {copiedMark_, exportStatus_, openError_})
    if (!mark->isHidden()) lines.append(mark->text());
  return lines.join(u'\n');
}

}  // namespace tamsel::app
