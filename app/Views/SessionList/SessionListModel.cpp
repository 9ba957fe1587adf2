#include "Views/SessionList/SessionListModel.h"

#include <algorithm>

namespace tamsel::app {

namespace {

// What every row shows alike: a change here redraws every row.
bool sameSharedInputs(const SessionRowContext& a, const SessionRowContext& b) {
  return a.appLanguage == b.appLanguage && a.isSearchingGlobally == b.isSearchingGlobally &&
         a.showsTokenStats == b.showsTokenStats && a.activeSearchQuery == b.activeSearchQuery &&
         a.projectsByID == b.projectsByID;
}

void addDifference(const QSet<QString>& a, const QSet<QString>& b, QSet<QString>& into) {
  if (a == b) return;
  for (const QString& id : a)
    if (!b.contains(id)) into.insert(id);
  for (const QString& id : b)
    if (!a.contains(id)) into.insert(id);
}

// The sessions whose marks or note differ between the two contexts.
QSet<QString> sessionsWithNewMarks(const SessionRowContext& a, const SessionRowContext& b) {
  QSet<QString> ids;
  addDifference(a.pinnedSessionIDs, b.pinnedSessionIDs, ids);
  addDifference(a.favoriteSessionIDs, b.favoriteSessionIDs, ids);
  addDifference(a.archivedSessionIDs, b.archivedSessionIDs, ids);
  if (a.sessionNotes != b.sessionNotes) {
    for (auto it = a.sessionNotes.begin(); it != a.sessionNotes.end(); ++it)
      if (b.sessionNotes.value(it.key()) != it.value()) ids.insert(it.key());
    for (auto it = b.sessionNotes.begin(); it != b.sessionNotes.end(); ++it)
      if (!a.sessionNotes.contains(it.key())) ids.insert(it.key());
  }
  return ids;
}

// Positions (into `values`) of one longest strictly increasing subsequence.
QSet<int> longestIncreasingRun(const QList<int>& values) {
  QList<int> tails;  // tails[k]: position of the smallest tail of a run of k + 1
  QList<int> previous(values.size(), -1);
  for (int i = 0; i < values.size(); ++i) {
    const auto at =
        std::lower_bound(tails.begin(), tails.end(), values.at(i),
                         [&](int position, int value) { return values.at(position) < value; });
    const int k = int(at - tails.begin());
    if (k > 0) previous[i] = tails.at(k - 1);
    if (at == tails.end())
      tails.append(i);
    else
      *at = i;
  }
  QSet<int> run;
  for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous.at(i)) run.insert(i);
  return run;
}

// Each move shifts the rows between its ends; past this many a reset is cheaper.
constexpr int maximumMoves = 256;

}  // namespace

SessionListModel::~SessionListModel() = default;

bool SessionListModel::setContent(const QList<AgentSession>& sessions,
                                  const SessionRowContext& context, bool hasCardRow) {
  bool everyRow = !sameSharedInputs(context, context_);
  QSet<QString> touched = everyRow ? QSet<QString>{} : sessionsWithNewMarks(context_, context);
  context_ = context;
  setCardRow(hasCardRow);

  bool reset = false;
  if (applySessions(sessions, touched, reset)) {
    QSet<QString> duplicates = duplicateTitleKeys(sessions_);
    if (duplicates != duplicateKeys_) {
      // Only the rows whose title became, or stopped being, a repeat change.
      QSet<QString> flipped;
      addDifference(duplicates, duplicateKeys_, flipped);
      if (!everyRow)
        for (const AgentSession& s : std::as_const(sessions_))
          if (flipped.contains(duplicateTitleKey(s))) touched.insert(s.id);
      duplicateKeys_ = std::move(duplicates);
    }
  }
  if (reset || sessions_.isEmpty()) return reset;
  if (everyRow) {
    for (auto& slot : presentations_) slot.reset();
    emit dataChanged(index(rowOffset()), index(rowOffset() + int(sessions_.size()) - 1));
    return false;
  }
  QList<int> rows;
  for (const QString& id : touched)
    if (const int i = rowByID_.value(id, -1); i >= 0) rows.append(i);
  std::sort(rows.begin(), rows.end());
  for (int i = 0; i < rows.size();) {
    int j = i;
    while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1) ++j;
    for (int k = i; k <= j; ++k) presentations_[size_t(rows.at(k))].reset();
    emit dataChanged(index(rowOffset() + rows.at(i)), index(rowOffset() + rows.at(j)));
    i = j + 1;
  }
  return false;
}

void SessionListModel::setCardRow(bool hasCardRow) {
  if (hasCardRow == hasCardRow_) return;
  if (hasCardRow) {
    beginInsertRows({}, 0, 0);
    hasCardRow_ = true;
    endInsertRows();
  } else {
    beginRemoveRows({}, 0, 0);
    hasCardRow_ = false;
    endRemoveRows();
  }
}

void SessionListModel::indexRows() {
  rowByID_.clear();
  rowByID_.reserve(sessions_.size());
  // at(): indexing a non-const list would detach it and copy every session.
  for (int i = 0; i < sessions_.size(); ++i) rowByID_.insert(sessions_.at(i).id, i);
}

