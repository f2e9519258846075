// Test doubles for the seams the commands own: a scripted Platform that counts and records every
// call, and a ShellOps that records what the bodies asked of the shell and runs tasks on a small
// worker pool of its own. Plus an App fixture wired to both and to a real poll channel.
#pragma once

#include <unistd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/dispatch.hpp"
#include "commands/shell_ops.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"
#include "state/client_slot.hpp"
#include "zt/error/zt_error.hpp"
#include "zt/poller/interval_channel.hpp"

namespace commands {
inline void PrintTo(const Reply& reply, std::ostream* os) {
  *os << (reply.ok ? "ok " : "error ") << reply.json;
}
}  // namespace commands

namespace test_support {

namespace fs = std::filesystem;
using zt::error::Result;
using zt::error::ZtError;

class FakePlatform final : public platform::Platform {
 public:
  // Scripted answers.
  mutable std::optional<std::string> token;
  std::uint16_t port = 9993;
  // The fake services of the tests listen as the user running them.
  std::optional<std::uint32_t> uid{static_cast<std::uint32_t>(::getuid())};
  std::pair<bool, bool> info{true, true};
  Result<void> service_ctl_result{};
  // On success the token it "copies" becomes discoverable when `bootstrap_sets_token` is on.
  Result<std::string> bootstrap_result{std::string("copied-token")};
  bool bootstrap_sets_token = true;
  Result<std::optional<std::string>> local_conf{std::nullopt};
  Result<void> write_result{};
  Result<void> autostart_result{};
  fs::path config{"/nonexistent-config"};
  // Runs at the start of every elevated operation (service_ctl, bootstrap_token, the local.conf
  // rewrite), outside the lock, with the operation's name.
  std::function<void(std::string_view)> elevated_hook;

  // What was asked.
  mutable std::atomic<int> calls{0};
  mutable std::mutex mu;
  mutable std::vector<platform::ServiceAction> service_ctl_calls;
  mutable std::vector<std::string> written;
  mutable std::vector<bool> autostart_calls;
  mutable int local_conf_reads = 0;

  fs::path zt_data_dir() const override { return count(), "/var/lib/zerotier-one"; }
  std::optional<std::uint32_t> zt_service_uid() const override { return count(), uid; }
  fs::path user_token_path() const override { return count(), "/nonexistent/token"; }
  std::optional<std::string> discover_token() const override {
    count();
    std::lock_guard lock(mu);
    return token;
  }
  std::uint16_t discover_port() const override { return count(), port; }
  bool zerotier_installed() const override { return count(), info.first; }
  std::pair<bool, bool> service_info() const override { return count(), info; }
  Result<void> service_ctl(platform::ServiceAction action) const override {
    count();
    elevated("service_ctl");
    std::lock_guard lock(mu);
    service_ctl_calls.push_back(action);
    return service_ctl_result;
  }
  Result<std::string> bootstrap_token() const override {
    count();
    elevated("bootstrap_token");
    std::lock_guard lock(mu);
    if (bootstrap_result && bootstrap_sets_token) token = *bootstrap_result;
    return bootstrap_result;
  }
  fs::path local_conf_path() const override { return count(), "/var/lib/zerotier-one/local.conf"; }
  Result<std::optional<std::string>> read_local_conf() const override {
    count();
    std::lock_guard lock(mu);
    ++local_conf_reads;
    return local_conf;
  }
  Result<void> write_local_conf_and_restart(std::string_view contents) const override {
    count();
    elevated("write_local_conf");
    std::lock_guard lock(mu);
    written.emplace_back(contents);
    return write_result;
  }
  fs::path config_dir() const override { return count(), config; }
  bool autostart_enabled() const override { return count(), false; }
  Result<void> set_autostart(bool enabled) const override {
    count();
    std::lock_guard lock(mu);
    autostart_calls.push_back(enabled);
    return autostart_result;
  }

 private:
  void count() const { ++calls; }
  void elevated(std::string_view name) const {
    if (elevated_hook) elevated_hook(name);
  }
};

class FakeShell final : public commands::ShellOps {
 public:
  bool host = false;

  std::mutex mu;
  std::vector<bool> tray_enabled_calls;
  std::atomic<int> host_checks{0};
  std::atomic<int> presents{0};
  std::vector<int> exits;
  std::atomic<int> spawned{0};

  ~FakeShell() override { pool_.join(); }

  void set_tray_enabled(bool enabled) override {
    std::lock_guard lock(mu);
    tray_enabled_calls.push_back(enabled);
  }
  bool tray_host_available() override {
    ++host_checks;
    return host;
  }
  void present_main_window() override { ++presents; }
  void exit_app(int status) override {
    std::lock_guard lock(mu);
    exits.push_back(status);
  }
  void spawn(std::function<void()> task) override {
    ++spawned;
    {
      std::lock_guard lock(mu);
      ++outstanding_;
    }
    asio::post(pool_, [this, task = std::move(task)] {
      task();
      std::lock_guard lock(mu);
      --outstanding_;
      idle_.notify_all();
    });
  }
  // Waits until every task spawned so far has ended; false after 10 s.
  bool wait_idle() {
    std::unique_lock lock(mu);
    return idle_.wait_for(lock, std::chrono::seconds(10), [this] { return outstanding_ == 0; });
  }

 private:
  int outstanding_ = 0;
  std::condition_variable idle_;
  asio::thread_pool pool_{2};
};

// An App over a FakePlatform, with the receiving end of its poll channel kept for inspection.
struct AppFixture {
  AppFixture() : AppFixture(std::make_unique<FakePlatform>()) {}
  explicit AppFixture(std::unique_ptr<FakePlatform> fake)
      : platform(fake.get()), channel(zt::poller::interval_channel()) {
    app = std::make_unique<commands::App>(std::make_shared<state::AppState>(),
                                          std::make_shared<state::ClientSlot>(), std::move(fake),
                                          channel.first);
  }

  // What became of one call; an answer given on a worker is waited for.
  struct Call {
    bool handled = false;
    // The answer came on the calling thread before dispatch_command returned.
    bool answered_in_call = false;
    std::optional<commands::Reply> reply;
    std::optional<std::string> refusal;
  };
  Call call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto future = promise->get_future();
    const auto caller = std::this_thread::get_id();
    auto in_call = std::make_shared<std::atomic<bool>>(false);
    Call out;
    out.handled = commands::dispatch_command(*app, shell, name, args,
                                             [promise, caller, in_call](commands::Answer answer) {
                                               if (std::this_thread::get_id() == caller)
                                                 *in_call = true;
                                               promise->set_value(std::move(answer));
                                             });
    out.answered_in_call = *in_call;
    if (out.handled && future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      auto answer = future.get();
      if (auto* reply = std::get_if<commands::Reply>(&answer)) {
        out.reply = std::move(*reply);
      } else {
        out.refusal = std::get<commands::Refusal>(std::move(answer)).message;
      }
    }
    return out;
  }

  // Number of sends on the poll channel since the last look, and the value now in it.
  std::pair<bool, std::chrono::milliseconds> last_send() {
    const bool changed = channel.second.mark_seen();
    return {changed, channel.second.peek()};
  }

  FakePlatform* platform;
  FakeShell shell;
  std::pair<zt::poller::IntervalSender, zt::poller::IntervalReceiver> channel;
  std::unique_ptr<commands::App> app;
};

}  // namespace test_support
