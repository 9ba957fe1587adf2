/*
 * Builds the Markdown export of one session and proposes a file name for it. markdownExport writes
 * the lines in a fixed order: the metadata list, then the optional private note, referenced files
 * and file changes sections, then the summary and each loaded message, and joins them with line
 * feeds. safeMarkdownFileName turns a title into a file name. It replaces unsafe characters,
 * strips leading dots and spaces, and cuts the name to a UTF-8 byte budget at grapheme boundaries.
 * Both functions are pure: neither keeps state between calls.
 */
#include "Views/Detail/ConversationMarkdown.h"

#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "Models/CodeAgent.h"
#include "Platform/Text.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Detail/MessageFilterBarModel.h"
#include "Views/Detail/SessionFilesModel.h"

namespace tamsel::app {

namespace {

QString yesNo(bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); }

// Line breaks, path separators, wildcard and reserved characters, and any Unicode control or
// format character count as unsafe; safeMarkdownFileName turns each into "-".
bool isUnsafeInFileName(char32_t c) {
  if (platform::isLineBreak(c)) return true;
  switch (c) {
    case u'/':
    case u'\\':
    case u'?':
    case u'%':
    case u'*':
    case u'|':
    case u'"':
    case u'<':
    case u'>':
    case u':':
      return true;
    default:
      break;
  }
  // The category test catches characters the list above does not name, such as NUL (a control
  // character) or the zero width joiner (a format character).
  const auto category = QChar::category(c);
  return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Proposed names must stay valid file names: most file systems allow 255
// bytes, and the caller still appends an extension.
constexpr qsizetype maximumNameBytes = 200;

// Returns the text unchanged when its UTF-8 form fits. Otherwise it walks grapheme boundaries and
// keeps the longest prefix that fits. For example, "ééé" in precomposed form at a limit of 5 has
// prefixes of 2, 4 and 6 bytes, so it keeps "éé". When even the first grapheme is too long, the
// result is empty.
QString cutToUtf8Bytes(const QString& text, qsizetype limit) {
  if (text.toUtf8().size() <= limit) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype kept = 0;
  while (true) {
    const qsizetype next = finder.toNextBoundary();
    // The whole text is over the limit here, so the boundary at its end always fails the size test
    // and stops the loop; -1 only guards the finder.
    if (next == -1 || QStringView(text).first(next).toUtf8().size() > limit) break;
    kept = next;
  }
  return text.first(kept);
}

}  // namespace

// Metadata labels, headings and message texts are written in English. The options' language is
// used only for token texts and change kinds. Numbers in the file lists are grouped by the current
// locale.
QString markdownExport(const AgentSession& session, const ConversationMarkdownOptions& options) {
  const QLocale locale = platform::currentLocale();
  // The core's, of the whole conversation, whatever part of it is loaded.
  const QList<SessionFileReference>& references = session.mentions.files;
  QStringList lines{
      QStringLiteral("# ") + session.title,
      QString(),
      QStringLiteral("- Agent: ") + displayName(session.agent),
      QStringLiteral("- Model: ") + session.model,
      QStringLiteral("- Project: ") + session.projectPath(),
  };
  if (session.sourcePath) lines << QStringLiteral("- Source: ") + *session.sourcePath;
  lines << QStringLiteral("- Session ID: ") + session.rawID
        << QStringLiteral("- Favorite: ") + yesNo(options.isFavorite)
        << QStringLiteral("- Archived: ") + yesNo(options.isArchived)
        << QStringLiteral("- Updated: ") + iso8601Utc(session.updatedAt)
        << QStringLiteral("- Messages: ") + QString::number(session.conversationMessageCount());
  // With more messages still to load this reads, for example, "- Loaded Messages: 50 of 120";
  // otherwise it gives just the loaded count.
  QString loaded = QStringLiteral("- Loaded Messages: ") + QString::number(session.messages.size());
  if (options.canLoadMoreMessages)
    loaded += QStringLiteral(" of ") + QString::number(session.conversationMessageCount());
  lines << loaded;
  if (options.includeTokens) {
    lines << QStringLiteral("- Tokens: ") + session.tokenDisplayDescription(options.language);
    if (const auto note = session.tokenSourceNote(options.language))
      lines << QStringLiteral("- Token Note: ") + *note;
  }
  // Every file the session names; the list below holds the most named.
  if (const qint64 files = std::max<qint64>(session.mentions.fileCount, references.size());
      files > 0)
    lines << QStringLiteral("- Referenced Files: ") + groupedInteger(files, locale);
  if (!options.fileEdits.isEmpty())
    lines << QStringLiteral("- File Changes: ") + groupedInteger(options.fileEdits.size(), locale);

  // A note that is empty after trimming emits no section at all.
  const QString note = options.note.trimmed();
  if (!note.isEmpty()) lines << QString() << QStringLiteral("## Private Note") << QString() << note;

  if (!references.isEmpty()) {
    lines << QString() << QStringLiteral("## Referenced Files") << QString();
    // Each line shows the path and how many messages name it, for example "- src/main.cpp (3
    // messages)", with singular or plural chosen by the count.
    for (const SessionFileReference& reference : references)
      lines << QStringLiteral("- ") + reference.path + QStringLiteral(" (") +
                   L10n::counted(reference.messageCount,
                                 groupedInteger(reference.messageCount, locale),
                                 QStringLiteral("message"), QStringLiteral("messages"),
                                 AppLanguage::english) +
                   QStringLiteral(")");
  }
  if (!options.fileEdits.isEmpty()) {
    lines << QString() << QStringLiteral("## File Changes") << QString();
    for (const SessionFileEdit& edit : options.fileEdits)
      lines << QStringLiteral("- ") + edit.filePath + QStringLiteral(" (") +
                   L10n::text(changeKindTitle(edit.changeKind), options.language) +
                   QStringLiteral(", +") + groupedInteger(edit.addedLines, locale) +
                   QStringLiteral(" / -") + groupedInteger(edit.removedLines, locale) +
                   QStringLiteral(")");
  }

  // The Summary section is written even when the summary is empty, and the Messages heading always
  // follows it.
  lines << QString() << QStringLiteral("## Summary") << QString() << session.summary << QString()
        << QStringLiteral("## Messages");
  // Each message gets a blank line, a role heading, its UTC timestamp in italics and its shown
  // text in English.
  for (const ConversationMessage& message : session.messages) {
    lines << QString() << QStringLiteral("### ") + roleTitle(message.role) << QString()
          << QStringLiteral("_") + iso8601Utc(message.createdAt) + QStringLiteral("_") << QString()
          << shownMessageText(message, AppLanguage::english);
  }
  // Lines are joined with single line feeds, so the result has no trailing newline.
  return lines.join(u'\n');
}

// The steps are: replace unsafe characters, trim, drop leading dots and spaces, cut to
// maximumNameBytes, trim again, and fall back to a fixed name when nothing is left.
QString safeMarkdownFileName(const QString& title) {
  QString name;
  name.reserve(title.size());
  // Iterating code points keeps a surrogate pair, such as an emoji, together as one character
  // rather than two halves.
  for (const char32_t c : title.toUcs4()) {
    if (isUnsafeInFileName(c))
      name += u'-';
    else
      name += QString::fromUcs4(&c, 1);
  }
  name = name.trimmed();
  // A leading dot would hide the file on most desktops.
  qsizetype start = 0;
  while (start < name.size() && (name[start] == u'.' || name[start].isSpace())) ++start;
  name = name.sliced(start);
  // Trimming again drops a space the cut may leave at the end.
  name = cutToUtf8Bytes(name, maximumNameBytes).trimmed();
  return name.isEmpty() ? QStringLiteral("Tamsel Conversation") : name;
}

}  // namespace tamsel::app
