#include "Views/SessionList/SessionSummary.h"

#include <QStringList>

#include "Models/CoreSessionRules.h"
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/FileDialog.h"
#include "Stores/ContentDerivedState.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/MarkdownExport.h"
#include "Views/SessionList/SessionRow.h"

namespace tamsel::app {

namespace {

constexpr int kListedReferences = 8;

QString trimmedNote(const AgentSession& session, const QHash<QString, QString>& notes) {
  const auto it = notes.constFind(session.id);
  return it == notes.cend() ? QString() : it->trimmed();
}

}  // namespace

std::optional<QString> summaryMatchText(const AgentSession& session,
                                        const SessionSummaryInput& input, AppLanguage language) {
  if (session.searchSnippet) {
    const QString snippet = session.searchSnippet->trimmed();
    if (!snippet.isEmpty()) return shownSummaryExcerpt(snippet, session.summary, language);
  }
  const QString query = input.activeSearchQuery.trimmed();
  const QString note = trimmedNote(session, input.sessionNotes);
  if (!query.isEmpty() && ContentDerivedState::noteMatchesSearch(note, query))
    return L10n::text(QStringLiteral("Note"), language) + QStringLiteral(": ") + note;
  return std::nullopt;
}

QString tokenTotalText(const ConversationStats& stats, AppLanguage language) {
  const qint64 total = saturatingAdd(stats.inputTokens, stats.outputTokens);
  if (total < 1) return L10n::text(QStringLiteral("Unavailable"), language);
  return groupedInteger(total);
}

QString tokenTotalToolTip(const ConversationStats& stats, AppLanguage language) {
  return stats.tokenSourceNote(language).value_or(
      L10n::text(QStringLiteral("Token count"), language));
}

QList<SortMenuItem> sortMenuItems(AppLanguage language) {
  const auto item = [language](SessionSortOrder order, const char* title) {
    return SortMenuItem{order, L10n::text(QString::fromUtf8(title), language)};
  };
  return {item(SessionSortOrder::newest, "Newest"), item(SessionSortOrder::oldest, "Oldest"),
          item(SessionSortOrder::title, "Title"), item(SessionSortOrder::messageCount, "Messages"),
          item(SessionSortOrder::tokenCount, "Tokens")};
}

QString markdownSummary(const SessionSummaryInput& input, AppLanguage language) {
  QStringList lines;
  const auto field = [&lines, language](const char* label, const QString& value) {
    lines.append(QStringLiteral("- ") + L10n::text(QString::fromUtf8(label), language) +
                 QStringLiteral(": ") + value);
  };

  lines.append(QStringLiteral("# Tamsel Session Summary"));
  lines.append(QString());
  lines.append(QStringLiteral("- Sessions: ") + groupedInteger(input.stats.sessionCount));
  lines.append(QStringLiteral("- Projects: ") + groupedInteger(input.stats.projectCount));
  const QString query = input.activeSearchQuery.trimmed();
  if (!query.isEmpty()) lines.append(QStringLiteral("- Search: ") + query);
  if (input.showsTokenStats) {
    field("Tokens", tokenTotalText(input.stats, language));
    if (const auto note = input.stats.tokenSourceNote(language)) field("Token Note", *note);
  }
  lines.append(QString());

  qsizetype position = 0;
  for (const AgentSession& session : input.sessions) {
    ++position;
    const QList<SessionFileReference>& references = session.mentions.files;
    lines.append(QStringLiteral("## ") + QString::number(position) + QStringLiteral(". ") +
                 session.title);
    lines.append(QString());
    field("Agent", displayName(session.agent));
    field("Model", session.model);
    field("Updated", iso8601Utc(session.updatedAt));
    field("Messages", groupedInteger(session.conversationMessageCount()));
    if (input.showsTokenStats) {
      field("Tokens", session.tokenDisplayDescription(language));
      if (const auto note = session.tokenSourceNote(language)) field("Token Note", *note);
    }
    if (const AgentProject* project = knownProject(session, input.projectsByID)) {
      field("Project", project->name);
      field("Project Path", project->path);
    }
    if (const auto source = sourcePath(session)) field("Source", *source);
    if (const qint64 files = session.mentions.fileCount; files > 0)
      field("Referenced Files", groupedInteger(files));
    if (const auto match = summaryMatchText(session, input, language)) field("Match", *match);
    if (const QString note = trimmedNote(session, input.sessionNotes); !note.isEmpty())
      field("Note", note);
    lines.append(QString());
    lines.append(session.summary);
    if (!references.isEmpty()) {
      lines.append(QString());
      lines.append(L10n::text(QStringLiteral("Referenced files"), language) + u':');
      for (qsizetype i = 0; i < references.size() && i < kListedReferences; ++i)
        lines.append(QStringLiteral("- ") + references[i].path);
    }
    lines.append(QString());
  }
  return lines.join(u'\n');
}

QString SummaryExportStatus::text(AppLanguage language) const {
  const QString looked = L10n::text(message, language);
  return reason.isEmpty() ? looked : looked + QStringLiteral(": ") + reason;
}

SessionSummaryFeedback::SessionSummaryFeedback(std::shared_ptr<platform::Clipboard> clipboard,
                                               std::shared_ptr<platform::FileDialog> fileDialog,
                                               platform::Clock& clock, QObject* parent)
    : QObject(parent),
      clipboard_(std::move(clipboard)),
      fileDialog_(std::move(fileDialog)),
      clock_(clock) {}

SessionSummaryFeedback::~SessionSummaryFeedback() = default;

void SessionSummaryFeedback::copySummary(const QString& summary) {
  if (clipboard_) clipboard_->setText(summary);
  setDidCopySummary(true);

  // Timers that have fired are dropped here rather than inside their own
  // action, where destroying the timer would pull it out from under itself.
  std::erase_if(pendingClears_, [](const PendingClear& pending) { return *pending.fired; });
  auto fired = std::make_shared<bool>(false);
  auto handle = clock_.schedule(std::chrono::seconds(1), [this, fired] {
    *fired = true;
    setDidCopySummary(false);
  });
  pendingClears_.push_back({std::move(fired), std::move(handle)});
}

void SessionSummaryFeedback::exportSummary(const std::function<QString()>& summary,
                                           AppLanguage language) {
  setExportStatus(std::nullopt);
  if (!fileDialog_) return;
  const MarkdownExportResult result =
      exportMarkdown(*fileDialog_, L10n::text(QStringLiteral("Export Session Summary"), language),
                     QStringLiteral("Tamsel Session Summary.md"), summary, language);
  switch (result.outcome) {
    case MarkdownExportResult::Outcome::cancelled:
      break;
    case MarkdownExportResult::Outcome::exported:
      setExportStatus(SummaryExportStatus{QStringLiteral("Summary exported"), QString(),
                                          QStringLiteral("checkmark.circle"), false});
      break;
    case MarkdownExportResult::Outcome::failed:
      setExportStatus(SummaryExportStatus{QStringLiteral("Export failed"), result.failureReason,
                                          QStringLiteral("exclamationmark.triangle"), true});
      break;
  }
}

void SessionSummaryFeedback::setDidCopySummary(bool value) {
  if (didCopySummary_ == value) return;
  didCopySummary_ = value;
  emit didCopySummaryChanged();
}

void SessionSummaryFeedback::setExportStatus(std::optional<SummaryExportStatus> status) {
  const bool changed = exportStatus_.has_value() || status.has_value();
  exportStatus_ = std::move(status);
  if (changed) emit exportStatusChanged();
}

}  // namespace tamsel::app