// Brings sessions_ to `sessions` as removals, moves and inserts keyed by
// session id, then replaces the rows whose session changed (adding them to
// `touched`). A list that mostly changed is replaced whole instead: a reset,
// or, while the card row stays, removing and inserting every session row, so
// the card's widget lives on. Returns false when nothing changed at all.
bool SessionListModel::applySessions(const QList<AgentSession>& sessions, QSet<QString>& touched,
                                     bool& reset) {
  // The same list again (every redraw of the window hands it over).
  if (sessions.size() == sessions_.size() && sessions.constData() == sessions_.constData())
    return false;
  QHash<QString, int> target;
  target.reserve(sessions.size());
  for (int i = 0; i < sessions.size(); ++i) target.insert(sessions.at(i).id, i);
  const bool uniqueIDs = target.size() == sessions.size() && rowByID_.size() == sessions_.size();

  QList<int> removed;      // old positions, ascending
  QList<int> keptTargets;  // the kept sessions' new positions, in old order
  for (int i = 0; i < sessions_.size(); ++i) {
    const int to = target.value(sessions_.at(i).id, -1);
    if (to < 0)
      removed.append(i);
    else
      keptTargets.append(to);
  }
  const QSet<int> stay = longestIncreasingRun(keptTargets);
  const int moves = int(keptTargets.size() - stay.size());
  const int inserted = int(sessions.size() - keptTargets.size());
  const int changedRows = int(removed.size()) + inserted + moves;
  const int largest = int(std::max(sessions.size(), sessions_.size()));

  if (!uniqueIDs || moves > maximumMoves || (changedRows * 2 > largest && changedRows > 0)) {
    replaceAll(sessions);
    reset = !hasCardRow_;
    return true;
  }

  const int offset = rowOffset();
  // Removals, last run first so earlier positions stay valid.
  for (int i = int(removed.size()) - 1; i >= 0;) {
    int j = i;
    while (j > 0 && removed.at(j - 1) == removed.at(j) - 1) --j;
    const int first = removed.at(j), last = removed.at(i);
    beginRemoveRows({}, offset + first, offset + last);
    sessions_.remove(first, last - first + 1);
    presentations_.erase(presentations_.begin() + first, presentations_.begin() + last + 1);
    endRemoveRows();
    i = j - 1;
  }

  // Moves: each session off the longest run goes right after the kept session
  // that precedes it in the new order.
  if (moves > 0) {
    QSet<QString> moving;
    for (int k = 0; k < keptTargets.size(); ++k)
      if (!stay.contains(k)) moving.insert(sessions.at(keptTargets.at(k)).id);
    const auto positionOf = [this](const QString& id) {
      for (int i = 0; i < sessions_.size(); ++i)
        if (sessions_.at(i).id == id) return i;
      return -1;
    };
    QString previousKept;
    for (const AgentSession& s : sessions) {
      if (!rowByID_.contains(s.id)) continue;  // new: inserted below
      if (moving.contains(s.id)) {
        const int from = positionOf(s.id);
        const int after = previousKept.isEmpty() ? -1 : positionOf(previousKept);
        const int to = from > after ? after + 1 : after;
        if (to != from) {
          beginMoveRows({}, offset + from, offset + from, {}, offset + (to > from ? to + 1 : to));
          sessions_.move(from, to);
          auto slot = std::move(presentations_[size_t(from)]);
          presentations_.erase(presentations_.begin() + from);
          presentations_.insert(presentations_.begin() + to, std::move(slot));
          endMoveRows();
        }
      }
      previousKept = s.id;
    }
  }

  // Inserts, run by run, in the new order.
  for (int i = 0; i < sessions.size();) {
    if (i < sessions_.size() && sessions_.at(i).id == sessions.at(i).id) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 < sessions.size() && !rowByID_.contains(sessions.at(j + 1).id)) ++j;
    beginInsertRows({}, offset + i, offset + j);
    sessions_ = sessions_.first(i) + sessions.mid(i, j - i + 1) + sessions_.sliced(i);
    std::vector<std::unique_ptr<SessionRowPresentation>> fresh(size_t(j - i + 1));
    presentations_.insert(presentations_.begin() + i, std::make_move_iterator(fresh.begin()),
                          std::make_move_iterator(fresh.end()));
    endInsertRows();
    i = j + 1;
  }

  // Same rows now; a session whose value changed is redrawn in place.
  bool changed = changedRows > 0;
  for (int i = 0; i < sessions.size(); ++i) {
    if (sessions_.at(i) == sessions.at(i)) continue;
    touched.insert(sessions.at(i).id);
    changed = true;
  }
  sessions_ = sessions;
  if (changedRows > 0) indexRows();
  return changed;
}

void SessionListModel::replaceAll(const QList<AgentSession>& sessions) {
  const int offset = rowOffset();
  if (!hasCardRow_) beginResetModel();
  if (hasCardRow_ && !sessions_.isEmpty()) {
    beginRemoveRows({}, offset, offset + int(sessions_.size()) - 1);
    sessions_.clear();
    presentations_.clear();
    endRemoveRows();
  }
  if (hasCardRow_ && !sessions.isEmpty())
    beginInsertRows({}, offset, offset + int(sessions.size()) - 1);
  sessions_ = sessions;
  duplicateKeys_ = duplicateTitleKeys(sessions_);
  indexRows();
  presentations_.clear();
  presentations_.resize(sessions_.size());
  if (hasCardRow_ && !sessions.isEmpty()) endInsertRows();
  if (!hasCardRow_) endResetModel();
}

int SessionListModel::sessionIndex(int row) const {
  const int index = hasCardRow_ ? row - 1 : row;
  return index >= 0 && index < sessions_.size() ? index : -1;
}

int SessionListModel::rowOf(const QString& sessionID) const {
  const int index = rowByID_.value(sessionID, -1);
  return index < 0 ? -1 : index + rowOffset();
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
