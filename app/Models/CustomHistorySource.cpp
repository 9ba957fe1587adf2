/*
 * Turns custom sources into JSON objects and back, and keeps the list as one compact JSON array
 * text under a single preference. fromJson rejects a bad element outright, load skips rejected
 * elements and blank paths, and save writes whatever list it is given, replacing the stored text.
 */
#include "Models/CustomHistorySource.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

bool isHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Only the canonical 8-4-4-4-12 form: QUuid alone would also accept braces.
std::optional<QUuid> parseCanonicalUuid(const QString& text) {
  if (text.size() != 36) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Positions 8, 13, 18 and 23 are the hyphens between the 8-4-4-4-12 groups; every other
    // position must be a hex digit of either case.
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? text[i] != u'-' : !isHexDigit(text[i])) return std::nullopt;
  }
  const QUuid id = QUuid::fromString(text);
  if (id.isNull() && text != u"00000000-0000-0000-0000-000000000000") return std::nullopt;
  return id;
}

}  // namespace

QJsonObject CustomHistorySource::toJson() const {
  // The id is written in upper case without braces, which parseCanonicalUuid reads back, since it
  // accepts either case.
  return QJsonObject{
      {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
      {QStringLiteral("agent"), rawValue(agent)},
      {QStringLiteral("path"), path},
  };
}

std::optional<CustomHistorySource> CustomHistorySource::fromJson(const QJsonObject& object) {
  const QJsonValue id = object.value(QStringLiteral("id"));
  const QJsonValue agent = object.value(QStringLiteral("agent"));
  const QJsonValue path = object.value(QStringLiteral("path"));
  if (!id.isString() || !agent.isString() || !path.isString()) return std::nullopt;
  const auto parsedID = parseCanonicalUuid(id.toString());
  const auto parsedAgent = fromRawValue<CodeAgent>(agent.toString());
  if (!parsedID || !parsedAgent) return std::nullopt;
  return CustomHistorySource{*parsedID, *parsedAgent, path.toString()};
}

size_t qHash(const CustomHistorySource& s, size_t seed) {
  return qHashMulti(seed, s.id, s.agent, s.path);
}

QList<CustomHistorySource> CustomHistorySourceStore::load(const Preferences& preferences) {
  const auto stored = preferences.string(PreferenceKeys::customHistorySources);
  // No stored value, or text that is not a JSON array, gives an empty list.
  if (!stored) return {};
  const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
  if (!document.isArray()) return {};
  QList<CustomHistorySource> sources;
  for (const QJsonValue& element : document.array()) {
    if (!element.isObject()) continue;
    const auto source = CustomHistorySource::fromJson(element.toObject());
    // A path counts as blank here when it is only whitespace, yet a kept path is appended
    // untrimmed.
    if (!source || source->path.trimmed().isEmpty()) continue;
    sources.append(*source);
  }
  return sources;
}

QList<CustomHistorySource> CustomHistorySourceStore::load() {
  return load(*Preferences::standard());
}

void CustomHistorySourceStore::save(const QList<CustomHistorySource>& sources,
                                    Preferences& preferences) {
  QJsonArray array;
  for (const auto& source : sources) array.append(source.toJson());
  // No blank-path check happens here, so a blank path saved now is dropped at the next load.
  preferences.setString(PreferenceKeys::customHistorySources,
                        QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

}  // namespace tamsel::app
