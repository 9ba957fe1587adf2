#pragma once

// The statistics bar's texts and its two actions on the visible sessions: a
// Markdown summary copied to the clipboard or saved to a file, with the
// copied mark and the export status line they leave behind. Qt Core only.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/Filters.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

namespace platform {
class Clipboard;
class Clock;
class FileDialog;
class ScheduledAction;
}  // namespace platform

// The export's outcome as its English key, looked up when shown so it
// follows a change of language; a failure adds the system's own words.
struct SummaryExportStatus {
  QString message;
  QString reason;
  QString systemImage;
  bool isError = false;

  QString text(AppLanguage language) const;
};

// The bar's fields that the summary reads.
struct SessionSummaryInput {
  QList<AgentSession> sessions;
  ConversationStats stats;
  bool showsTokenStats = false;
  QHash<QString, AgentProject> projectsByID;
  QHash<QString, QString> sessionNotes;
  QString activeSearchQuery;
};

// The summary of the visible sessions: a header with the totals, then one
// block per session with its fields, summary and most-mentioned files. Lines
// joined by "\n"; the text ends with a line feed.
QString markdownSummary(const SessionSummaryInput& input, AppLanguage language);

// The "Match" field of a session: the index's snippet as it stands (trimmed),
// else "Note: " and the note when it contains the whole trimmed query.
std::optional<QString> summaryMatchText(const AgentSession& session,
                                        const SessionSummaryInput& input, AppLanguage language);

// Input plus output tokens, grouped for the locale; "Unavailable" (in the
// stored language) below 1.
QString tokenTotalText(const ConversationStats& stats, AppLanguage language);

// The token label's tooltip: the Cursor note when there is one.
QString tokenTotalToolTip(const ConversationStats& stats, AppLanguage language);

struct SortMenuItem {
  SessionSortOrder order;
  QString title;
};

// Every order, in declaration order.
QList<SortMenuItem> sortMenuItems(AppLanguage language);

// The pane's copied mark and export status, and the two actions that set
// them. Each copy clears the mark one second later by its own timer; timers
// are never cancelled, so a later copy's mark can vanish early.
class SessionSummaryFeedback final : public QObject {
  Q_OBJECT

 public:
  SessionSummaryFeedback(std::shared_ptr<platform::Clipboard> clipboard,
                         std::shared_ptr<platform::FileDialog> fileDialog, platform::Clock& clock,
                         QObject* parent = nullptr);
  ~SessionSummaryFeedback() override;

  bool didCopySummary() const { return didCopySummary_; }
  const std::optional<SummaryExportStatus>& exportStatus() const { return exportStatus_; }

  // Puts the summary on the clipboard and shows the copied mark.
  void copySummary(const QString& summary);
  // Clears the status, asks for a file, builds the summary once the dialog has
  // closed and writes it; a cancelled dialog leaves no status.
  void exportSummary(const std::function<QString()>& summary, AppLanguage language);

 signals:
  void didCopySummaryChanged();
  void exportStatusChanged();

 private:
  void setDidCopySummary(bool value);
  void setExportStatus(std::optional<SummaryExportStatus> status);

  struct PendingClear {
    std::shared_ptr<bool> fired;
    std::unique_ptr<platform::ScheduledAction> handle;
  };

  std::shared_ptr<platform::Clipboard> clipboard_;
  std::shared_ptr<platform::FileDialog> fileDialog_;
  platform::Clock& clock_;
  bool didCopySummary_ = false;
  std::optional<SummaryExportStatus> exportStatus_;
  std::vector<PendingClear> pendingClears_;
};

}  // namespace tamsel::app
