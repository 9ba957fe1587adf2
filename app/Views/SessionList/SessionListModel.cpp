#include "Views/SessionList/SessionListModel.h"

#include <algorithm>
#include <numeric>

#include "Models/SameShownSession.h"
#include "Platform/Executor.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"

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

// Positions (into `values`) of one longest strictly increasing subsequence;
// all of them when the values already rise, as they do when nothing moved.
std::vector<char> longestIncreasingRun(const std::vector<int>& values) {
  const size_t n = values.size();
  if (std::is_sorted(values.begin(), values.end())) return std::vector<char>(n, 1);
  std::vector<int> tails;  // tails[k]: position of the smallest tail of a run of k + 1
  std::vector<int> previous(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const auto at =
        std::lower_bound(tails.begin(), tails.end(), values[i],
                         [&](int position, int value) { return values[size_t(position)] < value; });
    if (at != tails.begin()) previous[i] = *(at - 1);
    if (at == tails.end())
      tails.push_back(int(i));
    else
      *at = int(i);
  }
  std::vector<char> run(n, 0);
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
    run[size_t(i)] = 1;
  return run;
}

bool sameTitleKeyInputs(const AgentSession& a, const AgentSession& b) {
  return a.agent == b.agent && a.projectID == b.projectID && a.title == b.title;
}

// The keys of `rows` of `sessions`, into `keys`. A whole new list (a project
// picked from Insights lists thousands) has its keys made on several threads.
void makeTitleKeys(const QList<AgentSession>& sessions, const std::vector<int>& rows,
                   std::vector<QString>& keys) {
  // The GUI thread calls this: it makes every part no helper has started and
  // then waits only for parts a helper is still making, so parts of at most
  // this many rows bound that wait to one small part, however long the list.
  constexpr std::size_t rowsPerPart = 1000;
  const std::size_t parts = (rows.size() + rowsPerPart - 1) / rowsPerPart;
  const auto make = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      keys[std::size_t(rows[k])] = duplicateTitleKey(sessions.at(rows[k]));
  };
  if (parts <= 1 || platform::sideBySideThreads() <= 1) return make(0, rows.size());
  platform::runSideBySide(int(parts), [&](int part) {
    const std::size_t from = std::size_t(part) * rowsPerPart;
    make(from, std::min(rows.size(), from + rowsPerPart));
  });
}

// Each step (a run removed or inserted, a block moved) shifts the rows after
// it in the model and in every view; past this many a reset is cheaper.
constexpr int maximumSteps = 512;

}  // namespace

SessionListModel::~SessionListModel() = default;

