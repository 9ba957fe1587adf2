#pragma once

// The rows of the session list as a flat model: the sessions in display
// order, optionally led by one row that holds the project memory card. What a
// row shows is a SessionRowPresentation, built the first time the row is
// drawn and kept until its row changes; the duplicate-title keys are computed
// once per change of the list, never per row. Qt Core only.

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

  // Applies a new list as keyed removals, moves and inserts, and redraws the
  // rows whose session, marks or note changed (dataChanged); anything every
  // row shows redraws them all. Only a list that mostly changed is replaced
  // whole, by a reset while there is no card row (the context's `now` alone
  // changes nothing: relative times are taken when a row is first built).
  // Returns whether it reset.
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
  void indexRows();
  bool applySessions(const QList<AgentSession>& sessions, QSet<QString>& touched, bool& reset);
  void replaceAll(const QList<AgentSession>& sessions);

  QList<AgentSession> sessions_;
  SessionRowContext context_;
  bool hasCardRow_ = false;
  QSet<QString> duplicateKeys_;
  QHash<QString, int> rowByID_;  // position in sessions_
  mutable std::vector<std::unique_ptr<SessionRowPresentation>> presentations_;
};

}  // namespace tamsel::app
