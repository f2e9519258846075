// Small X11 tool for the end-to-end tests (no window manager runs under Xvfb):
//   qm-x11-helper state TITLE      prints "mapped", "unmapped" or "absent" for the top-level window
//   qm-x11-helper close TITLE      sends WM_DELETE_WINDOW to it, as a window manager's close button
//   qm-x11-helper geometry TITLE   prints "X Y WIDTH HEIGHT" of it on the screen
//   qm-x11-helper click X,Y        moves the pointer there and clicks the left button (XTEST)
//   qm-x11-helper shot FILE.png    saves the whole screen
//   qm-x11-helper list -           prints every top-level window: id, map state, size, name
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstddef>
#include <cstdio>
#include <string>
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

Window find(Display* d, Window root, const std::string& title) {
  Window r, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    if (title_is(d, kids[i], title)) found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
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
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 1;
    std::vector<guchar> rgb(static_cast<std::size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        guchar* o = &rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
        o[0] = static_cast<guchar>((p & img->red_mask) >> 16);
        o[1] = static_cast<guchar>((p & img->green_mask) >> 8);
        o[2] = static_cast<guchar>(p & img->blue_mask);
      }
    }
    XDestroyImage(img);
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, a.width,
                                             a.height, a.width * 3, nullptr, nullptr);
    const bool ok = gdk_pixbuf_save(pb, argv[2], "png", nullptr, nullptr);
    g_object_unref(pb);
    return ok ? 0 : 1;
  }
  return 2;
}
