#pragma once

// One line of the store's activity log. Entries live only in memory.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include "Models/RawValueEnum.h"

namespace tamsel::app {

struct ActivityLogEntry {
  enum class Kind { success, warning, failure };

  QUuid id;  // fresh for each entry
  Kind kind = Kind::success;
  QString title;
  QString message;
  QDateTime createdAt;

  friend bool operator==(const ActivityLogEntry&, const ActivityLogEntry&) = default;
};

template <>
struct EnumRawValues<ActivityLogEntry::Kind> {
  static constexpr std::array<std::pair<ActivityLogEntry::Kind, QStringView>, 3> cases{{
      {ActivityLogEntry::Kind::success, u"success"},
      {ActivityLogEntry::Kind::warning, u"warning"},
      {ActivityLogEntry::Kind::failure, u"failure"},
  }};
};

inline size_t qHash(const ActivityLogEntry& e, size_t seed = 0) {
  return qHashMulti(seed, e.id, e.kind, e.title, e.message, e.createdAt);
}

}  // namespace tamsel::app
