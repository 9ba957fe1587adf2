#pragma once

// Why a session matched a query, and the query-term rules behind it: terms
// explain a match, parts score messages, and a global query with field
// prefixes becomes the free text searched inside one session.

#include <QString>
#include <QStringList>
#include <QStringView>

#include "Models/SearchMatchKind.h"

namespace tamsel::app {

struct SearchMatchReason {
  SearchMatchKind kind = SearchMatchKind::message;
  QString detail;  // one line shown under the label

  friend bool operator==(const SearchMatchReason&, const SearchMatchReason&) = default;

  // The whole trimmed query, then each word of at least 2 characters, without
  // case-insensitive duplicates. Empty for a blank query.
  static QStringList searchTerms(QStringView query);
  // The parts the search inside a session looks for, as the core reads them
  // (MessageSearchQuery::parts). Empty for a blank query.
  static QStringList searchTermParts(QStringView query);
  static bool matchesAnyTerm(QStringView text, const QStringList& terms);
  // How many of the query's parts `value` or `secondaryValue` holds, as the
  // core compares words (MessageSearchQuery): the index's own rule.
  static int messageSearchScore(QStringView value, QStringView secondaryValue, QStringView query);
  // error, command or message, from keywords in the text.
  static SearchMatchKind inferredKind(QStringView text);
  // The global query as a search inside one session: its free words, as the
  // core reads them (messageSearchWords); empty for a query of filters only,
  // which then shows the conversation whole.
  static QString messageSearchQuery(QStringView query);
};

}  // namespace tamsel::app
