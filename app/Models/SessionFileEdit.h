#pragma once

// One file change that a session's messages made, as the core library
// extracts it from their diffs.

#include <QString>

#include "Models/RawValueEnum.h"

namespace tamsel::app {

enum class SessionFileChangeKind { added, modified, deleted };

template <>
struct EnumRawValues<SessionFileChangeKind> {
  static constexpr std::array<std::pair<SessionFileChangeKind, QStringView>, 3> cases{{
      {SessionFileChangeKind::added, u"added"},
      {SessionFileChangeKind::modified, u"modified"},
      {SessionFileChangeKind::deleted, u"deleted"},
  }};
};

struct SessionFileEdit {
  QString messageID;
  QString filePath;  // as written in the diff: absolute, "~/...", or project-relative
  SessionFileChangeKind changeKind = SessionFileChangeKind::modified;
  qint64 addedLines = 0;
  qint64 removedLines = 0;

  friend bool operator==(const SessionFileEdit&, const SessionFileEdit&) = default;

  // "messageID:filePath:kind:added:removed".
  QString id() const;
  // The local path of the changed file (not checked for existence); empty for
  // a blank file path.
  QString resolvedPath(const QString& projectPath) const;
};

size_t qHash(const SessionFileEdit& edit, size_t seed = 0);

}  // namespace tamsel::app
