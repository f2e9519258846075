#include "shell/appindicator.hpp"

#include <dlfcn.h>

namespace shell::indicator {
namespace {

template <typename Fn>
bool load(void* lib, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  return out != nullptr;
}

const Api* load_api() {
  static constexpr const char* kLibraries[] = {"libayatana-appindicator3.so.1",
                                               "libappindicator3.so.1"};
  for (const char* name : kLibraries) {
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    static Api a;
    Api candidate;
    if (load(lib, "app_indicator_new", candidate.create) &&
        load(lib, "app_indicator_set_status", candidate.set_status) &&
        load(lib, "app_indicator_set_menu", candidate.set_menu) &&
        load(lib, "app_indicator_set_icon_full", candidate.set_icon_full) &&
        load(lib, "app_indicator_set_icon_theme_path", candidate.set_icon_theme_path) &&
        load(lib, "app_indicator_set_title", candidate.set_title)) {
      load(lib, "app_indicator_set_secondary_activate_target",
           candidate.set_secondary_activate_target);
      a = candidate;
      return &a;  // the library stays loaded for the life of the process
    }
    dlclose(lib);
  }
  return nullptr;
}

}  // namespace

const Api* api() {
  static const Api* loaded = load_api();
  return loaded;
}

}  // namespace shell::indicator
