// Watches one top-level window from the moment it maps and reports, on standard output, when its
// picture changes, for the start-up bench:
//
//   qm-frame-watch TITLE T0_NS [--min-gap-ms N] [--change-share S] [--shots DIR]
//
// T0_NS is the CLOCK_MONOTONIC time (ns) the times are counted from (0: the clock's own origin, for
// a caller that notes the program's exec on the same clock). After "ready" (the root's events are
// selected), every line is "<event> <ms since T0> [details]":
//   mapped MS                       the window became viewable
//   blank MS RRGGBB                 a frame of one colour (fewer than 64 pixels differ from its
//   mode) first-paint MS                  the first frame that is not of one colour settled MS
//   SHARE                a frame differing from the last settled one in more than
//                                   --change-share of its pixels (default 0.005): the candidate
//                                   "frame that stays"; the last such line before the end wins
//   damage MS PIXELS N X Y W H      the area the window's contents were redrawn in since the
//                                   last such line (the union of one batch of X damage, in pixels),
//                                   made of N rectangles within the bounds X Y W H
//   size MS W H                      the window's size, once it is mapped
//   frames N                        at the end: how many frames were grabbed
// Frames are grabbed on XDamage notifications, at most one per --min-gap-ms (default 8). SIGTERM or
// SIGINT ends the watch; with --shots the frames at mapping, first paint and the last settled frame
// are then written there as mapped.png, first-paint.png and complete.png.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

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

bool title_is(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  bool same = false;
  if (XFetchName(d, w, &name) && name) {
    same = title == name;
    XFree(name);
  }
  return same;
}

Window find(Display* d, const std::string& title) {
  Window r, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &r, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable &&
        title_is(d, kids[i], title))
      found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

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

void save(const Frame& f, const std::string& path) {
  if (f.px.empty()) return;
  std::vector<guchar> rgb(f.px.size() * 3);
  for (std::size_t i = 0; i < f.px.size(); ++i) {
    rgb[i * 3] = static_cast<guchar>(f.px[i] >> 16);
    rgb[i * 3 + 1] = static_cast<guchar>(f.px[i] >> 8);
    rgb[i * 3 + 2] = static_cast<guchar>(f.px[i]);
  }
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, f.width,
                                           f.height, f.width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

// Windows come and go while the watch looks at them (a BadWindow for one destroyed a moment ago);
// such an error only means that window is gone.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: qm-frame-watch TITLE T0_NS [--min-gap-ms N] [--change-share S] "
                 "[--shots DIR]\n");
    return 2;
  }
  const std::string title = argv[1];
  const std::int64_t t0 = std::strtoll(argv[2], nullptr, 10);
  std::int64_t min_gap_ns = 8'000'000;
  double change_share = 0.005;
  std::string shots;
  for (int i = 3; i + 1 < argc; i += 2) {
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
  Window win = find(d, title);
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
    if (!win && (win = find(d, title))) start_watch(now_ns());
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
