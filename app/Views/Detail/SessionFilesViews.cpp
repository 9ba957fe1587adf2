/*
 * Builds the widgets for the Files tab's two lists on top of a SessionFileList model that each
 * list view owns. SessionFileListView lays out a header with a copy-all button, an AdaptiveGrid of
 * FileTileView tiles, an overflow line, and the copied and error marks. Each tile gets callbacks
 * that call back into the model: copy by path, and open by item index. The model's onChange drives
 * refreshMarks. New items rebuild the tiles only when they differ from the current ones, and a
 * language switch relabels the existing widgets and recomposes the generated texts.
 */
#include "Views/Detail/SessionFilesViews.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>

#include "Platform/Qt/SymbolIcons.h"
#include "Platform/SystemLocale.h"
#include "Support/L10n.h"
#include "Views/Detail/AdaptiveGrid.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

using detail::TextStyle;
using N = NamedColor::Name;

// The named colour of the palette of the moment, again after a switch.
void setColor(QWidget* widget, N name) {
  // followPalette runs the lambda now and again after a palette switch. Each run passes the named
  // colour through style::legible against the application palette and writes it as WindowText.
  style::followPalette(widget, [widget, name] {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, style::legible(detail::color(name), QApplication::palette()));
    widget->setPalette(p);
  });
}

// A file name or path on one line: one too long keeps its start and its end
// (the file name) around a "…" in the middle; the whole is its tooltip.
QLabel* oneLine(const QString& text, QWidget* parent) {
  // The Ignored horizontal policy lets the layout give the label less than its text's width, so
  // the middle elision takes over instead of widening the tile.
  auto* label = new ElidedLabel(text, 1, parent);
  label->setElideMode(Qt::ElideMiddle);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// Icon name and colour for one change kind; the icon string is a literal, converted to a QString
// only when the tile is built.
struct KindLook {
  const char* icon;
  N color;
};

KindLook look(SessionFileChangeKind kind) {
  switch (kind) {
    case SessionFileChangeKind::added:
      return {"plus.square", N::green};
    case SessionFileChangeKind::modified:
      return {"pencil", N::blue};
    case SessionFileChangeKind::deleted:
      return {"trash", N::red};
  }
  // The switch returns for all three change kinds, so this neutral document look is reached only
  // for a value outside them.
  return {"doc", N::secondary};
}

}  // namespace

// A reference tile's middle part is the number of messages mentioning the file. middleText_ keeps
// that number for the accessor.
FileTileView::FileTileView(const SessionFileReference& reference, AppLanguage language,
                           std::function<void()> onCopy, std::function<void()> onOpen,
                           QWidget* parent)
    : QWidget(parent) {
  middleText_ = QString::number(reference.messageCount);
  auto* count = plainLabel(middleText_, this);
  count->setFont(detail::font(TextStyle::caption, QFont::DemiBold));
  setColor(count, N::secondary);
  setLabel(count, QStringLiteral("Messages mentioning this file"), language, "toolTip");
  middle_ = count;
  // Both constructors set middle_ before calling build, because build inserts it between the names
  // and the buttons.
  build(QStringLiteral("doc"), N::secondary, referenceFileName(reference.path), reference.path,
        QStringLiteral("Copy File Path"), QStringLiteral("Reveal File"), language,
        std::move(onCopy), std::move(onOpen));
}

// An edit tile's middle part is a box stacking the coloured kind title over the line counts, both
// right-aligned.
FileTileView::FileTileView(const SessionFileEdit& edit, AppLanguage language,
                           std::function<void()> onCopy, std::function<void()> onOpen,
                           QWidget* parent)
    : QWidget(parent) {
  const KindLook kind = look(edit.changeKind);
  auto* box = new QWidget(this);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->setSpacing(2);
  // The title gets its text through setLabel from the English kind title in the given language,
  // like the other labelled widgets.
  auto* title = setLabel(plainLabel(QString(), box), changeKindTitle(edit.changeKind), language);
  title->setFont(detail::font(TextStyle::caption, QFont::DemiBold));
  setColor(title, kind.color);
  title->setAlignment(Qt::AlignRight);
  auto* counts = plainLabel(lineCounts(edit, platform::currentLocale()), box);
  counts->setFont(detail::font(TextStyle::caption2));
  setColor(counts, N::secondary);
  counts->setAlignment(Qt::AlignRight);
  boxLayout->addWidget(title);
  boxLayout->addWidget(counts);
  setLabel(box, QStringLiteral("Added and removed lines"), language, "toolTip");
  middle_ = box;
  // Joins the texts as shown at build time, so a tile built in English for an added file with 12
  // new lines reads "Added +12 / -0".
  middleText_ = title->text() + u' ' + counts->text();
  build(QString::fromLatin1(kind.icon), kind.color, editFileName(edit.filePath), edit.filePath,
        QStringLiteral("Copy Changed File Path"), QStringLiteral("Reveal Changed File"), language,
        std::move(onCopy), std::move(onOpen));
}

