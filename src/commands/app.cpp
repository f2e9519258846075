/*
 * Defines App's members: building and swapping the service client, port following after failed
 * polls, sending poll intervals, the settings-file paths and the wizard report. init_client builds
 * a client from the platform's token, port and service user id and hands it to the shared slot.
 * follow_port rebuilds only when the freshly discovered port gives a different base URL.
 * follow_port_after_failure guards follow_port with an atomic deadline, so the poller's failures
 * trigger at most one port check per gap.
 */
#include "commands/app.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "zt/client/zt_client.hpp"

namespace commands {

using zt::error::ZtError;

std::string to_json(const WizardReport& report) {
  return json::to_json(report);
}

App::App(std::shared_ptr<state::AppState> app_state_in, std::shared_ptr<ClientSlot> client_slot_in,
         std::unique_ptr<platform::Platform> host_platform_in,
         zt::poller::IntervalSender poll_tx_in, PollIntervals::Values intervals_in)
    : app_state(std::move(app_state_in)),
      client_slot(std::move(client_slot_in)),
      host_platform(std::move(host_platform_in)),
      poll_tx(std::move(poll_tx_in)),
      intervals(intervals_in) {}

namespace {

std::string api_base_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace

bool App::init_client() {
  std::optional<std::string> token = host_platform->discover_token();
  if (!token) return false;
  std::string base_url = api_base_url(host_platform->discover_port());
  const std::optional<std::uint32_t> uid = host_platform->zt_service_uid();
  // The client is built before the slot's lock is taken; the lock only covers the swap.
  auto client = std::make_shared<const zt::client::ZtClient>(
      zt::client::ZtClient::new_with_guard(std::move(base_url), std::move(*token), uid, true));
  client_slot->set(std::move(client));
  return true;
}

bool App::follow_port() {
  const ClientHandle current = client_slot->get();
  // A plain string comparison of whole URLs. When the ports differ, init_client may still return
  // false if the token is gone, and then the old client stays in the slot.
  if (!current || current->base_url() == api_base_url(host_platform->discover_port())) {
    return false;
  }
  return init_client();
}

void App::follow_port_after_failure() {
  // Both the deadline and now are in steady_clock ticks, and the gap is converted to ticks below
  // so the two compare. With nanosecond ticks, for example, the 5 s gap adds 5,000,000,000.
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  if (now < next_port_check_.load()) return;
  next_port_check_.store(
      now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kPortCheckGap).count());
  (void)follow_port();
}

void App::apply_poll_mode(bool fast) {
  // One snapshot is taken under the shared lock, so a concurrent set cannot mix an old and a new
  // value.
  const PollIntervals::Values values = intervals.get();
  poll_tx.send(std::chrono::milliseconds(fast ? values.visible_ms : values.hidden_ms));
}

CommandResult<ClientHandle> App::require_client() const {
  ClientHandle client = client_slot->get();
  // An empty handle becomes an ErrorPayload that the command reports, not an exception.
  if (!client) return command_error(ZtError::service_unreachable("not configured"));
  return client;
}

std::filesystem::path App::notification_prefs_file() const {
  return host_platform->config_dir() / "quellmar" / "notifications.json";
}

std::filesystem::path App::lifecycle_file() const {
  return host_platform->config_dir() / "quellmar" / "lifecycle.json";
}

WizardReport App::wizard_report() const {
  WizardReport report;
  const auto [installed, running] = host_platform->service_info();
  report.installed = installed;
  report.serviceRunning = running;
  // The platform is asked again rather than the client, so the report reflects what discovery
  // finds now even when no client was built.
  report.tokenFound = host_platform->discover_token().has_value();
  if (ClientHandle client = client_slot->get()) {
    // With no client, nodeReachable keeps WizardReport's default. A failed status request counts
    // as unreachable.
    report.nodeReachable = client->status().has_value();
  }
  return report;
}

}  // namespace commands
