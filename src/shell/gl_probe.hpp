#pragma once
// What GL the desktop session offers: the renderer string of a throw-away EGL context on GDK's
// display, and whether that renderer is one of Mesa's software rasterisers.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// GL_RENDERER of an OpenGL ES context on the default GDK display (X11 or Wayland); nullopt when
// no EGL context can be made there. Call after GTK is initialised and before WebKit uses EGL.
std::optional<std::string> probe_gl_renderer();

// Whether `renderer` names a software rasteriser (llvmpipe, softpipe, swrast, "Software
// Rasterizer"), compared without regard to case.
bool is_software_renderer(std::string_view renderer);

}  // namespace shell
