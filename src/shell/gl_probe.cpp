#include "shell/gl_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>

namespace shell {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

// Whether the space-separated EGL extension list names `extension` exactly (not as a prefix).
bool has_egl_extension(std::string_view extensions, std::string_view extension) {
  if (extension.empty()) return false;
  for (std::size_t at = extensions.find(extension); at != std::string_view::npos;
       at = extensions.find(extension, at + 1)) {
    const std::size_t after = at + extension.size();
    const bool starts = at == 0 || extensions[at - 1] == ' ';
    const bool ends = after == extensions.size() || extensions[after] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The renderer string of the context current on this thread, if any.
std::optional<std::string> current_renderer() {
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  const unsigned char* text = get_string ? get_string(kGlRenderer) : nullptr;
  if (!text) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text));
}

std::optional<std::string> renderer_on(EGLDisplay dpy) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const char* extensions = eglQueryString(dpy, EGL_EXTENSIONS);
  const ProbePlan plan = plan_probe(extensions ? extensions : "");
  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!plan.configless) {
    // A config's surface type defaults to window: without a surface any type will do.
    const EGLint surface_type = plan.surfaceless ? EGL_DONT_CARE : EGL_PBUFFER_BIT;
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, surface_type, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(dpy, config_attribs, &config, 1, &count) || count < 1) {
      return std::nullopt;
    }
  }
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  EGLSurface surface = EGL_NO_SURFACE;
  if (!plan.surfaceless) {
    const EGLint surface_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(dpy, config, surface_attribs);
  }
  std::optional<std::string> out;
  if ((plan.surfaceless || surface != EGL_NO_SURFACE) &&
      eglMakeCurrent(dpy, surface, surface, context)) {
    out = current_renderer();
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(dpy, surface);
  eglDestroyContext(dpy, context);
  return out;
}

// The renderer on an EGL display of `platform` for `native`, initialised for the probe only.
std::optional<std::string> renderer_of(EGLenum platform, void* native) {
  auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get) return std::nullopt;
  EGLDisplay dpy = get(platform, native, nullptr);
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) return std::nullopt;
  auto renderer = renderer_on(dpy);
  eglReleaseThread();
  eglTerminate(dpy);
  return renderer;
}

}  // namespace

std::optional<std::string> probe_gl_renderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    return renderer_of(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display));
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
    // A connection of its own to GDK's compositor: after eglTerminate Mesa cannot initialise EGL
    // on the same wl_display again, which would leave GDK's connection without GL.
    wl_display* own = wl_display_connect(gdk_display_get_name(display));
    if (!own) return std::nullopt;
    auto renderer = renderer_of(EGL_PLATFORM_WAYLAND_KHR, own);
    wl_display_disconnect(own);
    return renderer;
  }
#endif
  return std::nullopt;
}

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                         "software rasterizer"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

ProbePlan plan_probe(std::string_view extensions) {
  ProbePlan plan;
  plan.surfaceless = has_egl_extension(extensions, "EGL_KHR_surfaceless_context");
  // A pbuffer needs a config of its own, so going without one pays only without a surface.
  plan.configless = plan.surfaceless && has_egl_extension(extensions, "EGL_KHR_no_config_context");
  return plan;
}

}  // namespace shell
