#pragma once

// One history source as the settings list it: where it is, whether it exists,
// and whether it changed since it was last indexed.

#include <QDateTime>
#include <QString>
#include <optional>

#include "Models/CodeAgent.h"

namespace tamsel::app {

struct SourceStatus {
  CodeAgent agent = CodeAgent::codex;
  QString name;  // as the core or the service gives it
  QString path;
  bool exists = false;
  std::optional<QString> fingerprint;
  std::optional<QString> indexedFingerprint;
  std::optional<bool> isStale;
  std::optional<QDateTime> lastModifiedAt;
  // As the core tells it: indexed, and some location of it out of reach now
  // (a disk away, a link leading nowhere); the index keeps its sessions as
  // last read. Up to date or not is isStale's, after one refresh it is.
  bool away = false;

  // Equality is over every field, not over the identity.
  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;

  // The agent's raw value, ":" and the path: one agent's source at one path
  // is one item, whatever else differs.
  QString id() const;

  bool isAway() const { return away; }

  // "Profile" for a source inside an agent profile folder (whatever the
  // case), else "Custom" when the name says so, else "Default".
  QString sourceKindDescription() const;
};

size_t qHash(const SourceStatus& status, size_t seed = 0);

}  // namespace tamsel::app
