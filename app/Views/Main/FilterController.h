#pragma once

// The filters and marks a main window reads from the preferences: the
// sidebar's filters, the sort order, the project search (kept by the window,
// not stored), the per-session marks and notes, the ignored findings and the
// few other preferences the columns show. The decoded marks are kept here and
// decoded again only when their stored text changes, so a redraw reads them
// for free. Each value has its own signal: a filter change rebuilds the
// window's lists, a mark only redraws the rows it flips. Qt Core only.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include "Models/Filters.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

class Preferences;

class FilterController final : public QObject {
  Q_OBJECT

 public:
  explicit FilterController(Preferences& preferences, QObject* parent = nullptr);
  ~FilterController() override;

  Preferences& preferences() const { return preferences_; }

  // Typed views of the stored raw values: a stored text that names no case
  // reads as the default and is not rewritten by reading.
  AgentFilter agentFilter() const;
  void setAgentFilter(AgentFilter filter);
  SessionTimeFilter sessionTimeFilter() const;
  void setSessionTimeFilter(SessionTimeFilter filter);
  SessionSortOrder sessionSortOrder() const;
  void setSessionSortOrder(SessionSortOrder order);
  QString sessionModelFilter() const;
  void setSessionModelFilter(const QString& model);
  bool showFavoritesOnly() const;
  void setShowFavoritesOnly(bool on);
  bool showArchivedOnly() const;
  void setShowArchivedOnly(bool on);
  // The sidebar's project search: the window's own, not stored.
  const QString& projectQuery() const { return projectQuery_; }
  void setProjectQuery(const QString& query);

  bool hasActiveFilters() const;
  void clearFilters();
  // Stored filter texts that name no case are written back as their defaults.
  void normalizeStoredFilters();

  // The decoded marks, notes and ignored findings.
  const QSet<QString>& favoriteSessionIDs() const { return favorites_; }
  const QSet<QString>& pinnedSessionIDs() const { return pinned_; }
  const QSet<QString>& archivedSessionIDs() const { return archived_; }
  const QHash<QString, QString>& sessionNotes() const { return notes_; }
  const QSet<QString>& ignoredSecurityFindingIDs() const { return ignoredFindings_; }
  void togglePinned(const QString& sessionID);
  void toggleFavorite(const QString& sessionID);
  void toggleArchive(const QString& sessionID);
  void updateNote(const QString& sessionID, const QString& note);
  void ignoreSecurityFinding(const QString& findingID);

  // Other preferences the window reads.
  AppLanguage appLanguage() const;
  bool indexOnLaunch() const;
  bool showTokenStats() const;
  bool autoRefreshIndex() const;
  bool hasCompletedOnboarding() const;
  void setHasCompletedOnboarding(bool done);

 signals:
  // A filter or the sort order changed: the lists are built again.
  void filtersChanged();
  // The sidebar's project search changed: only the projects are searched
  // again.
  void projectQueryChanged();
  // The sessions whose mark flipped, or whose note changed (from any window
  // or the Session menu).
  void favoritesChanged(const QSet<QString>& sessionIDs);
  void pinnedChanged(const QSet<QString>& sessionIDs);
  void archivedChanged(const QSet<QString>& sessionIDs);
  void notesChanged(const QSet<QString>& sessionIDs);
  void ignoredFindingsChanged();
  void appLanguageChanged();
  void showTokenStatsChanged();
  void autoRefreshIndexChanged();
  void onboardingChanged();

 private:
  void preferenceChanged(const QString& key);
  bool boolPreference(QStringView key, bool defaultValue) const;
  QString stringPreference(QStringView key, const QString& defaultValue) const;

  Preferences& preferences_;
  QString projectQuery_;
  QSet<QString> favorites_;
  QSet<QString> pinned_;
  QSet<QString> archived_;
  QHash<QString, QString> notes_;
  QSet<QString> ignoredFindings_;
};

}  // namespace tamsel::app
