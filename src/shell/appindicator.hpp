#pragma once
// The few functions of libayatana-appindicator3 (or libappindicator3) the tray uses, loaded at run
// time so the program runs without the library.

#include <gtk/gtk.h>

namespace shell::indicator {

struct Api {
  using NewFn = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatusFn = void (*)(void* self, int status);
  using SetMenuFn = void (*)(void* self, GtkMenu* menu);
  using SetIconFullFn = void (*)(void* self, const char* icon_name, const char* description);
  using SetThemePathFn = void (*)(void* self, const char* path);
  using SetTitleFn = void (*)(void* self, const char* title);
  using SetSecondaryTargetFn = void (*)(void* self, GtkWidget* item);
  using GetTypeFn = GType (*)();

  NewFn create = nullptr;
  SetStatusFn set_status = nullptr;
  SetMenuFn set_menu = nullptr;
  SetIconFullFn set_icon_full = nullptr;
  SetThemePathFn set_icon_theme_path = nullptr;
  SetTitleFn set_title = nullptr;
  SetSecondaryTargetFn set_secondary_activate_target = nullptr;  // may be missing
  GetTypeFn get_type = nullptr;                                  // may be missing

  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusPassive = 0;
  static constexpr int kStatusActive = 1;
};

// The loaded library, or nullptr when neither library (or one of its functions) is there.
const Api* api();

// While no tray host is there (none yet, or one restarting), the library stands in with a
// GtkStatusIcon of its own, and takes it down when a host appears. Such an icon needs an X11
// display: elsewhere it shows nothing and trips GTK's assertions. Off for every indicator of the
// process; the icon then simply registers again with the next host.
void no_status_icon_stand_in(const Api& api);

}  // namespace shell::indicator
