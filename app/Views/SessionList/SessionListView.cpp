#include "Views/SessionList/SessionListView.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "Models/CodeAgent.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Shared/PlainText.h"

namespace tamsel::app {

namespace {

QString sortOrderTitle(SessionSortOrder order, AppLanguage language) {
  switch (order) {
    case SessionSortOrder::newest:
      return L10n::text(QStringLiteral("Newest"), language);
    case SessionSortOrder::oldest:
      return L10n::text(QStringLiteral("Oldest"), language);
    case SessionSortOrder::title:
      return L10n::text(QStringLiteral("Title"), language);
    case SessionSortOrder::messageCount:
      return L10n::text(QStringLiteral("Messages"), language);
    case SessionSortOrder::tokenCount:
      return L10n::text(QStringLiteral("Token count"), language);
  }
  return {};
}

// Two lines per row: the title, then the project, the agent, the date and
// the message count. Painted as plain text.
class SessionRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), option.fontMetrics.height() * 2 + 14);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter,
                                        option.widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QRect area = option.rect.adjusted(10, 6, -10, -6);
    const int lineHeight = option.fontMetrics.height();
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const int iconSize = lineHeight;
    painter->save();
    icon.paint(painter, QRect(area.left(), area.top(), iconSize, iconSize));
    QFont titleFont = option.font;
    titleFont.setBold(true);
    painter->setFont(titleFont);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect titleRect(area.left() + iconSize + 6, area.top(), area.width() - iconSize - 6,
                          lineHeight);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                         Qt::ElideRight, titleRect.width()));
    painter->setFont(option.font);
    painter->setPen(
        palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    const QRect secondRect(titleRect.left(), area.top() + lineHeight + 2, titleRect.width(),
                           lineHeight);
    painter->drawText(
        secondRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        option.fontMetrics.elidedText(index.data(SessionListModel::secondLineRole).toString(),
                                      Qt::ElideRight, secondRect.width()));
    painter->restore();
  }
};

}  // namespace

void SessionListModel::setRows(const QList<AgentSession>& sessions,
                               const QHash<QString, AgentProject>& projects,
                               const QSet<QString>& favorites, const QSet<QString>& pinned,
                               const QSet<QString>& archived, AppLanguage language) {
  if (sessions == sessions_ && projects == projects_ && favorites == favorites_ &&
      pinned == pinned_ && archived == archived_ && language == language_)
    return;
  beginResetModel();
  sessions_ = sessions;
  projects_ = projects;
  favorites_ = favorites;
  pinned_ = pinned;
  archived_ = archived;
  language_ = language;
  endResetModel();
}

int SessionListModel::rowOf(const QString& sessionID) const {
  for (int row = 0; row < sessions_.size(); ++row)
    if (sessions_[row].id == sessionID) return row;
  return -1;
}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(sessions_.size());
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= sessions_.size()) return {};
  const AgentSession& s = sessions_[index.row()];
  switch (role) {
    case Qt::DisplayRole: {
      QString marks;
      if (pinned_.contains(s.id)) marks += QStringLiteral("↑ ");
      if (favorites_.contains(s.id)) marks += QStringLiteral("★ ");
      return marks + s.displayTitle();
    }
    case Qt::ToolTipRole:
      return s.displayTitle();
    case Qt::DecorationRole:
      return platform::agentIcon(s.agent);
    case secondLineRole: {
      const QString projectID = AgentSession::canonicalProjectID(s.projectPath());
      const auto project = projects_.constFind(projectID);
      const QString projectName = project != projects_.constEnd() ? project->name : s.projectPath();
      QStringList parts{
          projectName, displayName(s.agent), mediumDateTime(s.updatedAt),
          QStringLiteral("%1 %2").arg(groupedInteger(s.messageCount),
                                      L10n::text(QStringLiteral("Messages"), language_))};
      if (archived_.contains(s.id)) parts.append(L10n::text(QStringLiteral("Archived"), language_));
      return parts.join(QStringLiteral(" · "));
    }
    case sessionRole:
      return s.id;
    default:
      return {};
  }
}

SessionListView::SessionListView(Arguments arguments, AppLanguage language, QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      backButton_(new QPushButton(this)),
      title_(new QLabel(this)),
      countLabel_(new QLabel(this)),
      refreshButton_(new QPushButton(this)),
      searchField_(new QLineEdit(this)),
      sortMenu_(new QComboBox(this)),
      statusLabel_(plainLabel({}, this)),
      list_(new QListView(this)),
      model_(new SessionListModel(this)),
      emptyState_(new QWidget(this)),
      emptyTitle_(new QLabel(emptyState_)),
      sourcesButton_(new QPushButton(emptyState_)) {
  setObjectName(QStringLiteral("session-list"));
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title_->setFont(titleFont);
  searchField_->setObjectName(QStringLiteral("session-search-field"));
  searchField_->setClearButtonEnabled(true);
  searchField_->installEventFilter(this);
  statusLabel_->setWordWrap(true);
  list_->setObjectName(QStringLiteral("session-list-rows"));
  list_->setModel(model_);
  list_->setItemDelegate(new SessionRowDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setTextElideMode(Qt::ElideRight);

  auto* emptyLayout = new QVBoxLayout(emptyState_);
  emptyLayout->addStretch();
  emptyLayout->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
  emptyLayout->addWidget(sourcesButton_, 0, Qt::AlignHCenter);
  emptyLayout->addStretch();

  auto* header = new QHBoxLayout;
  header->addWidget(backButton_);
  header->addWidget(title_, 1);
  header->addWidget(countLabel_);
  header->addWidget(refreshButton_);
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(searchField_, 1);
  searchRow->addWidget(sortMenu_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(header);
  layout->addLayout(searchRow);
  layout->addWidget(statusLabel_);
  layout->addWidget(list_, 1);
  layout->addWidget(emptyState_, 1);

  connect(backButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.onNavigateBack) arguments_.onNavigateBack();
  });
  connect(refreshButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.onRefresh) arguments_.onRefresh();
  });
  connect(sourcesButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.onOpenSettings) arguments_.onOpenSettings();
  });
  connect(searchField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { arguments_.query.setValue(text); });
  connect(sortMenu_, &QComboBox::activated, this, [this](int index) {
    arguments_.sortOrder.setValue(
        static_cast<SessionSortOrder>(sortMenu_->itemData(index).toInt()));
  });
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (rendering_ || !current.isValid()) return;
            arguments_.selection.setValue(current.data(SessionListModel::sessionRole).toString());
          });
  connect(list_, &QListView::customContextMenuRequested, this, &SessionListView::showRowMenu);
  render();
}

