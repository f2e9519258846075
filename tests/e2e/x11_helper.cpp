// Small X11 tool for the end-to-end tests and the benches (no window manager runs under Xvfb):
//   qm-x11-helper state TITLE      prints "mapped", "unmapped" or "absent" for the top-level window
//   qm-x11-helper close TITLE      sends WM_DELETE_WINDOW to it, as a window manager's close button
//   qm-x11-helper geometry TITLE   prints "X Y WIDTH HEIGHT" of it on the screen
//   qm-x11-helper click X,Y        moves the pointer there and clicks the left button (XTEST)
//   qm-x11-helper shot FILE.png    saves the whole screen
//   qm-x11-helper list -           prints every top-level window: id, map state, size, name
//   qm-x11-helper watch TITLE T0_NS [--min-gap-ms N] [--change-share S] [--shots DIR]
//                                  follows the window frame by frame (below)
//
// watch: follows one top-level window from the moment it maps and reports, on standard output, when
// its picture changes. T0_NS is the CLOCK_MONOTONIC time (ns) the times are counted from (0: the
// clock's own origin, for a caller that notes the program's exec on the same clock). After "ready"
// (the root's events are selected), every line is "<event> <ms since T0> [details]":
//   mapped MS                       the window became viewable
//   blank MS RRGGBB                 a frame of one colour (fewer than 64 pixels differ from its mode)
//   first-paint MS                  the first frame that is not of one colour
//   settled MS SHARE                a frame differing from the last settled one in more than
//                                   --change-share of its pixels (default 0.005): the candidate
//                                   "frame that stays"; the last such line before the end wins
//   damage MS PIXELS N X Y W H      the area the window's contents were redrawn in since the
//                                   last such line (the union of one batch of X damage, in pixels),
//                                   made of N rectangles within the bounds X Y W H
//   size MS W H                     the window's size, once it is mapped
//   frames N                        at the end: how many frames were grabbed
// Frames are grabbed on XDamage notifications, at most one per --min-gap-ms (default 8). SIGTERM or
// SIGINT ends the watch; with --shots the frames at mapping, first paint and the last settled frame
// are then written there as mapped.png, first-paint.png and complete.png.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

bool title_is(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  bool same = false;
  if (XFetchName(d, w, &name) && name) {
    same = title == name;
    XFree(name);
  }
  if (!same) {
    const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      same = title == reinterpret_cast<char*>(data);
      XFree(data);
    }
  }
  return same;
}

// The first top-level window of that title; with viewable, the first one that is also mapped.
Window find(Display* d, Window root, const std::string& title, bool viewable = false) {
  Window r, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (viewable && (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable)) continue;
    if (title_is(d, kids[i], title)) found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;  // 0xRRGGBB
};

bool grab(Display* d, Window w, Frame& f) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  f.width = a.width;
  f.height = a.height;
  f.px.resize(static_cast<std::size_t>(a.width) * a.height);
  const bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 &&
                      img->green_mask == 0xff00 && img->blue_mask == 0xff &&
                      img->byte_order == LSBFirst;
  for (int y = 0; y < a.height; ++y) {
    std::uint32_t* out = &f.px[static_cast<std::size_t>(y) * a.width];
    if (direct) {
      std::memcpy(out, img->data + static_cast<std::size_t>(y) * img->bytes_per_line,
                  static_cast<std::size_t>(a.width) * 4);
      for (int x = 0; x < a.width; ++x) out[x] &= 0xffffff;
    } else {
      for (int x = 0; x < a.width; ++x)
        out[x] = static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff);
    }
  }
  XDestroyImage(img);
  return true;
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int s = 0; s < 24; s += 8) {
    const int ca = static_cast<int>((a >> s) & 0xff), cb = static_cast<int>((b >> s) & 0xff);
    if (std::abs(ca - cb) > 16) return false;
  }
  return true;
}

