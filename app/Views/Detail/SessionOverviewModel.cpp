/*
 * Implements the Overview tab's logic without widgets: header pills, paths and toggle titles, the
 * header actions, and the summary card's lines. SessionHeaderActions keeps three marks: an open
 * failure, an export status, and a CopyFeedback for what was copied. Every change to them ends in
 * changed(), which calls onChange. showSession ties the marks to the session shown. Markdown for
 * copy and export is built at once, or on an executor through LatestResult after buildOn.
 */
#include "Views/Detail/SessionOverviewModel.h"

#include <QStringList>

#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/MarkdownExport.h"
#include "Views/Detail/MessageFilterBarModel.h"

namespace tamsel::app {

QList<MetricPill> metricPills(const AgentSession& session, bool showsTokenStats,
                              AppLanguage language) {
  // The pills always start with Messages and Model; only the Tokens pill carries a caption, the
  // session's token source note.
  QList<MetricPill> pills{
      {QStringLiteral("Messages"), groupedInteger(session.conversationMessageCount()), {}},
      {QStringLiteral("Model"), session.model, {}}};
  if (showsTokenStats)
    pills.append({QStringLiteral("Tokens"), session.tokenDisplayDescription(language),
                  session.tokenSourceNote(language)});
  return pills;
}

// Returns nullopt for a missing or whitespace-only source path. Otherwise it returns the path
// without surrounding white space, so " /a/b " gives "/a/b".
std::optional<QString> headerSourcePath(const AgentSession& session) {
  if (!session.sourcePath) return std::nullopt;
  const QString trimmed = session.sourcePath->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

bool canUseProjectPath(const AgentSession& session) {
  return !session.projectPath().trimmed().isEmpty();
}

QString loadAllWarning(const AgentSession& session, const QLocale& locale, AppLanguage language) {
  // With 80 of 1234 messages loaded and an English locale, this gives "80 of 1,234 messages
  // loaded".
  return L10n::text(QStringLiteral("%1 of %2 messages loaded"), language)
      .arg(groupedInteger(session.loadedConversationCount(), locale),
           groupedInteger(session.conversationMessageCount(), locale));
}

QString pinTitle(bool isPinned, AppLanguage language) {
  return L10n::text(isPinned ? QStringLiteral("Pinned") : QStringLiteral("Pin"), language);
}

QString favoriteTitle(bool isFavorite, AppLanguage language) {
  return L10n::text(isFavorite ? QStringLiteral("Favorited") : QStringLiteral("Favorite"),
                    language);
}

QString archiveTitle(bool isArchived, AppLanguage language) {
  return L10n::text(isArchived ? QStringLiteral("Restore") : QStringLiteral("Archive"), language);
}

SessionHeaderActions::SessionHeaderActions(platform::Clipboard& clipboard,
                                           platform::FileDialog& fileDialog,
                                           platform::Workspace& workspace, platform::Clock& clock)
    : clipboard_(clipboard),
      fileDialog_(fileDialog),
      workspace_(workspace),
      copied_(clock, CopyFeedback::Clearing::whileLabelUnchanged) {
  // Forwards the feedback's own changes, such as its timed clearing, so listeners see the copied
  // mark disappear too.
  copied_.onChange = [this] { changed(); };
}

void SessionHeaderActions::changed() {
  if (onChange) onChange();
}

void SessionHeaderActions::showSession(const QString& sessionID) {
  // A new ID is always recorded. onChange fires only when there was a failure or status to clear.
  if (sessionID == sessionID_) return;
  sessionID_ = sessionID;
  if (!openError_ && !exportStatus_) return;
  openError_.reset();
  exportStatus_.reset();
  changed();
}

void SessionHeaderActions::openProject(const AgentSession& session) {
  // The old failure is dropped before trying, so a successful open also clears it. changed() runs
  // in both outcomes.
  openError_.reset();
  const QString path = session.projectPath();
  if (platform::openAction(path) == platform::WorkspaceAction::none)
    openError_ = QStringLiteral("Project folder is not available locally.");
  else
    workspace_.open(path);
  changed();
}

void SessionHeaderActions::revealSource(const AgentSession& session) {
  openError_.reset();
  // A missing or blank source path does nothing but clear the old failure and notify.
  if (const auto path = headerSourcePath(session)) {
    if (platform::revealAction(*path) == platform::WorkspaceAction::none)
      openError_ = QStringLiteral("Source record is not available locally.");
    else
      workspace_.reveal(*path);
  }
  changed();
}

void SessionHeaderActions::copy(const QString& value, const QString& label) {
  clipboard_.setText(value);
  // The copied mark is updated through the feedback, whose onChange reaches changed().
  copied_.show(label);
}

// Copies and exports get separate LatestResult instances, so a copy request and an export request
// are tracked apart. Calling this again replaces both.
void SessionHeaderActions::buildOn(platform::Executor& executor, qsizetype offThreadFrom) {
  offThreadFrom_ = offThreadFrom;
  copies_ = std::make_unique<platform::LatestResult<QString>>(executor);
  exports_ = std::make_unique<platform::LatestResult<QString>>(executor);
}

void SessionHeaderActions::withMarkdown(platform::LatestResult<QString>* builds,
                                        const AgentSession& session,
                                        const ConversationMarkdownOptions& options,
                                        std::function<void(QString)> done) {
  // Without buildOn both pointers are null, and the document is built synchronously, as it also is
  // for a session small enough per smallEnoughAtOnce.
  if (!builds || smallEnoughAtOnce(session.messages, offThreadFrom_))
    return done(markdownExport(session, options));
  // The session as it is at the click: a later session shown does not
  // change what was asked for.
  builds->request([session, options] { return markdownExport(session, options); }, std::move(done));
}

void SessionHeaderActions::copyMarkdown(const AgentSession& session,
                                        const ConversationMarkdownOptions& options) {
  withMarkdown(copies_.get(), session, options,
               [this](QString markdown) { copy(markdown, QStringLiteral("Markdown")); });
}

void SessionHeaderActions::exportMarkdown(const AgentSession& session,
                                          const ConversationMarkdownOptions& options) {
  // The old status is cleared and announced before the modal dialog opens, so it is not shown
  // while a new export is chosen.
  exportStatus_.reset();
  changed();
  const std::optional<QString> chosen =
      fileDialog_.saveMarkdownFile(L10n::text(QStringLiteral("Export Conversation"), language_),
                                   safeMarkdownFileName(session.title) + QStringLiteral(".md"));
  // A cancelled dialog leaves an earlier export still building to its file.
  if (!chosen || chosen->isEmpty()) return;
  withMarkdown(
      exports_.get(), session, options, [this, path = *chosen, shown = sessionID_](QString text) {
        // Failure text is produced in English and translated when the status is shown.
        const MarkdownExportResult result = writeMarkdownExport(path, text, AppLanguage::english);
        // The status belongs to the session shown at the click.
        if (shown == sessionID_) exported(result);
      });
}

void SessionHeaderActions::exported(const MarkdownExportResult& result) {
  // A cancelled result sets no status; the status was already cleared when the export began, and
  // listeners are still notified.
  switch (result.outcome) {
    case MarkdownExportResult::Outcome::cancelled:
      break;
    case MarkdownExportResult::Outcome::exported:
      exportStatus_ = ExportStatus::exported(QStringLiteral("Markdown exported"));
      break;
    case MarkdownExportResult::Outcome::failed:
      exportStatus_ = ExportStatus::failed(result.failureReason);
      break;
  }
  changed();
}

QList<SummaryLine> summaryLines(const LocalSessionSummary& s, const QLocale& locale,
                                AppLanguage language) {
  const auto text = [language](const QString& english) { return L10n::text(english, language); };
  // The Status line alone is not content: a summary with only a status yields no lines, so there
  // is no card.
  const bool hasContent = s.task || s.conclusion || !s.files.isEmpty() || !s.commands.isEmpty() ||
                          !s.errors.isEmpty() || !s.keyConclusions.isEmpty() ||
                          !s.openItems.isEmpty() || !s.reusableNotes.isEmpty() ||
                          s.toolCallCount >= 1;
  if (!hasContent) return {};
  const QString lf = QStringLiteral("\n");
  // The lines follow a fixed order: Status, Task, Latest Conclusion, Key Conclusions, Files,
  // Commands, Errors, Open Items, Reusable Notes, Tool Calls. The last field is each line's line
  // limit.
  QList<SummaryLine> lines{
      {text(QStringLiteral("Status")), text(displayName(s.status)), systemImage(s.status), 1}};
  if (s.task) lines.append({text(QStringLiteral("Task")), *s.task, QStringLiteral("target"), 2});
  if (s.conclusion)
    lines.append({text(QStringLiteral("Latest Conclusion")), *s.conclusion,
                  QStringLiteral("checkmark.seal"), 2});
  if (!s.keyConclusions.isEmpty())
    lines.append({text(QStringLiteral("Key Conclusions")), s.keyConclusions.join(lf),
                  QStringLiteral("lightbulb"), 5});
  if (!s.files.isEmpty()) {
    QStringList paths;
    // Only the reference paths are listed, one per line; message counts are left out.
    for (const SessionFileReference& file : s.files) paths.append(file.path);
    lines.append({text(QStringLiteral("Files")), paths.join(lf),
                  QStringLiteral("doc.text.magnifyingglass"), 4});
  }
  if (!s.commands.isEmpty())
    lines.append(
        {text(QStringLiteral("Commands")), s.commands.join(lf), QStringLiteral("terminal"), 4});
  if (!s.errors.isEmpty())
    lines.append({text(QStringLiteral("Errors")), s.errors.join(lf),
                  QStringLiteral("exclamationmark.triangle"), 4});
  if (!s.openItems.isEmpty())
    lines.append(
        {text(QStringLiteral("Open Items")), s.openItems.join(lf), QStringLiteral("checklist"), 5});
  if (!s.reusableNotes.isEmpty())
    lines.append({text(QStringLiteral("Reusable Notes")), s.reusableNotes.join(lf),
                  QStringLiteral("sparkles.rectangle.stack"), 5});
  // Tool calls count only from one upward. 1234 calls with an English locale show as "1,234".
  if (s.toolCallCount >= 1)
    lines.append({text(QStringLiteral("Tool Calls")), groupedInteger(s.toolCallCount, locale),
                  QStringLiteral("wrench.and.screwdriver"), 2});
  return lines;
}

}  // namespace tamsel::app