// Lays the tile out left to right: icon, the name over the path taking the stretch, a 4-pixel gap,
// the middle part, then copy and reveal.
void FileTileView::build(const QString& icon, N iconColor, const QString& name, const QString& path,
                         const QString& copyTitle, const QString& revealTitle, AppLanguage language,
                         std::function<void()> onCopy, std::function<void()> onOpen) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* iconLabel = new QLabel(this);
  iconLabel->setObjectName(QStringLiteral("file-tile-icon"));
  style::showSymbol(iconLabel, icon, 16, [iconColor] {
    return style::legible(detail::color(iconColor), QApplication::palette());
  });
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  name_ = oneLine(name, this);
  name_->setFont(detail::font(TextStyle::callout, QFont::Medium));
  path_ = oneLine(path, this);
  path_->setFont(detail::font(TextStyle::caption));
  setColor(path_, N::secondary);
  names->addWidget(name_);
  names->addWidget(path_);
  // The buttons start with empty texts. The loop below gives each one its title, accessible name
  // and tooltip through setLabel in the tile's language.
  copy_ = detail::iconButton(QStringLiteral("doc.on.doc"), QString(), QString(), this);
  reveal_ = detail::iconButton(QStringLiteral("arrow.up.forward.app"), QString(), QString(), this);
  for (auto [button, title, help] :
       {std::tuple{copy_, copyTitle, QStringLiteral("Copy file path")},
        std::tuple{reveal_, revealTitle, QStringLiteral("Reveal file in Finder")}}) {
    setLabel(button, title, language);
    setLabel(button, title, language, "accessibleName");
    setLabel(button, help, language, "toolTip");
  }
  layout->addWidget(iconLabel);
  layout->addLayout(names, 1);
  layout->addSpacing(4);
  layout->addWidget(middle_);
  layout->addWidget(copy_);
  layout->addWidget(reveal_);
  // The callbacks are moved into the lambdas and tested there, so a tile given an empty
  // std::function does nothing on click.
  connect(copy_, &QToolButton::clicked, this, [onCopy = std::move(onCopy)] {
    if (onCopy) onCopy();
  });
  connect(reveal_, &QToolButton::clicked, this, [onOpen = std::move(onOpen)] {
    if (onOpen) onOpen();
  });
}

QString FileTileView::fileName() const { return name_->text(); }
QString FileTileView::rawPath() const { return path_->text(); }
QString FileTileView::middleText() const { return middleText_; }

// Tiles ask for a width of 260 and the layout's height. With hasHeightForWidth false, the grid
// does not recompute the height per width.
QSize FileTileView::sizeHint() const { return {260, layout()->sizeHint().height()}; }

void FileTileView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Draws the tile's background as a rounded rectangle with 8-pixel corners in the palette's
  // AlternateBase colour.
  path.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(path, palette().color(QPalette::AlternateBase));
}

