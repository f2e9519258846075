#include <dlfcn.h>
#include <malloc.h>

#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>

#include "shell/core.hpp"
#include "shell/gl_probe.hpp"

namespace shell {

void post_task(Task fn) {
  auto* heap = new Task(std::move(fn));
  const glib::Source source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source.get(), nullptr);
}

void on_ui(Core* core, Task fn) {
  if (core->on_ui_thread()) {
    fn();
  } else {
    post_task(std::move(fn));
  }
}

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

// Decides, before WebKit starts its first web process, whether pages paint without the GPU: only
// when the session's GL is a software rasteriser. On a real GPU nothing changes.
void use_cpu_painting_without_gpu(Core* core) {
  const auto renderer = probe_gl_renderer();
  if (!renderer || !is_software_renderer(*renderer)) return;
  core->software_gl = true;
  // Skia paints tiles on "SkiaGPUWorker" threads through GL since WebKitGTK 2.46 (Skia replaced
  // Cairo, https://bugs.webkit.org/show_bug.cgi?id=270083); on llvmpipe those threads crashed in
  // swrast_dri.so under WebKitGTK 2.50.6. WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 makes every Skia
  // buffer a CPU one (see https://bugs.webkit.org/show_bug.cgi?id=293012). The web processes
  // inherit it; a value the user set is kept.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  std::fprintf(stderr, "GL renderer \"%s\" is a software rasteriser: painting without the GPU\n",
               renderer->c_str());
}

// The page's script is a small interface whose work comes in short bursts (a poll's events, a
// click). JavaScriptCore's optimising compilers (DFG, and FTL above it) compile such code on
// JIT worker threads in the seconds after start for little gain: measured on the dashboard, they
// were about a fifth of the web process's CPU in the ten seconds after its content was complete,
// and their code and compiler state about 1.4 MiB of its anonymous memory. The interpreter and
// the baseline JIT stay. The web processes inherit the setting; a value the user set is kept.
void keep_page_scripts_on_the_first_jit_tiers() {
  setenv("JSC_useDFGJIT", "0", 0);
}

// Memory pressure. WebKit's own defaults let a process grow to the machine's memory (at most
// 3 GB) before it releases anything. Here a process that grows well past what this page needs
// (resident size, shared pages included: about 180 MiB for the web process and 60 MiB for the
// network process) releases its caches past half of its limit and all it can rebuild past three
// quarters, checked every 30 s. Below that nothing runs: lower limits made both processes release
// memory on every check for no measurable gain. Nothing is ever killed.
constexpr unsigned kWebLimitMb = 640;
constexpr unsigned kNetworkLimitMb = 256;
constexpr double kPressurePollS = 30.0;

WebKitMemoryPressureSettings* pressure_settings(unsigned limit_mb) {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, limit_mb);
  // The strict threshold goes up first: each must stay above the conservative one.
  webkit_memory_pressure_settings_set_strict_threshold(s, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(s, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(s, 0);
  webkit_memory_pressure_settings_set_poll_interval(s, kPressurePollS);
  return s;
}

// The network process serves local storage only. Applies to network processes started later.
void set_memory_pressure_limits() {
  WebKitMemoryPressureSettings* s = pressure_settings(kNetworkLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(s);
  webkit_memory_pressure_settings_free(s);
}

}  // namespace

void AppHandle::post(std::function<void()> fn) const {
  post_task(std::move(fn));
}

asio::any_io_executor AppHandle::executor() const {
  std::call_once(core_->pool_once, [this] {
    const unsigned n = 4u;
    core_->pool = new asio::thread_pool(n);
  });
  return core_->pool->get_executor();
}

void AppHandle::spawn(std::function<void()> fn) const {
  asio::post(executor(), std::move(fn));
}

void AppHandle::exit(int status) const {
  core_->exit_status.store(status);
  Core* core = core_;
  on_ui(core, [] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  if (!core->on_ui_thread() && gtk_main_level() == 0) end_process(status);
}

bool AppHandle::on_ui_thread() const {
  return core_->on_ui_thread();
}

const AppConfig& AppHandle::config() const {
  return core_->config;
}

const std::any* AppHandle::find_state(std::type_index type) const {
  const auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : &it->second;
}

void Application::run() {
  Core* core = core_;
  post_task([core] {
    for (const auto& wc : core->config.windows) {
      if (wc.create) create_window(core, wc);
    }
    if (core->setup) core->setup(AppHandle(core));
  });
  gtk_main();
  end_process(core->exit_status.load());
}

// The process's own heap: glibc gives every thread that meets a locked arena a new one, up to eight
// per core, and each keeps what was freed in it. The interface thread, the worker pool and WebKit's
// threads allocate little at a time, so two arenas serve them; measured with 1,000 peers polled,
// the process keeps about 6 MiB less. Set before the first threads start.
Builder::Builder() : core_(new Core) {  // lives for the whole process
  mallopt(M_ARENA_MAX, 2);
}

Builder& Builder::single_instance(SecondInstanceFn fn) {
  core_->second_instance = std::move(fn);
  return *this;
}
Builder& Builder::manage_any(std::type_index type, std::any state) {
  core_->states.emplace(type, std::move(state));
  return *this;
}
Builder& Builder::invoke_handler(InvokeFn fn) {
  core_->invoke = std::move(fn);
  return *this;
}
Builder& Builder::setup(SetupFn fn) {
  core_->setup = std::move(fn);
  return *this;
}
Builder& Builder::on_window_event(WindowEventFn fn) {
  core_->window_event = std::move(fn);
  return *this;
}

std::expected<Application, std::string> Builder::build(AppConfig config) {
  Core* core = core_;
  core->config = std::move(config);
  std::vector<std::string> hashes;
  if (!core->config.assets.script_hash.empty())
    hashes.emplace_back(core->config.assets.script_hash);
  core->csp = csp_text(core->config.csp, hashes);
  core->event_body = event_function_body(core->config.page.event_function);
  core->ui_thread = std::this_thread::get_id();

  g_set_prgname(core->config.program_name.c_str());
  g_set_application_name(core->config.product_name.c_str());

  if (core->second_instance) {
    if (auto fatal = single_instance_guard(core)) return std::unexpected(*fatal);
  }

  // WebKit's compositor talks to the X display from threads of its own; without Xlib's locking the
  // interface thread now and then loses events (a close request among them).
  if (auto* init_threads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "XInitThreads")))
    init_threads();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("failed to initialise GTK (no display)"));
  use_launch_token();
  use_cpu_painting_without_gpu(core);
  keep_page_scripts_on_the_first_jit_tiers();

  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + core->config.identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + core->config.identifier;
  const glib::Object<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  set_memory_pressure_limits();
  WebKitMemoryPressureSettings* pressure = pressure_settings(kWebLimitMb);
  core->web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(core->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string& scheme = core->config.page.scheme;
  webkit_web_context_register_uri_scheme(core->web_context, scheme.c_str(), on_scheme_request, core,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  watch_color_scheme(core);
  return Application(core);
}

}  // namespace shell
