#pragma once

// Files the libraries the app loads write in HOME on their own, as the
// process: Qt's file dialog history (QtProject.conf), a native dialog's list
// of recent files and the desktop bus that libdbus autolaunches (dbus-launch
// keeps its address under ~/.dbus). Root run with another user's HOME (sudo
// keeps it) would leave them root-owned in that user's home, where no
// identity switch of the app's own reaches, so they are kept out of it.

namespace tamsel::app::platform {

// Both below. Call first thing in main, before QApplication: the platform
// plugin and the accessibility bridge reach for the bus while it is built.
void keepLibraryFilesOutOfOtherUsersHome();

// The file dialogs' history goes to root's own home (its account's, else a
// private folder of its own) when the config folder is another user's, and
// the desktop's native dialog, which records the files it chose in the data
// folder, is not used when that folder is another user's.
void keepDialogHistoryOutOfOtherUsersHome();

// With no bus address given and HOME another user's, no session bus is
// autolaunched (DBUS_SESSION_BUS_ADDRESS becomes "disabled:"), unless root's
// own session bus stands in its runtime folder, which libdbus takes first.
// An address given is left as it is, the accessibility bridge uses that bus,
// but for its autolaunch entries, which would start one all the same.
void keepDesktopBusOutOfOtherUsersHome();

}  // namespace tamsel::app::platform
