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
      load(lib, "app_indicator_get_type", candidate.get_type);
      a = candidate;
      return &a;  // the library stays loaded for the life of the process
    }
    dlclose(lib);
  }
  return nullptr;
}

// The start of AppIndicatorClass, as both libraries lay it out: the parent class, seven signal
// slots and one reserved slot, then the two overridable functions of the stand-in icon.
struct ClassHead {
  GObjectClass parent_class;
  void (*slots[8])();
  void* fallback;
  void* unfallback;
};

}  // namespace

void no_status_icon_stand_in(const Api& api) {
  if (!api.get_type) return;
  const GType type = api.get_type();
  GTypeQuery query{};
  g_type_query(type, &query);
  if (query.type == 0 || query.class_size < sizeof(ClassHead)) return;
  // The class reference is kept, so the change lasts as long as the process.
  auto* head = static_cast<ClassHead*>(g_type_class_ref(type));
  head->fallback = nullptr;
}

const Api* api() {
  static const Api* loaded = load_api();
  return loaded;
}

}  // namespace shell::indicator
