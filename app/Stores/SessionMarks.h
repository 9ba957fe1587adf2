#pragma once

// The per-session marks (favourite, pinned, archived), the private notes and
// the ignored security findings, as stored in the preferences. The main
// window, the Session menu and the settings all read and write them here, so
// the stored texts have one format:
// - a mark or ignore list is a compact JSON array of identifier strings in
//   ascending code-point order ("[]" when empty);
// - the notes are a compact JSON object from session identifier to note text.
// A stored text is decoded once, and again only when it changes, keeping
// every identifier or note it can read: an element of the wrong type is
// skipped, and a text that is not JSON of the right shape reads as empty. A
// change edits one entry of the decoded value here, and is applied to the
// value as stored when it is written, on the writer's thread (another running
// Tamsel may have changed it); before it replaces a text that did not read
// whole, that text is kept in a copy beside the settings file. Identifiers
// are kept exactly as given.

#include <QHash>
#include <QSet>
#include <QString>

namespace tamsel::app {

class Preferences;

QSet<QString> favoriteSessionIDs(const Preferences& preferences);
QSet<QString> pinnedSessionIDs(const Preferences& preferences);
QSet<QString> archivedSessionIDs(const Preferences& preferences);
QSet<QString> ignoredSecurityFindingIDs(const Preferences& preferences);
QHash<QString, QString> sessionNotes(const Preferences& preferences);

// Adds the identifier to its set when absent, removes it when present.
void toggleFavorite(Preferences& preferences, const QString& sessionID);
void togglePinned(Preferences& preferences, const QString& sessionID);
void toggleArchive(Preferences& preferences, const QString& sessionID);

// A note that is blank after trimming removes the session's note; any other
// note is stored exactly as given, surrounding white space included.
void updateNote(Preferences& preferences, const QString& sessionID, const QString& note);

// Adds the finding to the ignored set (there is no way to remove one).
void ignoreSecurityFinding(Preferences& preferences, const QString& findingID);

}  // namespace tamsel::app
