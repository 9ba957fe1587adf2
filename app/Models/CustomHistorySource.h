#pragma once

// History locations the user adds by hand, stored as a JSON array text in the
// "customHistorySources" preference.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

#include "Models/CodeAgent.h"

namespace tamsel::app {

class Preferences;

struct CustomHistorySource {
  QUuid id;
  CodeAgent agent = CodeAgent::codex;
  QString path;  // exactly as chosen: neither trimmed nor tilde-expanded

  friend bool operator==(const CustomHistorySource&, const CustomHistorySource&) = default;

  // {"id": canonical 36-character text, "agent": raw value, "path": text}
  QJsonObject toJson() const;
  // Absent when a key is missing or not a text, "id" is no canonical
  // identifier or "agent" names no agent; other keys are ignored.
  static std::optional<CustomHistorySource> fromJson(const QJsonObject& object);
};

size_t qHash(const CustomHistorySource& source, size_t seed = 0);

class CustomHistorySourceStore {
 public:
  CustomHistorySourceStore() = delete;

  // The stored locations in stored order, without blank paths; read afresh
  // each call. An element that does not decode is skipped and the others are
  // kept, so one damaged entry cannot wipe the user's list at the next save.
  static QList<CustomHistorySource> load(const Preferences& preferences);
  static QList<CustomHistorySource> load();  // from Preferences::standard()

  // Writes the list as compact JSON, in list order.
  static void save(const QList<CustomHistorySource>& sources, Preferences& preferences);
};

}  // namespace tamsel::app
