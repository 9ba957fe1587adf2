#pragma once

// What the Overview tab shows and does, without a window: the header's
// paths, pills and load-all warning; its open, reveal, copy and export
// actions over the platform interfaces; the local summary card's lines; and
// the private note's placeholder and clear rules. Qt Core only.

#include <QList>
#include <QLocale>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/LocalSessionSummary.h"
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/FileDialog.h"
#include "Platform/Workspace.h"
#include "Support/AppLanguage.h"
#include "Support/MarkdownExport.h"
#include "Views/Detail/ConversationMarkdown.h"
#include "Views/Detail/CopyFeedback.h"
#include "Views/Detail/MessageFilterBarModel.h"

namespace tamsel::app {

struct MetricPill {
  QString title;
  QString value;
  std::optional<QString> caption;
  friend bool operator==(const MetricPill&, const MetricPill&) = default;
};

// Messages (plain digits), Model and, with token figures shown, Tokens with
// the Cursor note as its caption.
QList<MetricPill> metricPills(const AgentSession& session, bool showsTokenStats,
                              AppLanguage language);

// The session's source path trimmed; absent when missing or blank.
std::optional<QString> headerSourcePath(const AgentSession& session);

// Open and Copy of the project row work only for a non-blank project path.
bool canUseProjectPath(const AgentSession& session);

// "80 of 1,234 messages loaded".
QString loadAllWarning(const AgentSession& session, const QLocale& locale, AppLanguage language);

// The toggles' titles: "Pinned"/"Pin", "Favorited"/"Favorite", "Restore"/"Archive".
QString pinTitle(bool isPinned, AppLanguage language);
QString favoriteTitle(bool isFavorite, AppLanguage language);
QString archiveTitle(bool isArchived, AppLanguage language);

// The header's actions and the three marks they leave: what was copied
// (cleared a second later if still the same label), the last export's status
// and the last open or reveal failure.
class SessionHeaderActions {
 public:
  SessionHeaderActions(platform::Clipboard& clipboard, platform::FileDialog& fileDialog,
                       platform::Workspace& workspace, platform::Clock& clock);

  // The marks belong to the session they answer: another session shown
  // clears the open failure and the export status.
  void showSession(const QString& sessionID);
  // The language of the export dialog's title.
  void setLanguage(AppLanguage language) { language_ = language; }

  // A folder opens; another existing item is revealed, never launched; a
  // missing path leaves "Project folder is not available locally.".
  void openProject(const AgentSession& session);
  void revealSource(const AgentSession& session);
  void copy(const QString& value, const QString& label);
  // Saves the conversation document under the safe file name.
  void exportMarkdown(const AgentSession& session, const ConversationMarkdownOptions& options);
  void copyMarkdown(const AgentSession& session, const ConversationMarkdownOptions& options);
  // The document is built on `executor` once the session's loaded messages
  // reach `offThreadFrom` messages or a thousand times as many characters,
  // the newest click of each winning; the clipboard or the file is written
  // when it lands. Without this call it is built at once.
  void buildOn(platform::Executor& executor, qsizetype offThreadFrom);

  // The failure and the status messages in English, looked up when shown so
  // a language switch reaches a mark already showing.
  const std::optional<QString>& openError() const { return openError_; }
  const std::optional<QString>& copiedLabel() const { return copied_.label(); }
  const std::optional<ExportStatus>& exportStatus() const { return exportStatus_; }

  std::function<void()> onChange;

 private:
  void changed();
  // Runs `done` with the session's document: at once, or when built on the
  // executor by `builds`.
  void withMarkdown(platform::LatestResult<QString>* builds, const AgentSession& session,
                    const ConversationMarkdownOptions& options, std::function<void(QString)> done);
  void exported(const MarkdownExportResult& result);

  std::unique_ptr<platform::LatestResult<QString>> copies_;
  std::unique_ptr<platform::LatestResult<QString>> exports_;
  qsizetype offThreadFrom_ = 0;
  platform::Clipboard& clipboard_;
  platform::FileDialog& fileDialog_;
  platform::Workspace& workspace_;
  CopyFeedback copied_;
  std::optional<QString> openError_;
  std::optional<ExportStatus> exportStatus_;
  QString sessionID_;
  AppLanguage language_ = AppLanguage::english;
};

struct SummaryLine {
  QString title;
  QString value;
  QString systemImage;
  int lineLimit = 1;
  friend bool operator==(const SummaryLine&, const SummaryLine&) = default;
};

// The card's lines after its "Local Summary" header, status first; empty
// when the summary has nothing to show, and then there is no card at all.
QList<SummaryLine> summaryLines(const LocalSessionSummary& summary, const QLocale& locale,
                                AppLanguage language);

// The placeholder shows only for an empty note; Clear only for a note with
// more than white space.
inline bool noteShowsPlaceholder(const QString& note) { return note.isEmpty(); }
inline bool noteShowsClearButton(const QString& note) { return !note.trimmed().isEmpty(); }

}  // namespace tamsel::app
