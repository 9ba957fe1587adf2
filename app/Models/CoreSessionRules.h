#pragma once

// The core's answers to the questions about a session's words that the app
// shows: its task line, and whether (and where) a message holds a query's
// words. The core decides each by one rule, the one its index is derived and
// searched by; the app asks and never decides again. What a session names
// (its files, commands and errors) the core works out when it reads the
// session (SessionFigures.h, AgentSession::mentions).

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>

#include "Models/ConversationMessage.h"

namespace tamsel::app {

// Whether an output was cut from a message's text as the index keeps it:
// the message offers its outputs whole, read again from its file.
bool outputWasCut(QStringView text);

// The task line of the user's first request (the core's rule: a message
// wholly the context an agent put in the user's turn is none); none when
// there is no request or its line is empty.
std::optional<QString> sessionTaskLine(const QList<ConversationMessage>& messages);

// Whether `text` holds `words` as the index's search compares words (case
// folded in every script, diacritics dropped, punctuation a word break), the
// words kept together as typed. Words without a letter, digit or other word
// character are found nowhere.
bool containsWords(QStringView text, QStringView words);

// What a global query asks of one session's messages: its free words as the
// core's query parser reads them; empty for a query made only of filters,
// which asks nothing of the messages.
QString messageSearchWords(QStringView query);

// The words a global query looks for, filter values that are words too, as
// the core's parser reads them: what a result's snippet is marked by.
QString searchWords(QStringView query);

// A query of the search inside one session, read once and asked of many
// messages.
class MessageSearchQuery {
 public:
  explicit MessageSearchQuery(QStringView query);
  ~MessageSearchQuery();
  MessageSearchQuery(MessageSearchQuery&&) noexcept;
  MessageSearchQuery& operator=(MessageSearchQuery&&) noexcept;

  // Whether the query has no part to look for.
  bool isEmpty() const;
  // The words looked for: those of at least two characters, or the trimmed
  // query when it has none; repeats (as the core folds words) dropped.
  QStringList parts() const;
  // How many of the query's parts the text or its secondary text holds.
  int score(QStringView text, QStringView secondary = {}) const;

  struct Range {
    qsizetype start = 0;  // UTF-16 offsets
    qsizetype length = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // Where in `text` the query's words stand, in order, merged.
  QList<Range> ranges(QStringView text) const;

 private:
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace tamsel::app
