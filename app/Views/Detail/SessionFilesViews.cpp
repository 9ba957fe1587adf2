#include "Views/Detail/SessionFilesViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Platform/SystemLocale.h"
#include "Views/Detail/AdaptiveGrid.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Shared/PlainText.h"
#include "Support/L10n.h"
#include "Views/Shared/ViewStyle.h"

namespace tamsel::app {

namespace {

using detail::TextStyle;
using N = NamedColor::Name;

void setColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, color);
  widget->setPalette(p);
}

QLabel* oneLine(const QString& text, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setToolTip(text);
  return label;
}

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
  return {"doc", N::secondary};
}

}  // namespace

FileTileView::FileTileView(const SessionFileReference& reference, std::function<void()> onCopy,
                           std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent) {
  middleText_ = QString::number(reference.messageCount);
  auto* count = plainLabel(middleText_, this);
  count->setFont(detail::font(TextStyle::caption, QFont::DemiBold));
  setColor(count, detail::color(N::secondary));
  count->setToolTip(L10n::resolve(QStringLiteral("Messages mentioning this file")));
  middle_ = count;
  build(QStringLiteral("doc"), detail::color(N::secondary), referenceFileName(reference.path),
        reference.path, L10n::resolve(QStringLiteral("Copy File Path")), L10n::resolve(QStringLiteral("Reveal File")),
        std::move(onCopy), std::move(onOpen));
}

FileTileView::FileTileView(const SessionFileEdit& edit, std::function<void()> onCopy,
                           std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent) {
  const KindLook kind = look(edit.changeKind);
  auto* box = new QWidget(this);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->setSpacing(2);
  auto* title = plainLabel(L10n::resolve(changeKindTitle(edit.changeKind)), box);
  title->setFont(detail::font(TextStyle::caption, QFont::DemiBold));
  setColor(title, detail::color(kind.color));
  title->setAlignment(Qt::AlignRight);
  auto* counts = plainLabel(lineCounts(edit, platform::currentLocale()), box);
  counts->setFont(detail::font(TextStyle::caption2));
  setColor(counts, detail::color(N::secondary));
  counts->setAlignment(Qt::AlignRight);
  boxLayout->addWidget(title);
  boxLayout->addWidget(counts);
  box->setToolTip(L10n::resolve(QStringLiteral("Added and removed lines")));
  middle_ = box;
  middleText_ = title->text() + u' ' + counts->text();
  build(QString::fromLatin1(kind.icon), detail::color(kind.color), editFileName(edit.filePath),
        edit.filePath, L10n::resolve(QStringLiteral("Copy Changed File Path")),
        L10n::resolve(QStringLiteral("Reveal Changed File")), std::move(onCopy), std::move(onOpen));
}

void FileTileView::build(const QString& icon, const QColor& iconColor, const QString& name,
                         const QString& path, const QString& copyTitle, const QString& revealTitle,
                         std::function<void()> onCopy, std::function<void()> onOpen) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* iconLabel = new QLabel(this);
  iconLabel->setObjectName(QStringLiteral("file-tile-icon"));
  iconLabel->setPixmap(style::symbolPixmap(icon, 16, iconColor, iconLabel->devicePixelRatioF()));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  name_ = oneLine(name, this);
  name_->setFont(detail::font(TextStyle::callout, QFont::Medium));
  path_ = oneLine(path, this);
  path_->setFont(detail::font(TextStyle::caption));
  setColor(path_, detail::color(N::secondary));
  names->addWidget(name_);
  names->addWidget(path_);
  copy_ = detail::iconButton(QStringLiteral("doc.on.doc"), copyTitle,
                             L10n::resolve(QStringLiteral("Copy file path")), this);
  reveal_ = detail::iconButton(QStringLiteral("arrow.up.forward.app"), revealTitle,
                               L10n::resolve(QStringLiteral("Reveal file in Finder")), this);
  layout->addWidget(iconLabel);
  layout->addLayout(names, 1);
  layout->addSpacing(4);
  layout->addWidget(middle_);
  layout->addWidget(copy_);
  layout->addWidget(reveal_);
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