// The most common colour of a sample of the frame, and how many pixels are not near it.
std::pair<std::uint32_t, std::size_t> mode_colour(const Frame& f) {
  std::unordered_map<std::uint32_t, int> counts;
  for (std::size_t i = 0; i < f.px.size(); i += 97) ++counts[f.px[i]];
  std::uint32_t mode = 0;
  int best = -1;
  for (const auto& [c, n] : counts)
    if (n > best) best = n, mode = c;
  std::size_t off = 0;
  for (const auto p : f.px) off += !near(p, mode);
  return {mode, off};
}

double changed_share(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) n += !near(a.px[i], b.px[i]);
  return a.px.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(a.px.size());
}

bool save(const Frame& f, const std::string& path) {
  if (f.px.empty()) return false;
  std::vector<guchar> rgb(f.px.size() * 3);
  for (std::size_t i = 0; i < f.px.size(); ++i) {
    rgb[i * 3] = static_cast<guchar>(f.px[i] >> 16);
    rgb[i * 3 + 1] = static_cast<guchar>(f.px[i] >> 8);
    rgb[i * 3 + 2] = static_cast<guchar>(f.px[i]);
  }
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, f.width,
                                           f.height, f.width * 3, nullptr, nullptr);
  const bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

// Windows come and go while the watch looks at them (a BadWindow for one destroyed a moment ago);
// such an error only means that window is gone.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// argv: TITLE T0_NS [options], after the subcommand.
int watch(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: qm-x11-helper watch TITLE T0_NS [--min-gap-ms N] [--change-share S] "
                 "[--shots DIR]\n");
    return 2;
  }
  const std::string title = argv[0];
  const std::int64_t t0 = std::strtoll(argv[1], nullptr, 10);
  std::int64_t min_gap_ns = 8'000'000;
  double change_share = 0.005;
  std::string shots;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--min-gap-ms")
      min_gap_ns = std::strtoll(argv[i + 1], nullptr, 10) * 1'000'000;
    else if (opt == "--change-share")
      change_share = std::strtod(argv[i + 1], nullptr);
    else if (opt == "--shots")
      shots = argv[i + 1];
    else
      return 2;
  }

  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  sigprocmask(SIG_BLOCK, &sigs, nullptr);
  const int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);

  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  XSetErrorHandler(ignore_x_error);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) return 4;
  int fixes_event = 0, fixes_error = 0, major = 2, minor = 0;
  if (!XFixesQueryExtension(d, &fixes_event, &fixes_error)) return 4;
  XFixesQueryVersion(d, &major, &minor);
  major = 1, minor = 1;
  XDamageQueryVersion(d, &major, &minor);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);

  auto ms = [&](std::int64_t t) { return static_cast<double>(t - t0) / 1e6; };
  Window win = find(d, DefaultRootWindow(d), title, true);
  Damage damage = 0;
  const XserverRegion parts = XFixesCreateRegion(d, nullptr, 0);
  Frame frame, mapped_frame, first_frame, settled;
  bool painted = false, dirty = false, have_mapped = false;
  std::uint32_t blank = 0x1000000;
  std::int64_t last_grab = 0;
  long frames = 0;

  auto start_watch = [&](std::int64_t t) {
    std::printf("mapped %.1f\n", ms(t));
    XWindowAttributes a;
    if (XGetWindowAttributes(d, win, &a))
      std::printf("size %.1f %d %d\n", ms(t), a.width, a.height);
    std::fflush(stdout);
    damage = XDamageCreate(d, win, XDamageReportNonEmpty);
    dirty = true;
  };
  if (win) start_watch(now_ns());

  auto take_frame = [&]() {
    const std::int64_t t = now_ns();
    if (!grab(d, win, frame)) return;
    ++frames;
    last_grab = t;
    dirty = false;
    if (!have_mapped) mapped_frame = frame, have_mapped = true;
    const auto [mode, off] = mode_colour(frame);
    if (!painted && off < 64) {
      if (mode != blank) std::printf("blank %.1f %06x\n", ms(t), mode);
      blank = mode;
    } else if (!painted) {
      painted = true;
      first_frame = frame;
      std::printf("first-paint %.1f\n", ms(t));
    }
    const double share = changed_share(frame, settled);
    if (share > change_share) {
      settled = frame;
      std::printf("settled %.1f %.4f\n", ms(t), share);
    }
    std::fflush(stdout);
  };

  bool running = true;
  while (running) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && !win && title_is(d, ev.xmap.window, title)) {
        win = ev.xmap.window;
        start_watch(now_ns());
      } else if (win && ev.type == damage_event + XDamageNotify) {
        // The region redrawn since the last subtraction: a union, so overlapping redraws count once.
        XDamageSubtract(d, damage, None, parts);
        int n = 0;
        XRectangle* rects = XFixesFetchRegion(d, parts, &n);
        long area = 0;
        int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
        for (int i = 0; i < n; ++i) {
          const XRectangle& r = rects[i];
          area += static_cast<long>(r.width) * r.height;
          x0 = std::min<int>(x0, r.x), y0 = std::min<int>(y0, r.y);
          x1 = std::max(x1, r.x + r.width), y1 = std::max(y1, r.y + r.height);
        }
        if (rects) XFree(rects);
        if (n > 0)
          std::printf("damage %.1f %ld %d %d %d %d %d\n", ms(now_ns()), area, n, x0, y0, x1 - x0,
                      y1 - y0);
        dirty = true;
      }
    }
    int timeout = -1;
    if (win && dirty) {
      const std::int64_t wait = last_grab + min_gap_ns - now_ns();
      if (wait <= 0) {
        take_frame();
        continue;
      }
      timeout = static_cast<int>(wait / 1'000'000) + 1;
    } else if (!win) {
      timeout = 5;  // a window mapped before the root's events were selected
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {sfd, POLLIN, 0}};
    poll(fds, 2, timeout);
    if (fds[1].revents & POLLIN) running = false;
    if (!win && (win = find(d, DefaultRootWindow(d), title, true))) start_watch(now_ns());
  }
  std::printf("frames %ld\n", frames);
  std::fflush(stdout);
  if (!shots.empty()) {
    save(mapped_frame, shots + "/mapped.png");
    save(first_frame, shots + "/first-paint.png");
    save(settled, shots + "/complete.png");
  }
  XCloseDisplay(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "watch") return watch(argc - 2, argv + 2);
  if (argc != 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const std::string cmd = argv[1];
  const Window root = DefaultRootWindow(d);
  if (cmd == "list") {
    Window r, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    XQueryTree(d, root, &r, &parent, &kids, &n);
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      XFetchName(d, kids[i], &name);
      XWindowAttributes a;
      XGetWindowAttributes(d, kids[i], &a);
      std::printf("0x%lx %d %dx%d %s\n", kids[i], a.map_state, a.width, a.height,
                  name ? name : "-");
      if (name) XFree(name);
    }
    if (kids) XFree(kids);
    return 0;
  }
  if (cmd == "state") {
    const Window w = find(d, root, argv[2]);
    if (!w) {
      std::puts("absent");
      return 0;
    }
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    std::puts(a.map_state == IsViewable ? "mapped" : "unmapped");
    return 0;
  }
  if (cmd == "close") {
    const Window w = find(d, root, argv[2]);
    if (!w) return 1;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    // A round trip, not just a flush: the X server drops the unread requests of a client whose
    // connection it sees hung up, so exiting right after writing the request loses it now and then.
    XSync(d, False);
    return 0;
  }
  if (cmd == "geometry") {
    const Window w = find(d, root, argv[2]);
    if (!w) return 1;
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    std::printf("%d %d %d %d\n", x, y, a.width, a.height);
    return 0;
  }
  if (cmd == "click") {
    int x = 0, y = 0;
    if (std::sscanf(argv[2], "%d,%d", &x, &y) != 2) return 2;
    int event, error, major, minor;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) return 1;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return 0;
  }
  if (cmd == "shot") {
    Frame screen;
    return grab(d, root, screen) && save(screen, argv[2]) ? 0 : 1;
  }
  return 2;
}
