#pragma once

// A file path mentioned in a session's messages.

#include <QString>

namespace tamsel::app {

struct SessionFileReference {
  // As written in the messages: possibly relative, possibly followed by
  // ":line" or ":line:column".
  QString path;
  qint64 messageCount = 0;  // messages that mention it

  friend bool operator==(const SessionFileReference&, const SessionFileReference&) = default;

  // The local path: the line suffix removed, "~" expanded, a relative path
  // resolved against the project folder; empty for a blank path.
  QString resolvedPath(const QString& projectPath) const;
};

size_t qHash(const SessionFileReference& reference, size_t seed = 0);

// `path` without a trailing ":line" or ":line:column".
QString removingLineSuffix(const QString& path);

// Resolves a path written in a session against its project folder: trimmed;
// "~" expanded; an absolute path returned as it is; otherwise appended to the
// project folder and standardised. Empty for a blank path.
QString resolvePathAgainstProject(const QString& path, const QString& projectPath);

}  // namespace tamsel::app