QSize FileTileView::sizeHint() const { return {260, layout()->sizeHint().height()}; }

void FileTileView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(path, palette().color(QPalette::AlternateBase));
}

SessionFileListView::SessionFileListView(SessionFileList::Kind kind,
                                         const platform::PlatformServices& services,
                                         platform::Clock& clock, QWidget* parent)
    : QWidget(parent),
      list_(std::make_unique<SessionFileList>(kind, *services.clipboard, *services.workspace,
                                              clock)) {
  const bool references = kind == SessionFileList::Kind::references;
  setObjectName(references ? QStringLiteral("detail-referenced-files")
                           : QStringLiteral("detail-file-changes"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = new detail::SymbolLabel(
      references ? QStringLiteral("doc.text.magnifyingglass") : QStringLiteral("square.and.pencil"),
      list_->title(), this);
  title->setTextFont(detail::font(TextStyle::headline));
  copyAll_ = detail::smallButton(QStringLiteral("doc.on.doc"), list_->copyAllTitle(), this);
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(copyAll_);
  layout->addLayout(header);
  grid_ = new AdaptiveGrid(list_->minimumColumnWidth(), 0, 8, this);
  layout->addWidget(grid_);
  overflow_ = plainLabel(QString(), this);
  overflow_->setFont(detail::font(TextStyle::caption));
  setColor(overflow_, detail::color(N::secondary));
  layout->addWidget(overflow_);
  copiedMark_ = new detail::SymbolLabel(QStringLiteral("checkmark.circle"), QString(), this);
  copiedMark_->setTextFont(detail::font(TextStyle::caption));
  copiedMark_->setColor(detail::color(N::green));
  error_ = new detail::SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(), this);
  error_->setTextFont(detail::font(TextStyle::caption));
  error_->setColor(detail::color(N::red));
  layout->addWidget(copiedMark_);
  layout->addWidget(error_);
  connect(copyAll_, &QPushButton::clicked, this, [this] { list_->copyAll(); });
  list_->onChange = [this] { refreshMarks(); };
  rebuild();
}

SessionFileListView::~SessionFileListView() = default;

void SessionFileListView::setReferences(QList<SessionFileReference> references,
                                        QString projectPath) {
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

void SessionFileListView::rebuild() {
  grid_->clear();
  const int shown = std::min(list_->count(), SessionFileList::shownTileCount);
  for (int i = 0; i < shown; ++i) {
    if (list_->kind() == SessionFileList::Kind::references) {
      const SessionFileReference& r = list_->references()[i];
      grid_->addItem(new FileTileView(
          r, [this, path = r.path] { list_->copy(path, list_->tileCopyLabel()); },
          [this, i] { list_->open(i); }));
    } else {
      const SessionFileEdit& e = list_->edits()[i];
      grid_->addItem(new FileTileView(
          e, [this, path = e.filePath] { list_->copy(path, list_->tileCopyLabel()); },
          [this, i] { list_->open(i); }));
    }
  }
  overflow_->setText(list_->overflowLine(platform::currentLocale()));
  overflow_->setVisible(!overflow_->text().isEmpty());
  setVisible(!list_->isEmpty());
  refreshMarks();
}

void SessionFileListView::refreshMarks() {
  const auto& copied = list_->copiedLabel();
  copiedMark_->setVisible(copied.has_value());
  if (copied) copiedMark_->setText(L10n::resolve(QStringLiteral("%1 copied")).arg(*copied));
  const auto& error = list_->openError();
  error_->setVisible(error.has_value());
  if (error) error_->setText(*error);
}

QList<FileTileView*> SessionFileListView::tiles() const {
  QList<FileTileView*> out;
  for (QWidget* w : grid_->items()) out.append(static_cast<FileTileView*>(w));
  return out;
}

QString SessionFileListView::overflowText() const {
  return overflow_->isHidden() ? QString() : overflow_->text();
}

QString SessionFileListView::markText() const {
  QStringList lines;
  if (!copiedMark_->isHidden()) lines.append(copiedMark_->text());
  if (!error_->isHidden()) lines.append(error_->text());
  return lines.join(u'\n');
}

}  // namespace tamsel::app
