/*
 * Starts the program: creates the shared state, the client slot, the platform host, the
 * application object and the poll interval channel, then wires them into the shell builder. Page
 * commands go to dispatch_command and their answers return through send_answer. Setup, run at most
 * once, starts the tray, hidden start, notification preferences and the poller. Window events
 * switch the poll mode and turn a close into a hide while the tray icon exists. The configuration
 * is built on a large-stack thread before the shell is built and run.
 */
#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>

#include "commands/dispatch.hpp"
#include "lib/config.hpp"
#include "lib/gtk_shell_ops.hpp"
#include "lib/shell_sink.hpp"
#include "lifecycle/lifecycle.hpp"
#include "notifier/prefs.hpp"
#include "platform/linux_platform.hpp"
#include "tray/handlers.hpp"
#include "tray/host.hpp"
#include "tray/tray_icon.hpp"

namespace quellmar {
namespace {

// Flushes stderr and ends the process at once with kFatalStatus, skipping destructors and exit
// handlers.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalStatus);
}

struct ConfigJob {
  std::optional<std::expected<shell::AppConfig, std::string>> result;
};

void* config_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  job->result = build_config();
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack.
shell::AppConfig config_on_big_stack() {
  // 8 * 1024 * 1024 = 8388608 bytes.
  constexpr std::size_t kStack = 8u * 1024u * 1024u;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStack);
  ConfigJob job;
  pthread_t thread{};
  // If setting the stack size fails, no thread is created and that error code reaches the fatal
  // message instead.
  if (rc == 0) rc = pthread_create(&thread, &attr, config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The join comes before `job` is read, and `job` lives on this stack until then.
  pthread_join(thread, nullptr);
  // A missing result and a failed build are both fatal; the error text is appended only when a
  // result exists.
  if (!job.result || !*job.result) {
    fatal("failed to create the generated application configuration" +
          (job.result ? ": " + job.result->error() : std::string()));
  }
  return std::move(**job.result);
}

// Lets the event decision below act on a real shell window through WindowOps.
class ShellWindowOps final : public WindowOps {
 public:
  explicit ShellWindowOps(shell::Window& window) : window_(window) {}
  void hide() override { window_.hide(); }

 private:
  shell::Window& window_;
};

// A call's answer handed to the page: a reply's JSON text as the value or as the error, or the
// argument layer's refusal.
void send_answer(shell::PageReply& page, const commands::Answer& answer) {
  // A refusal from the argument layer, a successful reply's JSON as the value, or a failed reply's
  // JSON as the error.
  if (const auto* refusal = std::get_if<commands::Refusal>(&answer)) {
    page.refuse(refusal->message);
  } else if (const auto& reply = std::get<commands::Reply>(answer); reply.ok) {
    page.ok_text(reply.json);
  } else {
    page.err_text(reply.json);
  }
}

}  // namespace

void setup_app(shell::AppHandle app, zt::poller::IntervalReceiver poll_rx) {
  const auto app_object = app.state<commands::App>();
  const auto settings = lifecycle::read_lifecycle(app_object->lifecycle_file());
  bool tray_created = false;
  if (settings.showTray) {
    if (tray::init_icon(app, process_shell_ops(app))) {
      tray_created = true;
      tray::refresh(app);
    }
  }
  // Start hidden takes effect only when the icon was created here and a tray host is available;
  // otherwise the window stays shown.
  if (settings.startHidden && tray_created && tray::host_available()) {
    if (auto w = app.window("main")) w->hide();
  }
  app_object->app_state->set_notif_prefs(
      notifier::read_notification_prefs(app_object->notification_prefs_file()));
  auto sink = std::make_shared<ShellSink>(app);
  (void)zt::poller::spawn_poller(app.executor(), app_object->app_state, app_object->client_slot,
                                 sink, std::move(poll_rx), {},
                                 [app_object] { app_object->follow_port_after_failure(); });
}

void handle_window_event(commands::App& app, bool tray_icon_exists, WindowOps& window,
                         shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::closeRequested:
      if (!tray_icon_exists) return;  // the window closes; the program ends with its last window
      // Hiding and preventing the close keeps the window alive, and polling switches to the hidden
      // mode.
      window.hide();
      event.prevent_close();
      app.apply_poll_mode(false);
      return;
    case shell::WindowEvent::Kind::focused:
      // Only gaining focus acts; losing it changes nothing.
      if (event.focused) app.apply_poll_mode(true);
      return;
    case shell::WindowEvent::Kind::other:
      return;
  }
}

void handle_window_event(shell::AppHandle app, shell::Window& window, shell::WindowEvent& event) {
  const auto app_object = app.state<commands::App>();
  ShellWindowOps ops(window);
  // Whether the tray icon exists is checked at each event, not once at start.
  handle_window_event(*app_object, app.tray_by_id(tray::kIconId).has_value(), ops, event);
}

void handle_second_instance(shell::AppHandle app, const std::vector<std::string>&,
                            const std::string&) {
  const auto app_object = app.state<commands::App>();
  tray::show_main(*app_object, process_shell_ops(app));
}

void run(RunParameters parameters) {
  // The channel starts at 2000 ms.
  auto [poll_tx, poll_rx] = zt::poller::interval_channel(std::chrono::milliseconds{2000});
  auto app_state = std::make_shared<state::AppState>();
  auto client_slot = std::make_shared<state::ClientSlot>();
  auto host =
      std::make_unique<platform::linux::LinuxPlatform>(platform::linux::LinuxPlatform::system(
          std::move(parameters.zt_data_dir), std::move(parameters.programs)));
  auto app =
      std::make_shared<commands::App>(app_state, client_slot, std::move(host), std::move(poll_tx),
                                      commands::PollIntervals::Values{2000, 15000});
  (void)app->init_client();

  // The setup step owns the receiving end until it runs once.
  auto receiver = std::make_shared<std::optional<zt::poller::IntervalReceiver>>(std::move(poll_rx));

  shell::Builder builder;
  builder.single_instance(handle_second_instance)
      .manage(app)
      .invoke_handler([](shell::AppHandle h, shell::Invocation& inv) {
        const auto app_object = h.state<commands::App>();
        shell::PageReplyPtr page = inv.reply;
        // The reply pointer is copied into the callback, so the answer can be sent after dispatch
        // returns.
        return commands::dispatch_command(
            *app_object, process_shell_ops(h), inv.cmd, inv.args,
            [page](const commands::Answer& answer) { send_answer(*page, answer); });
      })
      .setup([receiver, after_setup = std::move(parameters.after_setup)](shell::AppHandle h) {
        // A repeated setup finds the receiver already taken and returns, so the poller and
        // after_setup start at most once.
        if (!*receiver) return;
        auto rx = std::move(**receiver);
        receiver->reset();
        setup_app(h, std::move(rx));
        if (after_setup) after_setup(h);
      })
      .on_window_event([](shell::AppHandle h, shell::Window& w, shell::WindowEvent& ev) {
        handle_window_event(h, w, ev);
      });

  // A failed configuration ends the process here, before the shell is built.
  auto config = config_on_big_stack();
  tray::set_builtin_icons(tray_icon_images());
  auto application = builder.build(std::move(config));
  if (!application) fatal("error while running QuellMar: " + application.error());
  application->run();
}

}  // namespace quellmar
