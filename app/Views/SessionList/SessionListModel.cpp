#include "Views/SessionList/SessionListModel.h"

namespace tamsel::app {

namespace {

bool sameRowInputs(const SessionRowContext& a, const SessionRowContext& b) {
  return a.appLanguage == b.appLanguage && a.isSearchingGlobally == b.isSearchingGlobally &&
         a.showsTokenStats == b.showsTokenStats && a.activeSearchQuery == b.activeSearchQuery &&
         a.pinnedSessionIDs == b.pinnedSessionIDs && a.favoriteSessionIDs == b.favoriteSessionIDs &&
         a.archivedSessionIDs == b.archivedSessionIDs && a.sessionNotes == b.sessionNotes &&
         a.projectsByID == b.projectsByID;
}

}  // namespace

SessionListModel::~SessionListModel() = default;

bool SessionListModel::setContent(const QList<AgentSession>& sessions,
                                  const SessionRowContext& context, bool hasCardRow) {
  if (hasCardRow == hasCardRow_ && sameRowInputs(context, context_) && sessions == sessions_)
    return false;
  beginResetModel();
  sessions_ = sessions;
  context_ = context;
  hasCardRow_ = hasCardRow;
  duplicateKeys_ = duplicateTitleKeys(sessions_);
  rowByID_.clear();
  rowByID_.reserve(sessions_.size());
  const int offset = hasCardRow_ ? 1 : 0;
  // at(): indexing a non-const list would detach it and copy every session.
  for (int i = 0; i < sessions_.size(); ++i) rowByID_.insert(sessions_.at(i).id, i + offset);
  presentations_.clear();
  presentations_.resize(sessions_.size());
  endResetModel();
  return true;
}

int SessionListModel::sessionIndex(int row) const {
  const int index = hasCardRow_ ? row - 1 : row;
  return index >= 0 && index < sessions_.size() ? index : -1;
}

int SessionListModel::rowOf(const QString& sessionID) const {
  return rowByID_.value(sessionID, -1);
}

const AgentSession* SessionListModel::session(int row) const {
  const int index = sessionIndex(row);
  return index < 0 ? nullptr : &sessions_[index];
}

SessionRowFlags SessionListModel::rowFlags(int row) const {
  const AgentSession* s = session(row);
  return s ? sessionRowFlags(*s, context_, duplicateKeys_) : SessionRowFlags{};
}

const SessionRowPresentation* SessionListModel::presentation(int row) const {
  const int index = sessionIndex(row);
  if (index < 0) return nullptr;
  auto& slot = presentations_[size_t(index)];
  if (!slot)
    slot = std::make_unique<SessionRowPresentation>(
        sessionRowPresentation(sessions_[index], rowFlags(row), context_));
  return slot.get();
}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return int(sessions_.size()) + (hasCardRow_ ? 1 : 0);
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (hasCardRow_ && index.row() == 0) return role == isCardRole ? QVariant(true) : QVariant();
  const AgentSession* s = session(index.row());
  if (!s) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return presentation(index.row())->title;
    case Qt::AccessibleDescriptionRole: {
      // The painted toggles have no widget: assistive tools learn their names here.
      QStringList titles;
      for (const RowToggle& toggle : presentation(index.row())->toggles) titles << toggle.title;
      return titles.join(QStringLiteral(", "));
    }
    case sessionIDRole:
      return s->id;
    case isCardRole:
      return false;
    default:
      return {};
  }
}

Qt::ItemFlags SessionListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The card carries no selection of its own.
  if (hasCardRow_ && index.row() == 0) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace tamsel::app
