/*
 * Every question is answered by the core's persistent_index rules, which work on UTF-8
 * std::string. Each function therefore encodes its Qt text to UTF-8, asks the rule and decodes
 * what comes back. MessageSearchQuery parses its query once into the core's MessageQuery, held
 * behind a private pointer. Its ranges turn the core's byte offsets back into the UTF-16 offsets
 * that QString positions use.
 */
#include "Models/CoreSessionRules.h"

#include <string>
#include <vector>

#include "detail/whole_output.h"
#include "persistent_index/message_match.h"
#include "persistent_index/rows.h"
#include "persistent_index/search_query.h"

namespace tamsel::app {

namespace {

namespace rules = ::tamsel::persistent_index;

std::string utf8(QStringView text) { return text.toUtf8().toStdString(); }

::tamsel::models::MessageRole coreRole(MessageRole role) {
  switch (role) {
    case MessageRole::user:
      return ::tamsel::models::MessageRole::User;
    case MessageRole::assistant:
      return ::tamsel::models::MessageRole::Assistant;
    case MessageRole::tool:
      return ::tamsel::models::MessageRole::Tool;
    case MessageRole::system:
      return ::tamsel::models::MessageRole::System;
  }
  // Reached only for a value outside the four named roles; such a message is read as the user's.
  return ::tamsel::models::MessageRole::User;
}

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The messages as the core's rules read them: each one's role and UTF-8 text.
struct CoreMessages {
  explicit CoreMessages(const QList<ConversationMessage>& messages) {
    texts.reserve(std::size_t(messages.size()));
    tools.reserve(std::size_t(messages.size()));
    for (const auto& message : messages) {
      texts.push_back(utf8(message.text));
      tools.push_back(message.toolName ? utf8(*message.toolName) : std::string());
    }
    // Views are taken only after both string vectors are complete. A push_back that reallocates
    // moves the strings, and a short string's characters move with it, which would leave earlier
    // views dangling.
    words.reserve(texts.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
      words.push_back({coreRole(messages[i].role), texts[std::size_t(i)], tools[std::size_t(i)]});
  }
  // Copying would leave the copy's words viewing the original's strings, so copies are forbidden.
  CoreMessages(const CoreMessages&) = delete;
  CoreMessages& operator=(const CoreMessages&) = delete;

  std::vector<std::string> texts, tools;
  std::vector<rules::MessageWords> words;  // views into texts and tools
};

}  // namespace

bool outputWasCut(QStringView text) {
  // The cut's line holds a character of three bytes; nothing shorter holds one.
  if (text.size() < 5) return false;
  return detail::output_was_cut(utf8(text));
}

std::optional<QString> sessionTaskLine(const QList<ConversationMessage>& messages) {
  // The temporary CoreMessages lives until the end of this statement, long enough for the rule to
  // read its views; the result is held in a string of its own.
  const std::string line = rules::session_task_line(CoreMessages(messages).words);
  if (line.empty()) return std::nullopt;
  return fromUtf8(line);
}

bool containsWords(QStringView text, QStringView words) {
  return rules::holds_words(utf8(text), utf8(words));
}

QString messageSearchWords(QStringView query) {
  return fromUtf8(rules::message_search_words(utf8(query)));
}

QString searchWords(QStringView query) {
  return fromUtf8(rules::search_words(utf8(query)));
}

struct MessageSearchQuery::Core {
  rules::MessageQuery query;
};

MessageSearchQuery::MessageSearchQuery(QStringView query)
    : core_(std::make_unique<Core>(Core{rules::MessageQuery(utf8(query))})) {}
MessageSearchQuery::~MessageSearchQuery() = default;
MessageSearchQuery::MessageSearchQuery(MessageSearchQuery&&) noexcept = default;
MessageSearchQuery& MessageSearchQuery::operator=(MessageSearchQuery&&) noexcept = default;

bool MessageSearchQuery::isEmpty() const { return core_->query.empty(); }

QStringList MessageSearchQuery::parts() const {
  QStringList out;
  for (const auto& part : core_->query.parts()) out.append(fromUtf8(part));
  return out;
}

int MessageSearchQuery::score(QStringView text, QStringView secondary) const {
  // An empty query scores 0 without encoding the text.
  if (isEmpty()) return 0;
  return int(core_->query.score(utf8(text), utf8(secondary)));
}

QList<MessageSearchQuery::Range> MessageSearchQuery::ranges(QStringView text) const {
  QList<Range> out;
  if (isEmpty() || text.isEmpty()) return out;
  const std::string bytes = utf8(text);
  const auto found = core_->query.ranges(bytes);
  if (found.empty()) return out;
  // UTF-8 byte offsets back to UTF-16 ones, in one walk: ranges are ordered.
  qsizetype unit = 0;
  std::size_t byte = 0;
  // The byte and unit counters persist across calls, so each call resumes where the last one
  // stopped; this needs offsets in ascending order. Example: for "éa", the range [2,3) of "a"
  // gives start 1, since é is one unit but two bytes, and it gives length 1.
  const auto unitAt = [&](std::size_t target) {
    while (byte < target && unit < text.size()) {
      const char16_t c = text[unit].unicode();
      // A valid surrogate pair is one code point of four UTF-8 bytes; a lone surrogate is counted
      // as three.
      if (QChar::isHighSurrogate(c) && unit + 1 < text.size() && text[unit + 1].isLowSurrogate()) {
        byte += 4;
        unit += 2;
      } else {
        byte += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        ++unit;
      }
    }
    return unit;
  };
  for (const auto& [first, second] : found) {
    const qsizetype start = unitAt(first);
    out.append({start, unitAt(second) - start});
  }
  return out;
}

}  // namespace tamsel::app
