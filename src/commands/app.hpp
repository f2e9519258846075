// The application object behind every command: it owns the host platform and the poll intervals and
// shares the state and the client slot with the poller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "commands/wizard_report.hpp"
#include "json/record.hpp"
#include "node_settings/node_settings.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "state/client_slot.hpp"
#include "zt/error/zt_error.hpp"
#include "zt/poller/poller.hpp"

namespace zt::client {
class ZtClient;
}

namespace commands {

using ClientSlot = state::ClientSlot;
using ClientHandle = ClientSlot::Handle;

// The outcome of a command body: its value, or what the page receives for a failure.
template <class T>
using CommandResult = std::expected<T, zt::error::ErrorPayload>;

// The failed command result for a lower layer's error: `return command_error(ZtError::...);`.
inline std::unexpected<zt::error::ErrorPayload> command_error(zt::error::ZtError error) {
  return std::unexpected(zt::error::ErrorPayload::from(std::move(error)));
}

// The two poll intervals in milliseconds behind a read-write lock.
class PollIntervals {
 public:
  struct Values {
    std::uint64_t visible_ms = 2000;
    std::uint64_t hidden_ms = 15000;
    bool operator==(const Values&) const = default;
  };

  PollIntervals() = default;
  explicit PollIntervals(Values values) : values_(values) {}

  Values get() const {
    std::shared_lock lock(mutex_);
    return values_;
  }
  void set(Values values) {
    std::unique_lock lock(mutex_);
    values_ = values;
  }

 private:
  mutable std::shared_mutex mutex_;
  Values values_;
};

class App {
 public:
  App(std::shared_ptr<state::AppState> app_state, std::shared_ptr<ClientSlot> client_slot,
      std::unique_ptr<platform::Platform> host_platform, zt::poller::IntervalSender poll_tx,
      PollIntervals::Values intervals = {});

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Asks the platform for the access token, the API port and the service's user id and puts a new
  // client for "http://127.0.0.1:<port>" into the slot. Without a token it returns false and
  // leaves the slot as it was. Makes no request.
  bool init_client();

  // When the port file names another port than the current client's, puts a new client into the
  // slot the way init_client does (token and service user id looked up again) and returns true.
  // Without a client, or when the port is the same, nothing changes. Makes no request.
  bool follow_port();

  // follow_port after a failed poll cycle, at most once per kPortCheckGap; the poller's only
  // caller.
  void follow_port_after_failure();
  static constexpr std::chrono::seconds kPortCheckGap{5};

  // Sends the visible (`fast`) or hidden interval on the poll channel, also when unchanged; the
  // poller starts a cycle at once. Never blocks, never fails.
  void apply_poll_mode(bool fast);

  // A copy of the current client handle, or `serviceUnreachable` "not configured".
  CommandResult<ClientHandle> require_client() const;

  // config_dir/quellmar/notifications.json and config_dir/quellmar/lifecycle.json.
  std::filesystem::path notification_prefs_file() const;
  std::filesystem::path lifecycle_file() const;

  // The body of the command apply_node_settings (defined in commands.cpp, beside the other command
  // bodies): merges `settings` into "local.conf" and has the elevated script install it and
  // restart the service. Refuses primary port 0 and a "local.conf" that is unreadable, not JSON or
  // not an object, without writing anything.
  CommandResult<void> apply_node_settings_inner(const node_settings::NodeSettings& settings);

  // Installed and running (platform), token present (platform), and one status request through the
  // current client, if any. Never fails.
  WizardReport wizard_report() const;

  const std::shared_ptr<state::AppState> app_state;
  const std::shared_ptr<ClientSlot> client_slot;
  const std::unique_ptr<platform::Platform> host_platform;
  zt::poller::IntervalSender poll_tx;
  PollIntervals intervals;

 private:
  // steady_clock ticks before which follow_port_after_failure does not look again.
  std::atomic<std::int64_t> next_port_check_{0};
};

}  // namespace commands
