#pragma once

namespace tray {

// Whether a tray host (a status-notifier watcher) runs on the desktop: opens a fresh session-bus
// connection, asks the bus whether "org.kde.StatusNotifierWatcher" has an owner and closes the
// connection again. Any failure on the way (no bus address, refused connection, failed call) gives
// false. Blocks for one connection and one call.
bool host_available();

}  // namespace tray
