// The road of a command: the shell hands the page's call to dispatch_command (wired in
// lib/run.cpp), which finds the command's row below; the row decodes the arguments and returns the
// body, which calls the command's function (commands.hpp) and writes its result as a Reply;
// dispatch_command runs the body where the row's CommandInfo says.

#include "commands/dispatch.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/arguments.hpp"
#include "commands/commands.hpp"
#include "lifecycle/lifecycle.hpp"
#include "node_settings/node_settings.hpp"
#include "notifier/prefs.hpp"
#include "zt/models/models.hpp"

namespace commands {

namespace {

using zt::error::ErrorPayload;

// What a table row makes of a call once its arguments are decoded: the body, ready to run.
using Body = std::function<Reply()>;
using Prepared = std::expected<Body, std::string>;
using Prepare = Prepared (*)(App&, ShellOps&, const Arguments&);

struct Row {
  CommandInfo info;
  Prepare prepare;
};

using Task = std::function<void()>;

// Tasks that run one at a time, in submission order, on a worker: the first submission starts a
// worker task that drains the queue; later ones only queue while it runs. No worker thread waits
// on a lock for its turn.
class SerialLane {
 public:
  void submit(ShellOps& shell, Task task) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
      if (draining_) return;
      draining_ = true;
    }
    shell.spawn([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      Task next;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }

  std::mutex mu_;
  std::deque<Task> queue_;
  bool draining_ = false;
};

// One lane for the whole process: elevated programs never overlap, whichever App asks.
SerialLane& elevated_lane() {
  static SerialLane lane;
  return lane;
}

Reply error_reply(const ErrorPayload& error) {
  return {false, zt::error::to_json(error)};
}
Reply null_reply() {
  return {true, "null"};
}

Reply to_reply(const CommandResult<void>& result) {
  return result ? null_reply() : error_reply(result.error());
}

template <class T, class Write>
Reply to_reply(const CommandResult<T>& result, Write write) {
  return result ? Reply{true, write(*result)} : error_reply(result.error());
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

// The JSON text of a record or list of records, through its module's own writer.
constexpr auto json_text = [](const auto& value) { return to_json(value); };

// --- rows, in table order ---

Prepared get_snapshot_row(App& app, ShellOps&, const Arguments&) {
  return [&app] { return Reply{true, app.app_state->ui_snapshot().to_json()}; };
}

Prepared service_ctl_row(App& app, ShellOps&, const Arguments& args) {
  auto action = args.get<std::string>("action");
  if (!action) return std::unexpected(std::move(action.error()));
  return [&app, action = std::move(*action)] { return to_reply(service_ctl(app, action)); };
}

Prepared tray_host_available_row(App&, ShellOps& shell, const Arguments&) {
  return [&shell] { return Reply{true, bool_text(shell.tray_host_available())}; };
}

Prepared get_notification_prefs_row(App& app, ShellOps&, const Arguments&) {
  return [&app] {
    return Reply{
        true, notifier::to_json(notifier::read_notification_prefs(app.notification_prefs_file()))};
  };
}

Prepared set_notification_prefs_row(App& app, ShellOps&, const Arguments& args) {
  auto prefs = args.get("prefs", notifier::prefs_from_value);
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  return [&app, prefs = *prefs] { return to_reply(set_notification_prefs(app, prefs)); };
}

Prepared get_lifecycle_settings_row(App& app, ShellOps&, const Arguments&) {
  return [&app] {
    return Reply{true, lifecycle::to_json(lifecycle::read_lifecycle(app.lifecycle_file()))};
  };
}

Prepared set_lifecycle_settings_row(App& app, ShellOps& shell, const Arguments& args) {
  auto settings = args.get<lifecycle::LifecycleSettings>("settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  return [&app, &shell, settings = *settings] {
    return to_reply(set_lifecycle_settings(app, shell, settings), json_text);
  };
}

Prepared apply_node_settings_row(App& app, ShellOps&, const Arguments& args) {
  auto settings = args.get<node_settings::NodeSettings>("settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  return [&app, settings = *settings] { return to_reply(app.apply_node_settings_inner(settings)); };
}

Prepared get_node_settings_row(App& app, ShellOps&, const Arguments&) {
  return [&app] { return to_reply(get_node_settings(app), json_text); };
}

Prepared set_poll_intervals_row(App& app, ShellOps&, const Arguments& args) {
  auto visible = args.get<std::uint64_t>("visibleMs");
  if (!visible) return std::unexpected(std::move(visible.error()));
  auto hidden = args.get<std::uint64_t>("hiddenMs");
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  return [&app, visible = *visible, hidden = *hidden] {
    set_poll_intervals(app, visible, hidden);
    return null_reply();
  };
}

Prepared set_poll_fast_row(App& app, ShellOps&, const Arguments& args) {
  auto fast = args.get<bool>("fast");
  if (!fast) return std::unexpected(std::move(fast.error()));
  return [&app, fast = *fast] {
    app.apply_poll_mode(fast);
    return null_reply();
  };
}

Prepared bootstrap_token_row(App& app, ShellOps&, const Arguments&) {
  return [&app] { return to_reply(bootstrap_token(app), bool_text); };
}

Prepared wizard_status_row(App& app, ShellOps&, const Arguments&) {
  return [&app] { return Reply{true, to_json(wizard_status(app))}; };
}

Prepared join_network_row(App& app, ShellOps&, const Arguments& args) {
  auto nwid = args.get<std::string>("nwid");
  if (!nwid) return std::unexpected(std::move(nwid.error()));
  return [&app, nwid = std::move(*nwid)] { return to_reply(join_network(app, nwid), json_text); };
}

Prepared leave_network_row(App& app, ShellOps&, const Arguments& args) {
  auto nwid = args.get<std::string>("nwid");
  if (!nwid) return std::unexpected(std::move(nwid.error()));
  return [&app, nwid = std::move(*nwid)] { return to_reply(leave_network(app, nwid)); };
}

Prepared set_network_setting_row(App& app, ShellOps&, const Arguments& args) {
  auto nwid = args.get<std::string>("nwid");
  if (!nwid) return std::unexpected(std::move(nwid.error()));
  auto setting = args.get<std::string>("setting");
  if (!setting) return std::unexpected(std::move(setting.error()));
  auto value = args.get<bool>("value");
  if (!value) return std::unexpected(std::move(value.error()));
  return [&app, nwid = std::move(*nwid), setting = std::move(*setting), value = *value] {
    return to_reply(set_network_setting(app, nwid, setting, value), json_text);
  };
}

Prepared list_moons_row(App& app, ShellOps&, const Arguments&) {
  return [&app] { return to_reply(list_moons(app), json_text); };
}

Prepared orbit_moon_row(App& app, ShellOps&, const Arguments& args) {
  auto seed = args.get<std::string>("seed");
  if (!seed) return std::unexpected(std::move(seed.error()));
  return [&app, seed = std::move(*seed)] { return to_reply(orbit_moon(app, seed), json_text); };
}

Prepared deorbit_moon_row(App& app, ShellOps&, const Arguments& args) {
  auto world_id = args.get<std::string>("worldId");
  if (!world_id) return std::unexpected(std::move(world_id.error()));
  return [&app, world_id = std::move(*world_id)] { return to_reply(deorbit_moon(app, world_id)); };
}

constexpr std::array<Row, 19> kRows{{
    {{"get_snapshot", Runs::interface}, get_snapshot_row},
    {{"service_ctl", Runs::elevated}, service_ctl_row},
    {{"tray_host_available", Runs::interface}, tray_host_available_row},
    {{"get_notification_prefs", Runs::interface}, get_notification_prefs_row},
    {{"set_notification_prefs", Runs::interface}, set_notification_prefs_row},
    {{"get_lifecycle_settings", Runs::interface}, get_lifecycle_settings_row},
    {{"set_lifecycle_settings", Runs::interface}, set_lifecycle_settings_row},
    {{"apply_node_settings", Runs::elevated}, apply_node_settings_row},
    {{"get_node_settings", Runs::task}, get_node_settings_row},
    {{"set_poll_intervals", Runs::interface}, set_poll_intervals_row},
    {{"set_poll_fast", Runs::interface}, set_poll_fast_row},
    {{"bootstrap_token", Runs::elevated}, bootstrap_token_row},
    {{"wizard_status", Runs::task}, wizard_status_row},
    {{"join_network", Runs::task}, join_network_row},
    {{"leave_network", Runs::task}, leave_network_row},
    {{"set_network_setting", Runs::task}, set_network_setting_row},
    {{"list_moons", Runs::task}, list_moons_row},
    {{"orbit_moon", Runs::task}, orbit_moon_row},
    {{"deorbit_moon", Runs::task}, deorbit_moon_row},
}};

constexpr std::array<CommandInfo, 19> kInfos = [] {
  std::array<CommandInfo, 19> out{};
  for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].info;
  return out;
}();

}  // namespace

std::span<const CommandInfo> command_table() {
  return kInfos;
}

DispatchOutcome dispatch_command(App& app, ShellOps& shell, std::string_view name,
                                 const nlohmann::json& args, Completion done) {
  const Row* row = nullptr;
  for (const Row& candidate : kRows) {
    if (candidate.info.name == name) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return NotHandled{};

  Prepared body = row->prepare(app, shell, Arguments(row->info.name, args));
  if (!body) return Refused{std::move(body.error())};

  if (row->info.runs == Runs::interface) return Answered{(*body)()};

  Task task = [body = std::move(*body), done = std::move(done)] { done(body()); };
  if (row->info.runs == Runs::elevated) {
    elevated_lane().submit(shell, std::move(task));
  } else {
    shell.spawn(std::move(task));
  }
  return Pending{};
}

}  // namespace commands
