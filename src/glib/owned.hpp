#pragma once
// One owning pointer for GObject and GLib resources: it holds one reference (or the only copy) and
// hands it back with the matching release function when it goes. Header only; every module that
// talks to GLib uses it in place of manual unref calls and hand-written deleters.
//
//   glib::Object<GdkPixbuf> icon(gdk_pixbuf_new_from_stream(...));   // g_object_unref
//   glib::Variant reply(g_dbus_connection_call_sync(...));            // g_variant_unref
//   glib::Chars text(g_strdup(...));                                  // g_free
//
// A call that reports failure through a GError** takes glib::out of a glib::Error, which then owns
// what the call left there (calls whose error nobody reads take nullptr instead):
//
//   glib::Error error;
//   glib::Chars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr,
//                                                       glib::out(error)));
//   if (!address) report(error ? error->message : "unknown");

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>

namespace glib {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};

template <typename T>
using Object = std::unique_ptr<T, Releaser<g_object_unref>>;
using Variant = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
using Bytes = std::unique_ptr<GBytes, Releaser<g_bytes_unref>>;
using Error = std::unique_ptr<GError, Releaser<g_error_free>>;
using Chars = std::unique_ptr<gchar, Releaser<g_free>>;
using NodeInfo = std::unique_ptr<GDBusNodeInfo, Releaser<g_dbus_node_info_unref>>;
using Source = std::unique_ptr<GSource, Releaser<g_source_unref>>;
using Checksum = std::unique_ptr<GChecksum, Releaser<g_checksum_free>>;

// The GError** handed to one call; at the end of the call's full expression `owner` takes what the
// call stored. Made by glib::out.
class ErrorOut {
 public:
  explicit ErrorOut(Error& owner) : owner_(owner) {}
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  ~ErrorOut() { owner_.reset(raw_); }
  operator GError**() { return &raw_; }

 private:
  Error& owner_;
  GError* raw_ = nullptr;
};

// Empties `error` and hands out the slot the next call fills.
inline ErrorOut out(Error& error) {
  error.reset();
  return ErrorOut(error);
}

}  // namespace glib
