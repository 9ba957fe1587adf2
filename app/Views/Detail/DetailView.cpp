#include "Views/Detail/DetailView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Models/CodeAgent.h"
#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Shared/PlainText.h"

namespace tamsel::app {

namespace {

QString roleTitle(const ConversationMessage& message) {
  switch (message.role) {
    case MessageRole::user:
      return QStringLiteral("User");
    case MessageRole::assistant:
      return QStringLiteral("Assistant");
    case MessageRole::tool:
      return message.toolName ? QStringLiteral("Tool · ") + *message.toolName
                              : QStringLiteral("Tool");
    case MessageRole::system:
      return QStringLiteral("System");
  }
  return {};
}

// A widget findable by `identifier`: the name on the widget itself and on a
// zero-size marker inside it.
void markIdentifier(QWidget* widget, const QString& identifier) {
  widget->setObjectName(identifier);
  auto* marker = new platform::AccessibilityMarkerView(identifier, {}, widget);
  marker->setGeometry(0, 0, 0, 0);
}

}  // namespace

DetailView::DetailView(Arguments arguments, AppLanguage language, QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      pages_(new QStackedWidget(this)),
      emptyState_(new QLabel),
      title_(plainLabel()),
      facts_(plainLabel()),
      pinButton_(new QPushButton),
      favoriteButton_(new QPushButton),
      archiveButton_(new QPushButton),
      noteTitle_(new QLabel),
      noteEditor_(new QPlainTextEdit),
      clearNoteButton_(new QPushButton),
      searchField_(new QLineEdit),
      loadingLabel_(new QLabel),
      messagesArea_(new QScrollArea),
      messagesContainer_(new QWidget),
      messagesLayout_(new QVBoxLayout(messagesContainer_)),
      loadMoreButton_(new QPushButton),
      loadAllButton_(new QPushButton) {
  markIdentifier(this, QStringLiteral("detail-view"));
  emptyState_->setAlignment(Qt::AlignCenter);
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title_->setFont(titleFont);
  title_->setWordWrap(true);
  facts_->setWordWrap(true);
  for (QPushButton* b : {pinButton_, favoriteButton_, archiveButton_}) b->setCheckable(true);
  noteEditor_->setMaximumHeight(70);
  searchField_->setClearButtonEnabled(true);
  markIdentifier(searchField_, QStringLiteral("detail-message-search-field"));
  messagesArea_->setWidgetResizable(true);
  messagesArea_->setWidget(messagesContainer_);
  messagesLayout_->setAlignment(Qt::AlignTop);

  auto* page = new QWidget;
  auto* marks = new QHBoxLayout;
  marks->addWidget(pinButton_);
  marks->addWidget(favoriteButton_);
  marks->addWidget(archiveButton_);
  marks->addStretch();
  auto* note = new QHBoxLayout;
  note->addWidget(noteEditor_, 1);
  note->addWidget(clearNoteButton_, 0, Qt::AlignTop);
  auto* footer = new QHBoxLayout;
  footer->addStretch();
  footer->addWidget(loadMoreButton_);
  footer->addWidget(loadAllButton_);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->addWidget(title_);
  layout->addWidget(facts_);
  layout->addLayout(marks);
  layout->addWidget(noteTitle_);
  layout->addLayout(note);
  layout->addWidget(searchField_);
  layout->addWidget(loadingLabel_);
  layout->addWidget(messagesArea_, 1);
  layout->addLayout(footer);
  pages_->addWidget(emptyState_);
  pages_->addWidget(page);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pages_);

  const auto withSession = [this](const std::function<void(QString)>& action) {
    if (action && arguments_.session) action(arguments_.session->id);
  };
  connect(pinButton_, &QPushButton::clicked, this,
          [this, withSession] { withSession(arguments_.onTogglePinned); });
  connect(favoriteButton_, &QPushButton::clicked, this,
          [this, withSession] { withSession(arguments_.onToggleFavorite); });
  connect(archiveButton_, &QPushButton::clicked, this,
          [this, withSession] { withSession(arguments_.onToggleArchive); });
  connect(loadMoreButton_, &QPushButton::clicked, this,
          [this, withSession] { withSession(arguments_.onLoadMoreMessages); });
  connect(loadAllButton_, &QPushButton::clicked, this,
          [this, withSession] { withSession(arguments_.onLoadAllMessages); });
  connect(noteEditor_, &QPlainTextEdit::textChanged, this, [this] {
    if (rendering_ || !arguments_.session || !arguments_.onUpdateNote) return;
    arguments_.onUpdateNote(arguments_.session->id, noteEditor_->toPlainText());
  });
  connect(clearNoteButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.session && arguments_.onUpdateNote)
      arguments_.onUpdateNote(arguments_.session->id, QString());
  });
  render();
}

