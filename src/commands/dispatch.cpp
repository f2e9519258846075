// The road of a command: the shell hands the page's call to dispatch_command (wired in
// lib/run.cpp), which finds the command's row in rows(); the row decodes its argument keys and
// binds them to its body, which calls the command's function (commands.hpp) and writes its result
// as a Reply; dispatch_command runs the body where the row says and hands the Answer to the call's
// one completion.

#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

// What a row's body is handed besides its decoded arguments.
struct Context {
  App& app;
  ShellOps& shell;
};

// A row's body bound to its decoded arguments, ready to run; or the refusal of an argument.
using Body = std::function<Reply()>;
using Prepared = std::expected<Body, std::string>;

// One command: its name, where it runs, its argument keys and its body. `prepare` decodes the keys
// in order (the first that does not decode is the refusal) and binds the values to the body.
struct Row {
  CommandInfo info;
  std::function<Prepared(Context, const Arguments&)> prepare;
};

template <class... Args, class Fn, std::size_t... I>
Prepared bind_arguments(Context context, const Arguments& args,
                        const std::array<std::string_view, sizeof...(Args)>& keys, Fn body,
                        std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> values;
  std::string refusal;
  const bool decoded = ([&] {
    auto value = args.get<Args>(keys[I]);
    if (!value) {
      refusal = std::move(value.error());
      return false;
    }
    std::get<I>(values).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!decoded) return std::unexpected(std::move(refusal));
  return [context, body, values = std::move(values)]() mutable {
    return body(context, std::move(*std::get<I>(values))...);
  };
}

// A row whose body takes the Context and one value of each type in Args, decoded from the key at
// the same position.
template <class... Args, class Fn>
Row row(std::string_view name, Runs runs, std::array<std::string_view, sizeof...(Args)> keys,
        Fn body) {
  return {{name, runs, {keys.begin(), keys.end()}},
          [keys, body](Context context, const Arguments& args) {
            return bind_arguments<Args...>(context, args, keys, body,
                                           std::index_sequence_for<Args...>{});
          }};
}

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

// The command table. A new command is one row here and its function in commands.hpp.
const std::vector<Row>& rows() {
  using lifecycle::LifecycleSettings;
  using node_settings::NodeSettings;
  using notifier::NotificationPrefs;
  using std::string;
  static const std::vector<Row> table{
      row<>("get_snapshot", Runs::interface, {},
            [](Context c) {
              return Reply{true, c.app.app_state->ui_snapshot().to_json()};
            }),
      row<string>("service_ctl", Runs::elevated, {"action"},
                  [](Context c, string action) { return to_reply(service_ctl(c.app, action)); }),
      row<>("tray_host_available", Runs::interface, {},
            [](Context c) {
              return Reply{true, bool_text(c.shell.tray_host_available())};
            }),
      row<>("get_notification_prefs", Runs::interface, {},
            [](Context c) {
              return Reply{true, notifier::to_json(notifier::read_notification_prefs(
                                     c.app.notification_prefs_file()))};
            }),
      row<NotificationPrefs>("set_notification_prefs", Runs::interface, {"prefs"},
                             [](Context c, NotificationPrefs prefs) {
                               return to_reply(set_notification_prefs(c.app, prefs));
                             }),
      row<>("get_lifecycle_settings", Runs::interface, {},
            [](Context c) {
              return Reply{true,
                           lifecycle::to_json(lifecycle::read_lifecycle(c.app.lifecycle_file()))};
            }),
      row<LifecycleSettings>("set_lifecycle_settings", Runs::interface, {"settings"},
                             [](Context c, LifecycleSettings settings) {
                               return to_reply(set_lifecycle_settings(c.app, c.shell, settings),
                                               json_text);
                             }),
      row<NodeSettings>("apply_node_settings", Runs::elevated, {"settings"},
                        [](Context c, NodeSettings settings) {
                          return to_reply(c.app.apply_node_settings_inner(settings));
                        }),
      row<>("get_node_settings", Runs::task, {},
            [](Context c) { return to_reply(get_node_settings(c.app), json_text); }),
      row<std::uint64_t, std::uint64_t>("set_poll_intervals", Runs::interface,
                                        {"visibleMs", "hiddenMs"},
                                        [](Context c, std::uint64_t visible, std::uint64_t hidden) {
                                          set_poll_intervals(c.app, visible, hidden);
                                          return null_reply();
                                        }),
      row<bool>("set_poll_fast", Runs::interface, {"fast"},
                [](Context c, bool fast) {
                  c.app.apply_poll_mode(fast);
                  return null_reply();
                }),
      row<>("bootstrap_token", Runs::elevated, {},
            [](Context c) { return to_reply(bootstrap_token(c.app), bool_text); }),
      row<>("wizard_status", Runs::task, {},
            [](Context c) {
              return Reply{true, to_json(wizard_status(c.app))};
            }),
      row<string>(
          "join_network", Runs::task, {"nwid"},
          [](Context c, string nwid) { return to_reply(join_network(c.app, nwid), json_text); }),
      row<string>("leave_network", Runs::task, {"nwid"},
                  [](Context c, string nwid) { return to_reply(leave_network(c.app, nwid)); }),
      row<string, string, bool>("set_network_setting", Runs::task, {"nwid", "setting", "value"},
                                [](Context c, string nwid, string setting, bool value) {
                                  return to_reply(set_network_setting(c.app, nwid, setting, value),
                                                  json_text);
                                }),
      row<>("list_moons", Runs::task, {},
            [](Context c) { return to_reply(list_moons(c.app), json_text); }),
      row<string>(
          "orbit_moon", Runs::task, {"seed"},
          [](Context c, string seed) { return to_reply(orbit_moon(c.app, seed), json_text); }),
      row<string>(
          "deorbit_moon", Runs::task, {"worldId"},
          [](Context c, string world_id) { return to_reply(deorbit_moon(c.app, world_id)); }),
  };
  return table;
}

}  // namespace

std::span<const CommandInfo> command_table() {
  static const std::vector<CommandInfo> infos = [] {
    std::vector<CommandInfo> out;
    for (const Row& r : rows()) out.push_back(r.info);
    return out;
  }();
  return infos;
}

bool dispatch_command(App& app, ShellOps& shell, std::string_view name, const nlohmann::json& args,
                      Completion done) {
  const auto& table = rows();
  const auto found = std::ranges::find(table, name, [](const Row& r) { return r.info.name; });
  if (found == table.end()) return false;

  Prepared body = found->prepare({app, shell}, Arguments(found->info.name, args));
  if (!body) {
    done(Refusal{std::move(body.error())});
    return true;
  }
  if (found->info.runs == Runs::interface) {
    done((*body)());
    return true;
  }
  Task task = [body = std::move(*body), done = std::move(done)] { done(body()); };
  if (found->info.runs == Runs::elevated) {
    elevated_lane().submit(shell, std::move(task));
  } else {
    shell.spawn(std::move(task));
  }
  return true;
}

}  // namespace commands
