#pragma once
// What GL the desktop session offers: the renderer string of a throw-away EGL context on GDK's
// display, and whether that renderer is one of Mesa's software rasterisers.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// GL_RENDERER of an OpenGL ES context on the default GDK display: its X11 display, or on Wayland a
// connection of the probe's own to the same compositor; nullopt when no EGL context can be made
// there. Call after GTK is initialised and before WebKit uses EGL.
std::optional<std::string> probe_gl_renderer();

// Whether `renderer` names a software rasteriser (llvmpipe, softpipe, swrast, "Software
// Rasterizer"), compared without regard to case.
bool is_software_renderer(std::string_view renderer);

// How the probe makes its context current, from the display's EGL extension list. Not every
// display offers a pbuffer config (Mesa's Wayland platform offers none), so a context without a
// surface comes first: `surfaceless` when the display has EGL_KHR_surfaceless_context, and then
// `configless` when it also has EGL_KHR_no_config_context (no config at all); otherwise a 1x1
// pbuffer with a config that supports one.
struct ProbePlan {
  bool surfaceless = false;
  bool configless = false;
};
ProbePlan plan_probe(std::string_view extensions);  // extensions: space-separated names

}  // namespace shell