void DetailView::update(Arguments arguments, AppLanguage language) {
  arguments_ = std::move(arguments);
  language_ = language;
  render();
}

QString DetailView::messageSearchText() const { return searchField_->text(); }

void DetailView::render() {
  rendering_ = true;
  const AppLanguage language = language_;
  const Arguments& a = arguments_;
  emptyState_->setText(L10n::text(QStringLiteral("Select a Session"), language));
  pages_->setCurrentIndex(a.session ? 1 : 0);

  // The suggested query replaces the pane's search whenever it changes.
  if (appliedSuggestedQuery_ != a.suggestedMessageSearchQuery) {
    appliedSuggestedQuery_ = a.suggestedMessageSearchQuery;
    searchField_->setText(a.suggestedMessageSearchQuery);
  }
  searchField_->setPlaceholderText(L10n::text(QStringLiteral("Search messages"), language));

  if (a.session) {
    const AgentSession& s = *a.session;
    title_->setText(s.displayTitle());
    QStringList facts{displayName(s.agent), s.projectPath(), mediumDateTime(s.updatedAt),
                      QStringLiteral("%1 %2").arg(groupedInteger(s.messageCount),
                                                  L10n::text(QStringLiteral("Messages"), language))};
    if (!s.model.trimmed().isEmpty()) facts.insert(1, s.model);
    if (a.showsTokenStats) facts.append(s.tokenDisplayDescription());
    facts_->setText(facts.join(QStringLiteral(" · ")));
  }
  pinButton_->setText(L10n::text(a.isPinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"),
                                 language));
  pinButton_->setChecked(a.isPinned);
  favoriteButton_->setText(L10n::text(QStringLiteral("Favorite"), language));
  favoriteButton_->setChecked(a.isFavorite);
  archiveButton_->setText(L10n::text(a.isArchived ? QStringLiteral("Restore Session")
                                                  : QStringLiteral("Archive Session"),
                                     language));
  archiveButton_->setChecked(a.isArchived);
  noteTitle_->setText(L10n::text(QStringLiteral("Note"), language));
  if (noteEditor_->toPlainText() != a.note) noteEditor_->setPlainText(a.note);
  clearNoteButton_->setText(L10n::text(QStringLiteral("Clear"), language));
  clearNoteButton_->setEnabled(!a.note.isEmpty());

  QStringList loading;
  if (a.isLoadingDetails) loading.append(L10n::text(QStringLiteral("Loading..."), language));
  loadingLabel_->setText(loading.join(QStringLiteral(" ")));
  loadingLabel_->setVisible(!loading.isEmpty());
  loadMoreButton_->setText(L10n::text(QStringLiteral("Load More Messages"), language));
  loadAllButton_->setText(L10n::text(QStringLiteral("Load All Messages"), language));
  const bool paging = a.isLoadingMoreMessages || a.isLoadingAllMessages;
  loadMoreButton_->setVisible(a.canLoadMoreMessages);
  loadAllButton_->setVisible(a.canLoadMoreMessages);
  loadMoreButton_->setEnabled(!paging);
  loadAllButton_->setEnabled(!paging);

  rebuildMessages();
  rendering_ = false;
}

void DetailView::rebuildMessages() {
  const std::optional<QString> id =
      arguments_.session ? std::optional<QString>(arguments_.session->id) : std::nullopt;
  const QList<ConversationMessage> messages =
      arguments_.session ? arguments_.session->messages : QList<ConversationMessage>{};
  if (id == shownSessionID_ && messages == shownMessages_ && shownLanguage_ == language_) return;
  shownSessionID_ = id;
  shownMessages_ = messages;
  shownLanguage_ = language_;

  while (QLayoutItem* item = messagesLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const ConversationMessage& message : messages) {
    auto* bubble = new QFrame(messagesContainer_);
    bubble->setFrameShape(QFrame::StyledPanel);
    markIdentifier(bubble, QStringLiteral("detail-message-") + message.id);
    auto* role = plainLabel(L10n::text(roleTitle(message), language_), bubble);
    QFont roleFont = role->font();
    roleFont.setBold(true);
    role->setFont(roleFont);
    auto* text = plainLabel(message.text, bubble);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(bubble);
    layout->addWidget(role);
    layout->addWidget(text);
    messagesLayout_->addWidget(bubble);
  }
}

}  // namespace tamsel::app
