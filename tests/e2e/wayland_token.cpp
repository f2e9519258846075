// qm-wayland-token: asks the compositor of WAYLAND_DISPLAY for an xdg-activation token, as a
// launcher does before it starts a program, and prints it. Exit status 1 when the compositor
// offers no xdg-activation or gives no token.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace {

xdg_activation_v1* activation = nullptr;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{on_global, on_global_remove};

void on_done(void* data, xdg_activation_token_v1*, const char* token) {
  *static_cast<std::string*>(data) = token;
}
const xdg_activation_token_v1_listener kToken{on_done};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (!activation) {
    std::fprintf(stderr, "the compositor offers no xdg_activation_v1\n");
    return 1;
  }
  std::string token;
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(request, &kToken, &token);
  xdg_activation_token_v1_commit(request);
  while (token.empty() && wl_display_dispatch(display) != -1) {
  }
  if (token.empty()) {
    std::fprintf(stderr, "no token came\n");
    return 1;
  }
  std::printf("%s\n", token.c_str());
  wl_display_disconnect(display);
  return 0;
}
