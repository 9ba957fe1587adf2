/*
 * Path helpers that work on text only. Tilde expansion takes the home folder from HOME, or from
 * the user database for a named user, and joins it to the rest of the path. Standardising and
 * appending go through QDir::cleanPath.
 */
#include "Platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <optional>
#include <vector>

namespace tamsel::app::platform {

namespace {

std::optional<QString> homeOfUser(const QString& name) {
  const QByteArray user = name.toLocal8Bit();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit; a 16384-byte buffer then holds the entry's
  // strings.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwnam_r(user.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr)
    return std::nullopt;
  return QString::fromLocal8Bit(found->pw_dir);
}

// A home folder given with a trailing separator must not double the one that
// starts the rest of the path.
QString joinedHome(QString home, const QString& rest) {
  while (home.size() > 1 && home.endsWith(u'/')) home.chop(1);
  // A root home of "/" joined to "/x" gives "/x", not "//x"; with an empty rest the home "/" is
  // returned as it is.
  if (home == u"/" && rest.startsWith(u'/')) return rest;
  return home + rest;
}

}  // namespace

QString homeDirectory() { return QDir::homePath(); }

QString expandingTildeInPath(const QString& path) {
  if (!path.startsWith(u'~')) return path;
  const qsizetype slash = path.indexOf(u'/');
  // For "~bob/docs" the slash is at 4, so name is "bob" and rest is "/docs". A bare "~" leaves
  // both empty and gives the home folder. An unknown user keeps the path unchanged.
  const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
  const QString rest = slash < 0 ? QString() : path.mid(slash);
  if (name.isEmpty()) return joinedHome(homeDirectory(), rest);
  if (const auto home = homeOfUser(name)) return joinedHome(*home, rest);
  return path;
}

QString standardizedPath(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(path);
}

QString appendingPathComponent(const QString& folder, const QString& component) {
  // With no folder the component stands alone; joining it with "/" would turn "x" into the
  // absolute "/x".
  if (folder.isEmpty()) return standardizedPath(component);
  return standardizedPath(folder + u'/' + component);
}

}  // namespace tamsel::app::platform