SessionFileListView::SessionFileListView(SessionFileList::Kind kind,
                                         const platform::PlatformServices& services,
                                         platform::Clock& clock, QWidget* parent)
    : QWidget(parent),
      list_(std::make_unique<SessionFileList>(kind, *services.clipboard, *services.workspace,
                                              clock)) {
  // The kind picks the object name and the header symbol; everything else is built the same for
  // both lists.
  const bool references = kind == SessionFileList::Kind::references;
  setObjectName(references ? QStringLiteral("detail-referenced-files")
                           : QStringLiteral("detail-file-changes"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title =
      setLabel(new detail::SymbolLabel(references ? QStringLiteral("doc.text.magnifyingglass")
                                                  : QStringLiteral("square.and.pencil"),
                                       QString(), this),
               list_->title(), language_);
  title->setTextFont(detail::font(TextStyle::headline));
  copyAll_ = setLabel(detail::smallButton(QStringLiteral("doc.on.doc"), QString(), this),
                      list_->copyAllTitle(), language_);
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(copyAll_);
  layout->addLayout(header);
  grid_ = new AdaptiveGrid(list_->minimumColumnWidth(), 0, 8, this);
  layout->addWidget(grid_);
  overflow_ = plainLabel(QString(), this);
  overflow_->setFont(detail::font(TextStyle::caption));
  setColor(overflow_, N::secondary);
  layout->addWidget(overflow_);
  copiedMark_ = new detail::SymbolLabel(QStringLiteral("checkmark.circle"), QString(), this);
  copiedMark_->setTextFont(detail::font(TextStyle::caption));
  copiedMark_->setColor(NamedColor{N::green, 1.0});
  error_ = new detail::SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(), this);
  error_->setTextFont(detail::font(TextStyle::caption));
  error_->setColor(NamedColor{N::red, 1.0});
  layout->addWidget(copiedMark_);
  layout->addWidget(error_);
  // Copy-all and the tiles' buttons only call into the model. The model's onChange then refreshes
  // the marks, so the copied label and open error shown always come from the model.
  connect(copyAll_, &QPushButton::clicked, this, [this] { list_->copyAll(); });
  list_->onChange = [this] { refreshMarks(); };
  // The first rebuild runs on an empty list, which hides the whole view until items arrive.
  rebuild();
}

SessionFileListView::~SessionFileListView() = default;

// relabel retranslates the labelled widgets. The overflow line and the marks are composed here
// from model data, so they are rebuilt with the new language.
void SessionFileListView::setLanguage(AppLanguage language) {
  if (language == language_) return;
  language_ = language;
  relabel(this, language);
  overflow_->setText(list_->overflowLine(platform::currentLocale(), language_));
  refreshMarks();
}

void SessionFileListView::setReferences(QList<SessionFileReference> references,
                                        QString projectPath) {
  // Equal items keep the existing tiles but still reach the model, so a changed project path
  // updates what open resolves against. The tiles' captured paths and indexes stay valid because
  // the items are unchanged.
  if (references == list_->references()) {
    list_->setItems(std::move(references), std::move(projectPath));
    return;
  }
  list_->setItems(std::move(references), std::move(projectPath));
  rebuild();
}

void SessionFileListView::setEdits(QList<SessionFileEdit> edits, QString projectPath) {
  if (edits == list_->edits()) {
    list_->setItems(std::move(edits), std::move(projectPath));
    return;
  }
  list_->setItems(std::move(edits), std::move(projectPath));
  rebuild();
}

// Replaces every tile. With 15 items, shown is min(15, 12) = 12 tiles, and the overflow line is
// non-empty.
void SessionFileListView::rebuild() {
  grid_->clear();
  const int shown = std::min(list_->count(), SessionFileList::shownTileCount);
  for (int i = 0; i < shown; ++i) {
    if (list_->kind() == SessionFileList::Kind::references) {
      const SessionFileReference& r = list_->references()[i];
      // The copy callback captures the path by value. The open callback captures only the index,
      // so opening goes through the model's items and project path at click time.
      grid_->addItem(new FileTileView(
          r, language_, [this, path = r.path] { list_->copy(path, list_->tileCopyLabel()); },
          [this, i] { list_->open(i); }));
    } else {
      const SessionFileEdit& e = list_->edits()[i];
      grid_->addItem(new FileTileView(
          e, language_, [this, path = e.filePath] { list_->copy(path, list_->tileCopyLabel()); },
          [this, i] { list_->open(i); }));
    }
  }
  overflow_->setText(list_->overflowLine(platform::currentLocale(), language_));
  // The overflow line is empty for up to 12 items, so it is hidden then; an empty list hides the
  // whole view.
  overflow_->setVisible(!overflow_->text().isEmpty());
  setVisible(!list_->isEmpty());
  refreshMarks();
}

void SessionFileListView::refreshMarks() {
  const auto& copied = list_->copiedLabel();
  copiedMark_->setVisible(copied.has_value());
  // The label is translated first and then put into the translated "%1 copied", so a label X shows
  // as "X copied" in English.
  if (copied)
    copiedMark_->setText(
        L10n::text(QStringLiteral("%1 copied"), language_).arg(L10n::text(*copied, language_)));
  const auto& error = list_->openError();
  error_->setVisible(error.has_value());
  if (error) error_->setText(L10n::text(*error, language_));
  // The voices receive the text just set on the marks, or nullopt when a mark is absent. A reveal
  // failure is announced with assertive urgency.
  copiedVoice_.show(this, copied ? std::optional<QString>(copiedMark_->text()) : std::nullopt);
  errorVoice_.show(this, error ? std::optional<QString>(error_->text()) : std::nullopt,
                   a11y::Urgency::assertive);
}

QList<FileTileView*> SessionFileListView::tiles() const {
  QList<FileTileView*> out;
  // rebuild adds only FileTileView widgets to the grid, which this cast relies on.
  for (QWidget* w : grid_->items()) out.append(static_cast<FileTileView*>(w));
  return out;
}

QString SessionFileListView::overflowText() const {
  // Returns an empty string while the overflow line is hidden, even though it keeps its text.
  return overflow_->isHidden() ? QString() : overflow_->text();
}

// Only visible marks count, so with neither mark showing the result is empty.
QString SessionFileListView::markText() const {
  QStringList lines;
  if (!copiedMark_->isHidden()) lines.append(copiedMark_->text());
  if (!error_->isHidden()) lines.append(error_->text());
  return lines.join(u'\n');
}

}  // namespace tamsel::app