bool SessionListModel::setContent(const QList<AgentSession>& sessions,
                                  const SessionRowContext& context, bool hasCardRow) {
  bool everyRow = !sameSharedInputs(context, context_);
  QSet<QString> touched = everyRow ? QSet<QString>{} : sessionsWithNewMarks(context_, context);
  context_ = context;
  setCardRow(hasCardRow);

  bool reset = false;
  applySessions(sessions, touched, reset);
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

// The duplicate-title key of each of `sessions`, taken over from the session's
// previous row (`previousPositions`, -1 for none) while its agent, project and
// title are unchanged: making a key reads the title's graphemes. With
// `changed`, also notes which kept sessions differ from their previous row.
std::vector<QString> SessionListModel::titleKeysFor(const QList<AgentSession>& sessions,
                                                    const std::vector<int>& previousPositions,
                                                    std::vector<char>* changed) const {
  std::vector<QString> keys(size_t(sessions.size()));
  std::vector<int> fresh;  // the rows whose key is made anew
  if (changed) changed->assign(size_t(sessions.size()), 0);
  for (int j = 0; j < sessions.size(); ++j) {
    const int i = previousPositions[size_t(j)];
    const AgentSession& s = sessions.at(j);
    if (i < 0) {
      fresh.push_back(j);
      continue;
    }
    const AgentSession& before = sessions_.at(i);
    const bool same = changed ? sameShownSession(before, s) : false;
    if (changed && !same) (*changed)[size_t(j)] = 1;
    if (same || sameTitleKeyInputs(before, s))
      keys[size_t(j)] = titleKeys_[size_t(i)];
    else
      fresh.push_back(j);
  }
  makeTitleKeys(sessions, fresh, keys);
  return keys;
}

// Takes the keys of rows that left or changed out of the counts and adds the
// keys of rows that came or changed; returns the keys that became, or stopped
// being, a repeat (and updates duplicateKeys_ to match).
QSet<QString> SessionListModel::countTitleKeys(const std::vector<QString>& removed,
                                               const std::vector<QString>& added) {
  QHash<QString, bool> repeatedBefore;
  const auto adjust = [&](const QString& key, int by) {
    auto it = titleKeyCounts_.find(key);
    const int was = it == titleKeyCounts_.end() ? 0 : *it;
    if (!repeatedBefore.contains(key)) repeatedBefore.insert(key, was > 1);
    if (was + by <= 0) {
      if (it != titleKeyCounts_.end()) titleKeyCounts_.erase(it);
    } else if (it == titleKeyCounts_.end())
      titleKeyCounts_.insert(key, was + by);
    else
      *it = was + by;
  };
  for (const QString& key : removed) adjust(key, -1);
  for (const QString& key : added) adjust(key, 1);
  QSet<QString> flipped;
  for (auto it = repeatedBefore.cbegin(); it != repeatedBefore.cend(); ++it) {
    const bool repeated = titleKeyCounts_.value(it.key()) > 1;
    if (repeated == it.value()) continue;
    flipped.insert(it.key());
    if (repeated)
      duplicateKeys_.insert(it.key());
    else
      duplicateKeys_.remove(it.key());
  }
  return flipped;
}

// Brings sessions_ to `sessions` as removals, moves and inserts keyed by
// session id, then marks the rows whose session or duplicate-title flag
// changed in `touched`. A list that mostly changed is replaced whole instead:
// a reset, or, while the card row stays, removing and inserting every session
// row, so the card's widget lives on.
//
// The steps rearrange staged_ (one int per row) rather than the sessions, so
// each costs a shift of ints and row pointers, and the sessions are never
// copied: once the rows match, sessions_ shares the new list.
void SessionListModel::applySessions(const QList<AgentSession>& sessions, QSet<QString>& touched,
                                     bool& reset) {
  // The same list again (every redraw of the window hands it over).
  if (sessions.size() == sessions_.size() && sessions.constData() == sessions_.constData()) return;
  const int oldCount = int(sessions_.size());
  const int newCount = int(sessions.size());
  const int largest = std::max(oldCount, newCount);

  // Where each session was and where it goes. The row after the last one
  // found is tried before the row index: in a refreshed list most sessions
  // follow the same session as before, and comparing two ids is cheaper
  // than hashing one.
  std::vector<int> previous(size_t(newCount), -1);
  std::vector<int> next(size_t(oldCount), -1);
  bool uniqueIDs = rowByID_.size() == oldCount;
  int inserted = 0;
  int guess = 0;
  QSet<QString> insertedIDs;
  for (int j = 0; j < newCount && uniqueIDs; ++j) {
    const QString& id = sessions.at(j).id;
    const int i = guess < oldCount && sessions_.at(guess).id == id ? guess : rowByID_.value(id, -1);
    if (i >= 0) {
      guess = i + 1;
      uniqueIDs = next[size_t(i)] < 0;
      next[size_t(i)] = j;
      previous[size_t(j)] = i;
    } else {
      if (++inserted * 2 > largest) break;  // mostly new: replaced below
      uniqueIDs = !insertedIDs.contains(id);
      insertedIDs.insert(id);
    }
  }

  std::vector<int> removed;      // old positions, ascending
  std::vector<int> keptOld;      // the kept sessions' old positions, ascending
  std::vector<int> keptTargets;  // and their new positions
  int removalRuns = 0;
  for (int i = 0; i < oldCount; ++i) {
    if (next[size_t(i)] < 0) {
      if (removed.empty() || removed.back() != i - 1) ++removalRuns;
      removed.push_back(i);
    } else {
      keptOld.push_back(i);
      keptTargets.push_back(next[size_t(i)]);
    }
  }
  const std::vector<char> stay = longestIncreasingRun(keptTargets);
  const int moves = int(std::count(stay.begin(), stay.end(), 0));
  int insertRuns = 0;
  for (int j = 0; j < newCount; ++j)
    if (previous[size_t(j)] < 0 && (j == 0 || previous[size_t(j - 1)] >= 0)) ++insertRuns;
  const int changedRows = int(removed.size()) + inserted + moves;

  if (!uniqueIDs || inserted * 2 > largest || removalRuns + moves + insertRuns > maximumSteps ||
      (changedRows * 2 > largest && changedRows > 0)) {
    replaceAll(sessions);
    reset = !hasCardRow_;
    return;
  }

  // The keys first, so a row a view draws between two steps has its flag.
  std::vector<char> changed;
  std::vector<QString> keys = titleKeysFor(sessions, previous, &changed);
  std::vector<QString> keysGone, keysCome;
  for (int i : removed) keysGone.push_back(titleKeys_[size_t(i)]);
  for (int j = 0; j < newCount; ++j) {
    const int i = previous[size_t(j)];
    if (i >= 0 && keys[size_t(j)] == titleKeys_[size_t(i)]) continue;
    if (i >= 0) keysGone.push_back(titleKeys_[size_t(i)]);
    keysCome.push_back(keys[size_t(j)]);
  }
  const QSet<QString> flipped = countTitleKeys(keysGone, keysCome);

  staged_.resize(size_t(oldCount));
  std::iota(staged_.begin(), staged_.end(), 0);
  incoming_ = &sessions;
  const int offset = rowOffset();

  // Removals, last run first so earlier positions stay valid.
  for (int i = int(removed.size()) - 1; i >= 0;) {
    int j = i;
    while (j > 0 && removed[size_t(j - 1)] == removed[size_t(j)] - 1) --j;
    const int first = removed[size_t(j)], last = removed[size_t(i)];
    beginRemoveRows({}, offset + first, offset + last);
    staged_.erase(staged_.begin() + first, staged_.begin() + last + 1);
    presentations_.erase(presentations_.begin() + first, presentations_.begin() + last + 1);
    endRemoveRows();
    i = j - 1;
  }

  // Moves: each session off the longest run goes right after the kept session
  // that precedes it in the new order; moving sessions that follow each other
  // there and in the rows go as one block.
  if (moves > 0) {
    std::vector<char> moving(size_t(oldCount), 0);
    for (size_t k = 0; k < keptOld.size(); ++k)
      if (!stay[k]) moving[size_t(keptOld[k])] = 1;
    const auto positionOf = [this](int old) {
      return int(std::find(staged_.begin(), staged_.end(), old) - staged_.begin());
    };
    // The kept sessions in the new order.
    std::vector<int> keptInOrder;
    keptInOrder.reserve(keptOld.size());
    for (int j = 0; j < newCount; ++j)
      if (previous[size_t(j)] >= 0) keptInOrder.push_back(previous[size_t(j)]);
    int previousKept = -1;
    for (size_t k = 0; k < keptInOrder.size();) {
      const int old = keptInOrder[k];
      if (!moving[size_t(old)]) {
        previousKept = old;
        ++k;
        continue;
      }
      const int from = positionOf(old);
      size_t length = 1;
      while (k + length < keptInOrder.size() && moving[size_t(keptInOrder[k + length])] &&
             size_t(from) + length < staged_.size() &&
             staged_[size_t(from) + length] == keptInOrder[k + length])
        ++length;
      const int last = from + int(length) - 1;
      const int destination = previousKept < 0 ? 0 : positionOf(previousKept) + 1;
      if (destination != from) {
        beginMoveRows({}, offset + from, offset + last, {}, offset + destination);
        const auto rotate = [&](auto& rows) {
          if (destination < from)
            std::rotate(rows.begin() + destination, rows.begin() + from, rows.begin() + last + 1);
          else
            std::rotate(rows.begin() + from, rows.begin() + last + 1, rows.begin() + destination);
        };
        rotate(staged_);
        rotate(presentations_);
        endMoveRows();
      }
      previousKept = keptInOrder[k + length - 1];
      k += length;
    }
  }

  // Inserts, run by run, in the new order: every row above a run is in place.
  for (int j = 0; j < newCount;) {
    if (previous[size_t(j)] >= 0) {
      ++j;
      continue;
    }
    int k = j;
    while (k + 1 < newCount && previous[size_t(k + 1)] < 0) ++k;
    beginInsertRows({}, offset + j, offset + k);
    std::vector<int> runRows(size_t(k - j + 1));
    for (int p = j; p <= k; ++p) runRows[size_t(p - j)] = -(p + 1);
    staged_.insert(staged_.begin() + j, runRows.begin(), runRows.end());
    std::vector<std::unique_ptr<SessionRowPresentation>> fresh(size_t(k - j + 1));
    presentations_.insert(presentations_.begin() + j, std::make_move_iterator(fresh.begin()),
                          std::make_move_iterator(fresh.end()));
    endInsertRows();
    j = k + 1;
  }

  // Same rows now; a session whose value changed is redrawn in place.
  for (int j = 0; j < newCount; ++j)
    if (changed[size_t(j)]) touched.insert(sessions.at(j).id);
  if (changedRows > 0) {
    // The kept ids stay in the row index with their new rows; only the new
    // ones are hashed. (Erasing while iterating could visit a key twice.)
    for (int i : removed) rowByID_.remove(sessions_.at(i).id);
    for (int& row : rowByID_) row = next[size_t(row)];
    for (int j = 0; j < newCount; ++j)
      if (previous[size_t(j)] < 0) rowByID_.insert(sessions.at(j).id, j);
  }
  sessions_ = sessions;
  incoming_ = nullptr;
  staged_.clear();
  titleKeys_ = std::move(keys);
  // A new row is drawn with its flag already.
  if (!flipped.isEmpty())
    for (int j = 0; j < newCount; ++j)
      if (previous[size_t(j)] >= 0 && flipped.contains(titleKeys_[size_t(j)]))
        touched.insert(sessions_.at(j).id);
}

void SessionListModel::replaceAll(const QList<AgentSession>& sessions) {
  std::vector<int> previous(size_t(sessions.size()), -1);
  for (int j = 0; j < sessions.size(); ++j)
    previous[size_t(j)] = rowByID_.value(sessions.at(j).id, -1);
  std::vector<QString> keys = titleKeysFor(sessions, previous, nullptr);

  const int offset = rowOffset();
  if (!hasCardRow_) beginResetModel();
  if (hasCardRow_ && !sessions_.isEmpty()) {
    beginRemoveRows({}, offset, offset + int(sessions_.size()) - 1);
    sessions_.clear();
    titleKeys_.clear();
    presentations_.clear();
    endRemoveRows();
  }
  if (hasCardRow_ && !sessions.isEmpty())
    beginInsertRows({}, offset, offset + int(sessions.size()) - 1);
  sessions_ = sessions;
  titleKeys_ = std::move(keys);
  titleKeyCounts_.clear();
  titleKeyCounts_.reserve(qsizetype(titleKeys_.size()));
  for (const QString& key : titleKeys_) ++titleKeyCounts_[key];
  duplicateKeys_.clear();
  for (auto it = titleKeyCounts_.cbegin(); it != titleKeyCounts_.cend(); ++it)
    if (it.value() > 1) duplicateKeys_.insert(it.key());
  indexRows();
  presentations_.clear();
  presentations_.resize(size_t(sessions_.size()));
  if (hasCardRow_ && !sessions.isEmpty()) endInsertRows();
  if (!hasCardRow_) endResetModel();
}

const AgentSession* SessionListModel::stagedSession(int index) const {
  if (!incoming_) return &sessions_.at(index);
  const int at = staged_[size_t(index)];
  return at >= 0 ? &sessions_.at(at) : &incoming_->at(-at - 1);
}

int SessionListModel::sessionIndex(int row) const {
  const int index = hasCardRow_ ? row - 1 : row;
  const qsizetype count = incoming_ ? qsizetype(staged_.size()) : sessions_.size();
  return index >= 0 && index < count ? index : -1;
}

int SessionListModel::rowOf(const QString& sessionID) const {
  const int index = rowByID_.value(sessionID, -1);
  return index < 0 ? -1 : index + rowOffset();
}

const AgentSession* SessionListModel::session(int row) const {
  const int index = sessionIndex(row);
  return index < 0 ? nullptr : stagedSession(index);
}

SessionRowFlags SessionListModel::rowFlags(int row) const {
  const int index = sessionIndex(row);
  if (index < 0) return {};
  const AgentSession& s = *stagedSession(index);
  SessionRowFlags flags = sessionRowFlags(s, context_, {});
  // The kept key, except for a row drawn while a new list is being applied.
  flags.isDuplicateTitle =
      !duplicateKeys_.isEmpty() &&
      duplicateKeys_.contains(incoming_ ? duplicateTitleKey(s) : titleKeys_[size_t(index)]);
  return flags;
}

const SessionRowPresentation* SessionListModel::presentation(int row) const {
  const int index = sessionIndex(row);
  if (index < 0) return nullptr;
  auto& slot = presentations_[size_t(index)];
  if (!slot)
    slot = std::make_unique<SessionRowPresentation>(
        sessionRowPresentation(*stagedSession(index), rowFlags(row), context_));
  return slot.get();
}

int SessionListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  const qsizetype count = incoming_ ? qsizetype(staged_.size()) : sessions_.size();
  return int(count) + (hasCardRow_ ? 1 : 0);
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (hasCardRow_ && index.row() == 0) return role == isCardRole ? QVariant(true) : QVariant();
  const AgentSession* s = session(index.row());
  if (!s) return {};
  switch (role) {
    case Qt::DisplayRole:
      return presentation(index.row())->title;
    case Qt::AccessibleTextRole:
      return a11y::spokenLine(shownTexts(*presentation(index.row())));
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
