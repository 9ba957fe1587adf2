#pragma once

// What one row of the session list shows and offers, as values: the rules
// that pick its texts (duplicate titles, the snippet, the note, the paths),
// the presentation the row delegate draws, and the context menu with the
// actions behind it. Qt Core only.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "Models/AgentSession.h"
#include "Support/AppLanguage.h"
#include "Views/SessionList/SearchHighlight.h"

namespace tamsel::app {

namespace platform {
class Clipboard;
class Workspace;
}  // namespace platform

// What every row of one list shares: the pane's inputs that rows read.
struct SessionRowContext {
  AppLanguage appLanguage = AppLanguage::system;
  bool isSearchingGlobally = false;
  bool showsTokenStats = false;
  QHash<QString, AgentProject> projectsByID;
  QHash<QString, QString> sessionNotes;
  QString activeSearchQuery;
  QSet<QString> pinnedSessionIDs;
  QSet<QString> favoriteSessionIDs;
  QSet<QString> archivedSessionIDs;
  QDateTime now;  // relative times are computed against it when the row is built
};

struct SessionRowFlags {
  bool isPinned = false;
  bool isFavorite = false;
  bool isArchived = false;
  bool isDuplicateTitle = false;

  friend bool operator==(const SessionRowFlags&, const SessionRowFlags&) = default;
};

// Agent, "|", projectID, "|", the lower-cased display title: two sessions of
// one agent and project whose titles read alike share it.
QString duplicateTitleKey(const AgentSession& session);

// The keys held by two or more of the sessions.
QSet<QString> duplicateTitleKeys(const QList<AgentSession>& sessions);

SessionRowFlags sessionRowFlags(const AgentSession& session, const SessionRowContext& context,
                                const QSet<QString>& duplicateKeys);

// The row's snippet line: the index's snippet ("Matched: ..."), else the
// first of the note, a referenced file, the source path and the project path
// that contains the whole trimmed query, with its "Matched ..." label.
std::optional<QString> searchSnippet(const AgentSession& session, const SessionRowContext& context);

// The session's note, trimmed; none when absent or blank.
std::optional<QString> notePreview(const QString& sessionID,
                                   const QHash<QString, QString>& sessionNotes);

// The project folder to copy or open: the known project's path, else the
// session's own; trimmed; none when blank (a known project with a blank path
// gives none).
std::optional<QString> projectPath(const AgentSession& session,
                                   const QHash<QString, AgentProject>& projectsByID);

// The session's source record path, trimmed; none when absent or blank.
std::optional<QString> sourcePath(const AgentSession& session);

// The project held under the session's canonical project key, if any.
const AgentProject* knownProject(const AgentSession& session,
                                 const QHash<QString, AgentProject>& projectsByID);

// Colours of the row by meaning; the delegate picks the actual colours.
enum class RowColor { primary, secondary, tertiary, accent, yellow, orange };

struct RowLabel {
  RowLabel() = default;
  RowLabel(QString symbol, QString text, RowColor color = RowColor::secondary, QString toolTip = {})
      : symbol(std::move(symbol)),
        text(std::move(text)),
        color(color),
        toolTip(std::move(toolTip)) {}

  QString symbol;
  QString text;
  RowColor color = RowColor::secondary;
  QString toolTip;
  // What a reader hears for it, where the symbol carries its meaning (a bare
  // "4" beside a speech bubble is 4 messages); empty: the text.
  QString spoken;

  friend bool operator==(const RowLabel&, const RowLabel&) = default;
};

struct RowToggle {
  enum class Kind { pin, favorite, archive };
  Kind kind = Kind::pin;
  bool isSet = false;
  QString title;  // the accessible name
  QString symbol;
  QString toolTip;
  RowColor color = RowColor::secondary;
};

struct SessionRowPresentation {
  QString sessionID;
  QString title;  // display title, one line
  QString relativeTime;
  QList<RowToggle> toggles;  // pin, favourite, archive
  QString summary;           // secondary colour, at most 2 lines
  std::optional<RowLabel> absoluteDate;
  std::optional<RowLabel> pinnedMark;
  std::optional<RowLabel> project;
  std::optional<RowLabel> matchReason;
  std::optional<HighlightedSearchSnippet> snippet;
  std::optional<RowLabel> note;
  QList<RowLabel> metadata;  // tertiary colour
};

SessionRowPresentation sessionRowPresentation(const AgentSession& session,
                                              const SessionRowFlags& flags,
                                              const SessionRowContext& context);

// The caption lines between the summary and the snippet, in the order the
// row shows them: date, pinned mark, project, match reason.
QList<const RowLabel*> captionLinesBeforeSnippet(const SessionRowPresentation& row);

// Every text the row shows, in the order it shows them (title, time,
// summary, the caption lines, snippet, note, metadata): what assistive
// tools read for the row.
QStringList shownTexts(const SessionRowPresentation& row);

struct SessionMenuItem {
  enum class Action {
    togglePinned,
    toggleFavorite,
    toggleArchive,
    divider,
    copyTitle,
    copySessionID,
    copySourcePath,
    revealSource,
    copyProjectPath,
    openProject
  };
  Action action = Action::divider;
  QString title;
  QString symbol;
  QString value;  // the text copied, or the path revealed or opened

  friend bool operator==(const SessionMenuItem&, const SessionMenuItem&) = default;
};

QList<SessionMenuItem> sessionContextMenu(const AgentSession& session, const SessionRowFlags& flags,
                                          const SessionRowContext& context);

struct SessionRowCallbacks {
  std::function<void(const QString&)> onTogglePinned;
  std::function<void(const QString&)> onToggleFavorite;
  std::function<void(const QString&)> onToggleArchive;
};

// Runs a menu item of the session's row. A project is opened through the
// workspace rule: a folder opens, anything else is only revealed.
void performSessionMenuItem(const SessionMenuItem& item, const QString& sessionID,
                            const SessionRowCallbacks& callbacks, platform::Clipboard& clipboard,
                            platform::Workspace& workspace);

// Runs the title-line toggle of the session.
void performRowToggle(RowToggle::Kind kind, const QString& sessionID,
                      const SessionRowCallbacks& callbacks);

}  // namespace tamsel::app
