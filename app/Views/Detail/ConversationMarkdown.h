#pragma once

// The conversation document of one session as far as its messages are
// loaded, and the name its export files are given. Qt Core only.

#include <QList>
#include <QString>

#include "Models/AgentSession.h"
#include "Models/SessionFileEdit.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

struct ConversationMarkdownOptions {
  bool includeTokens = false;
  QString note;
  bool isFavorite = false;
  bool isArchived = false;
  QList<SessionFileEdit> fileEdits;
  bool canLoadMoreMessages = false;
  // The language of the change kinds and token texts.
  AppLanguage language = AppLanguage::english;
};

// Metadata, the private note, referenced files, file changes, the summary
// and every loaded message, lines joined by single line feeds with none at
// the end. Change kinds and token texts follow the options' language;
// everything else stays English.
QString markdownExport(const AgentSession& session, const ConversationMarkdownOptions& options);

// The title with path separators, wildcard and reserved characters, line
// breaks and control characters each turned into "-", trimmed, without
// leading dots and cut to at most 200 UTF-8 bytes at a character boundary;
// "Tamsel Conversation" when nothing is left. The caller adds the extension.
QString safeMarkdownFileName(const QString& title);

}  // namespace tamsel::app
