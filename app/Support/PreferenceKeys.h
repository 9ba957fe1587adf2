/*
 * Fixed setting keys, each a QStringView over a UTF-16 literal, passed to Preferences calls that
 * take a QStringView key, so each key is spelled in one place.
 */
#pragma once

// Names of the user defaults read and written by the model.

#include <QStringView>

namespace tamsel::app::PreferenceKeys {

// Preferences::remove on any of these also drops keys starting with that name plus '/', so a key
// nested as "name/part" goes with its parent.
inline constexpr QStringView appLanguage = u"appLanguage";
inline constexpr QStringView agentFilter = u"agentFilter";
inline constexpr QStringView sessionTimeFilter = u"sessionTimeFilter";
inline constexpr QStringView sessionSortOrder = u"sessionSortOrder";
inline constexpr QStringView favoriteSessionIDs = u"favoriteSessionIDs";
inline constexpr QStringView pinnedSessionIDs = u"pinnedSessionIDs";
inline constexpr QStringView archivedSessionIDs = u"archivedSessionIDs";
inline constexpr QStringView sessionNotes = u"sessionNotes";
inline constexpr QStringView ignoredSecurityFindingIDs = u"ignoredSecurityFindingIDs";
inline constexpr QStringView customHistorySources = u"customHistorySources";
inline constexpr QStringView sessionModelFilter = u"sessionModelFilter";
inline constexpr QStringView indexOnLaunch = u"indexOnLaunch";
inline constexpr QStringView autoRefreshIndex = u"autoRefreshIndex";
// keepOwnGroup matches keys by plain prefix, so a group named "show" would take in all three keys
// that begin with "show".
inline constexpr QStringView showTokenStats = u"showTokenStats";
inline constexpr QStringView showFavoritesOnly = u"showFavoritesOnly";
inline constexpr QStringView showArchivedOnly = u"showArchivedOnly";
inline constexpr QStringView hasCompletedOnboarding = u"hasCompletedOnboarding";

}  // namespace tamsel::app::PreferenceKeys