void SessionListView::update(Arguments arguments, AppLanguage language) {
  arguments_ = std::move(arguments);
  language_ = language;
  render();
}

bool SessionListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == searchField_ && !rendering_) {
    if (event->type() == QEvent::FocusIn) arguments_.isSearchFocused.setValue(true);
    if (event->type() == QEvent::FocusOut) arguments_.isSearchFocused.setValue(false);
  }
  return QWidget::eventFilter(watched, event);
}

void SessionListView::showRowMenu(const QPoint& position) {
  const QModelIndex index = list_->indexAt(position);
  if (!index.isValid()) return;
  const QString id = index.data(SessionListModel::sessionRole).toString();
  const AppLanguage language = language_;
  QMenu menu(this);
  const bool pinned = arguments_.pinnedSessionIDs.contains(id);
  const bool favorite = arguments_.favoriteSessionIDs.contains(id);
  const bool archived = arguments_.archivedSessionIDs.contains(id);
  menu.addAction(
      L10n::text(pinned ? QStringLiteral("Unpin Session") : QStringLiteral("Pin Session"),
                 language),
      this, [this, id] {
        if (arguments_.onTogglePinned) arguments_.onTogglePinned(id);
      });
  menu.addAction(L10n::text(favorite ? QStringLiteral("Unfavorite Session")
                                     : QStringLiteral("Favorite Session"),
                            language),
                 this, [this, id] {
                   if (arguments_.onToggleFavorite) arguments_.onToggleFavorite(id);
                 });
  menu.addAction(
      L10n::text(archived ? QStringLiteral("Restore Session") : QStringLiteral("Archive Session"),
                 language),
      this, [this, id] {
        if (arguments_.onToggleArchive) arguments_.onToggleArchive(id);
      });
  menu.exec(list_->viewport()->mapToGlobal(position));
}

void SessionListView::render() {
  rendering_ = true;
  const AppLanguage language = language_;
  const Arguments& a = arguments_;

  backButton_->setVisible(a.backButtonTitle.has_value());
  if (a.backButtonTitle) backButton_->setText(QStringLiteral("‹ ") + *a.backButtonTitle);
  title_->setText(a.titleOverride
                      ? *a.titleOverride
                      : L10n::text(a.isSearchingGlobally ? QStringLiteral("Search Results")
                                                         : QStringLiteral("Sessions"),
                                   language));
  countLabel_->setText(groupedInteger(a.stats.sessionCount));
  refreshButton_->setText(L10n::text(QStringLiteral("Refresh"), language));
  refreshButton_->setEnabled(!a.isRefreshing);

  searchField_->setPlaceholderText(
      L10n::text(QStringLiteral("Search sessions and notes"), language));
  const QString query = a.query.value();
  if (searchField_->text() != query) searchField_->setText(query);

  sortMenu_->clear();
  for (SessionSortOrder order : allCases<SessionSortOrder>())
    sortMenu_->addItem(sortOrderTitle(order, language), static_cast<int>(order));
  sortMenu_->setCurrentIndex(sortMenu_->findData(static_cast<int>(a.sortOrder.value())));

  QStringList status;
  if (a.isRefreshing) status.append(L10n::text(QStringLiteral("Refreshing index..."), language));
  if (a.isSearching) status.append(L10n::text(QStringLiteral("Searching..."), language));
  if (a.isFiltering) status.append(L10n::text(QStringLiteral("Filtering sessions..."), language));
  if (a.errorMessage) status.append(*a.errorMessage);
  statusLabel_->setText(status.join(QStringLiteral("\n")));
  statusLabel_->setVisible(!status.isEmpty());

  model_->setRows(a.sessions, a.projectsByID, a.favoriteSessionIDs, a.pinnedSessionIDs,
                  a.archivedSessionIDs, language);
  const auto selection = a.selection.value();
  const int row = selection ? model_->rowOf(*selection) : -1;
  if (row < 0) {
    list_->selectionModel()->clear();
  } else if (list_->currentIndex().row() != row) {
    list_->setCurrentIndex(model_->index(row));
    list_->scrollTo(model_->index(row));
  }

  const bool empty = a.sessions.isEmpty() && !a.isFiltering;
  list_->setVisible(!empty);
  emptyState_->setVisible(empty);
  emptyTitle_->setText(L10n::text(QStringLiteral("No Sessions Yet"), language));
  sourcesButton_->setText(L10n::text(QStringLiteral("Refresh Sources"), language));
  rendering_ = false;
}

}  // namespace tamsel::app
