#pragma once

// The rows of the session list as a flat model: the sessions in display
// order, optionally led by one row that holds the project memory card. What a
// row shows is a SessionRowPresentation, built the first time the row is
// drawn and kept until its row changes. Each row's duplicate-title key is kept
// with it and computed again only for a new or retitled session, so a change
// of the list costs the rows it touches plus one pass of look-ups. Qt Core only.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <memory>
#include <vector>

#include "Views/SessionList/SessionRow.h"

namespace tamsel::app {

class SessionListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int sessionIDRole = Qt::UserRole + 1;
  static constexpr int isCardRole = Qt::UserRole + 2;

  using QAbstractListModel::QAbstractListModel;
  ~SessionListModel() override;

  // Applies a new list as keyed removals, moves and inserts (contiguous runs
  // as one step each), and redraws the rows whose session, marks, note or
  // duplicate-title flag changed (dataChanged, one per run of rows); anything
  // every row shows redraws them all. A list that mostly changed, or would
  // take too many steps, is replaced whole, by a reset while there is no card
  // row (the context's `now` alone changes nothing: relative times are taken
  // when a row is first built). Returns whether it reset.
  bool setContent(const QList<AgentSession>& sessions, const SessionRowContext& context,
                  bool hasCardRow);

  const QList<AgentSession>& sessions() const { return sessions_; }
  const SessionRowContext& context() const { return context_; }
  const QSet<QString>& duplicateKeys() const { return duplicateKeys_; }
  bool hasCardRow() const { return hasCardRow_; }

  // The model row of a session, or -1.
  int rowOf(const QString& sessionID) const;
  // The session of a model row; null for the card row or a row out of range.
  const AgentSession* session(int row) const;
  SessionRowFlags rowFlags(int row) const;
  // Built on first use; null for the card row or a row out of range.
  const SessionRowPresentation* presentation(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  int sessionIndex(int row) const;
  int rowOffset() const { return hasCardRow_ ? 1 : 0; }
  void setCardRow(bool hasCardRow);
  const AgentSession* stagedSession(int index) const;
  void indexRows();
  void applySessions(const QList<AgentSession>& sessions, QSet<QString>& touched, bool& reset);
  void replaceAll(const QList<AgentSession>& sessions);
  std::vector<QString> titleKeysFor(const QList<AgentSession>& sessions,
                                    const std::vector<int>& previousPositions,
                                    std::vector<char>* changed) const;
  QSet<QString> countTitleKeys(const std::vector<QString>& removed,
                               const std::vector<QString>& added);

  QList<AgentSession> sessions_;
  // While a new list is applied step by step, each row's session: >= 0 a
  // position in sessions_ (the old list), < 0 position -(p + 1) in incoming_.
  std::vector<int> staged_;
  const QList<AgentSession>* incoming_ = nullptr;
  std::vector<QString> titleKeys_;      // duplicateTitleKey of each session in sessions_
  QHash<QString, int> titleKeyCounts_;  // sessions per key
  SessionRowContext context_;
  bool hasCardRow_ = false;
  QSet<QString> duplicateKeys_;
  QHash<QString, int> rowByID_;  // position in sessions_
  mutable std::vector<std::unique_ptr<SessionRowPresentation>> presentations_;
};

}  // namespace tamsel::app
