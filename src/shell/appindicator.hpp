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

  NewFn create = nullptr;
  SetStatusFn set_status = nullptr;
  SetMenuFn set_menu = nullptr;
  SetIconFullFn set_icon_full = nullptr;
  SetThemePathFn set_icon_theme_path = nullptr;
  SetTitleFn set_title = nullptr;
  SetSecondaryTargetFn set_secondary_activate_target = nullptr;  // may be missing

  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusPassive = 0;
  static constexpr int kStatusActive = 1;
};

// The loaded library, or nullptr when neither library (or one of its functions) is there.
const Api* api();

}  // namespace shell::indicator
