/*
 * Holds the named command bodies, each turning platform, file or client failures into an
 * ErrorPayload through command_error. Service commands go through with_client, which fetches the
 * slot's client once and unwraps the call's result. Commands that write the local config or start
 * and stop the service end with follow_port, because a restarted service may listen elsewhere.
 * Settings commands write their file before they change in-memory state, the autostart entry or
 * the tray.
 */
#include "commands/commands.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "notifier/prefs.hpp"
#include "zt/client/zt_client.hpp"

namespace commands {

using zt::error::ZtError;

namespace {

// A lower layer's result turned into a command result.
template <class T>
CommandResult<T> command_result(zt::error::Result<T> result) {
  // The lower layer's ZtError is moved into an ErrorPayload, so only the payload reaches the page.
  if (!result) return command_error(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    // A void Result carries no value, so success is an empty expected.
    return {};
  } else {
    return std::move(*result);
  }
}

// Takes the client from the slot and makes one call on it; without a client, the slot's error.
template <class Call>
auto with_client(const App& app, Call call) {
  using Value = typename std::invoke_result_t<Call, const zt::client::ZtClient&>::value_type;
  auto client = app.require_client();
  // Value comes from the call's result type, so the missing-client error has the same type as a
  // successful call's result.
  if (!client) return CommandResult<Value>(std::unexpected(std::move(client.error())));
  return command_result(call(**client));
}

// Case-sensitive exact matches only; "Start" or " stop" give nullopt.
std::optional<platform::ServiceAction> parse_action(std::string_view text) {
  if (text == "start") return platform::ServiceAction::start;
  if (text == "stop") return platform::ServiceAction::stop;
  if (text == "restart") return platform::ServiceAction::restart;
  return std::nullopt;
}

}  // namespace

CommandResult<void> service_ctl(App& app, std::string_view action) {
  const auto parsed = parse_action(action);
  if (!parsed) {
    return command_error(ZtError::invalid_input("unknown action: " + std::string(action)));
  }
  // A platform failure returns before follow_port, so the port is only followed after a successful
  // action.
  if (auto done = app.host_platform->service_ctl(*parsed); !done) {
    return command_error(std::move(done.error()));
  }
  // A service started again may have chosen another port.
  (void)app.follow_port();
  return {};
}

void set_poll_intervals(App& app, std::uint64_t visible_ms, std::uint64_t hidden_ms) {
  // For example, visible 500 and hidden 400000 are stored as 1000 and 300000. The visible interval
  // is then sent even if the window is hidden, and the poller starts a cycle at once.
  app.intervals.set({std::clamp<std::uint64_t>(visible_ms, 1000, 60000),
                     std::clamp<std::uint64_t>(hidden_ms, 5000, 300000)});
  app.apply_poll_mode(true);
}

CommandResult<void> set_notification_prefs(App& app, const notifier::NotificationPrefs& prefs) {
  if (auto written = notifier::write_notification_prefs(app.notification_prefs_file(), prefs);
      !written) {
    return command_error(std::move(written.error()));
  }
  // Reached only after the write succeeds, so a failed write leaves the prefs in force unchanged.
  app.app_state->set_notif_prefs(prefs);
  return {};
}

CommandResult<lifecycle::LifecycleSettings> set_lifecycle_settings(
    App& app, ShellOps& shell, const lifecycle::LifecycleSettings& requested) {
  const std::filesystem::path file = app.lifecycle_file();
  // The stored file is read first so that normalise can weigh the request against it. Its result
  // is used directly, with no failure branch.
  const lifecycle::LifecycleSettings stored = lifecycle::read_lifecycle(file);
  const lifecycle::LifecycleSettings result = lifecycle::normalise(stored, requested);
  if (auto written = lifecycle::write_lifecycle(file, result); !written) {
    return command_error(std::move(written.error()));
  }
  // The file is already written at this point, so an autostart failure returns with the new file
  // kept and the tray left as it was.
  if (auto autostart = app.host_platform->set_autostart(result.startOnLogin); !autostart) {
    return command_error(std::move(autostart.error()));
  }
  shell.set_tray_enabled(result.showTray);
  return result;
}

CommandResult<void> App::apply_node_settings_inner(const node_settings::NodeSettings& settings) {
  // Checked before any read, so port 0 writes nothing and restarts nothing.
  if (settings.primaryPort == 0) {
    return command_error(ZtError::invalid_input("primary port must be between 1 and 65535"));
  }
  auto text = host_platform->read_local_conf();
  if (!text) return command_error(std::move(text.error()));

  // The outer expected carries I/O failure, and the inner optional is empty when there is no file.
  // rewrite_local_conf then builds fresh text and cannot fail for that case.
  const auto current = text->has_value() ? std::optional<std::string_view>(**text) : std::nullopt;
  auto rendered = node_settings::rewrite_local_conf(current, settings);
  // The rewrite error is plain text, such as one starting "local.conf ", wrapped as platformIo.
  if (!rendered) return command_error(ZtError::platform_io(std::move(rendered.error())));
  if (auto written = host_platform->write_local_conf_and_restart(*rendered); !written) {
    return command_error(std::move(written.error()));
  }
  // The restarted service may listen on another port now.
  (void)follow_port();
  return {};
}

CommandResult<bool> bootstrap_token(App& app) {
  auto copied = app.host_platform->bootstrap_token();
  if (!copied) return command_error(std::move(copied.error()));
  // The copy can succeed while init_client still finds no token, so success may carry false.
  return app.init_client();
}

CommandResult<std::vector<zt::models::Moon>> list_moons(const App& app) {
  return with_client(app, [](const auto& client) { return client.list_moons(); });
}

CommandResult<zt::models::Moon> orbit_moon(const App& app, const std::string& seed) {
  return with_client(app, [&](const auto& client) { return client.orbit_moon(seed); });
}

CommandResult<void> deorbit_moon(const App& app, const std::string& world_id) {
  return with_client(app, [&](const auto& client) { return client.deorbit_moon(world_id); });
}

CommandResult<zt::models::Network> join_network(const App& app, const std::string& nwid) {
  return with_client(app, [&](const auto& client) { return client.join_network(nwid); });
}

CommandResult<void> leave_network(const App& app, const std::string& nwid) {
  return with_client(app, [&](const auto& client) { return client.leave_network(nwid); });
}

CommandResult<zt::models::Network> set_network_setting(const App& app, const std::string& nwid,
                                                       const std::string& setting, bool value) {
  // An unknown name fails as invalidInput even when no client is configured, since the slot is not
  // consulted first.
  const auto parsed = zt::client::network_setting_from_key(setting);
  if (!parsed) {
    return command_error(ZtError::invalid_input("unknown setting: " + setting));
  }
  return with_client(
      app, [&](const auto& client) { return client.set_network_setting(nwid, *parsed, value); });
}

CommandResult<node_settings::NodeSettings> get_node_settings(const App& app) {
  auto reported = with_client(app, [](const auto& client) { return client.status_settings(); });
  // The error is already an ErrorPayload and passes through unchanged. Only the value goes through
  // from_status.
  if (!reported) return std::unexpected(std::move(reported.error()));
  return node_settings::NodeSettings::from_status(*reported);
}

WizardReport wizard_status(const App& app) {
  // wizard_report cannot fail, so the result is a plain report rather than a CommandResult.
  return app.wizard_report();
}

}  // namespace commands
