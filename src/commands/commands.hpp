// The command bodies with names of their own. Each takes the application object and its decoded
// arguments and returns its value or the ErrorPayload the page receives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.hpp"
#include "commands/shell_ops.hpp"
#include "lifecycle/lifecycle.hpp"
#include "node_settings/node_settings.hpp"
#include "notifier/notification.hpp"
#include "zt/models/models.hpp"

namespace commands {

// Where each command runs is its row's in the command table (dispatch.cpp); they are grouped here
// the same way.

// --- interface-thread commands ---

// Clamps to 1000..60000 and 5000..300000, stores both, then sends the visible interval.
void set_poll_intervals(App& app, std::uint64_t visible_ms, std::uint64_t hidden_ms);

// Writes the file first; only a successful write changes the switches in force.
CommandResult<void> set_notification_prefs(App& app, const notifier::NotificationPrefs& prefs);

// Normalises the request against the stored file, writes it, switches the autostart entry, then
// the tray; stops at the first failure. Replies what was stored.
CommandResult<lifecycle::LifecycleSettings> set_lifecycle_settings(
    App& app, ShellOps& shell, const lifecycle::LifecycleSettings& requested);

// --- elevated commands (on a worker, one elevated program at a time) ---

// "start", "stop" or "restart" exactly, run elevated; any other text is `invalidInput`
// "unknown action: <text>" without running anything.
CommandResult<void> service_ctl(App& app, std::string_view action);

// apply_node_settings runs App::apply_node_settings_inner (its body is in commands.cpp).

// The elevated token copy, then a new client from discovery; true when the slot now holds one.
CommandResult<bool> bootstrap_token(App& app);

// --- service commands (worker threads) ---

CommandResult<std::vector<zt::models::Moon>> list_moons(const App& app);
CommandResult<zt::models::Moon> orbit_moon(const App& app, const std::string& seed);
CommandResult<void> deorbit_moon(const App& app, const std::string& world_id);
CommandResult<zt::models::Network> join_network(const App& app, const std::string& nwid);
CommandResult<void> leave_network(const App& app, const std::string& nwid);
// The setting name is checked (exactly one of the four permissions) before the client is taken.
CommandResult<zt::models::Network> set_network_setting(const App& app, const std::string& nwid,
                                                       const std::string& setting, bool value);
CommandResult<node_settings::NodeSettings> get_node_settings(const App& app);
WizardReport wizard_status(const App& app);

}  // namespace commands
