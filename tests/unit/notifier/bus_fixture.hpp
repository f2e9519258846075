// A fake org.freedesktop.Notifications service that records every Notify call it receives, for
// a private session bus (test_support::PrivateBus).
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "glib/owned.hpp"
#include "support/bus_connection.hpp"

namespace test_support {

// One received Notify call.
struct NotifyCall {
  std::string app_name;
  // Zero when the call asked for a new notification.
  guint32 replaces_id = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // value printed with g_variant_print
  // The eighth Notify argument, in milliseconds as sent by the caller.
  gint32 expire_timeout = 0;
};

// The fake notification service, on its own connection and main-loop thread. With a
// `reply_delay` it answers each call that much later, as a slow notification daemon does, and
// counts how many calls it held unanswered at once.
class FakeNotifications {
 public:
  // The mutex is taken before the thread starts, and the predicate wait blocks until run sets
  // ready_. On a connection or registration error, the constructor joins the thread, releases the
  // loop and context, and throws the message.
  explicit FakeNotifications(const std::string& address,
                             std::chrono::milliseconds reply_delay = std::chrono::milliseconds(0))
      : reply_delay_(reply_delay),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this, address] { run(address); });
    ready_cv_.wait(lock, [this] { return ready_; });
    if (!error_.empty()) {
      lock.unlock();
      thread_.join();
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
      throw std::runtime_error(error_);
    }
  }
  ~FakeNotifications() {
    // Runs inside the loop, so a quit cannot come before the loop started.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // Joining waits for run to leave the loop and finish its own unregistering and closing. Only
    // after that are the loop and context released.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  // Waits until `count` calls arrived (or the timeout passed) and returns what arrived.
  std::vector<NotifyCall> wait_calls(std::size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    calls_cv_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    return calls_;
  }

  // Waits (generously) until every call that arrived was answered.
  void wait_answered() {
    // calls_cv_ is also signalled by answer, so this wakes when the last pending reply goes out,
    // or after 120 seconds.
    std::unique_lock lock(mutex_);
    calls_cv_.wait_for(lock, std::chrono::seconds(120), [&] { return unanswered_ == 0; });
  }

  // The most calls that had arrived and were not answered yet, at any moment.
  std::size_t most_unanswered() {
    std::lock_guard lock(mutex_);
    return most_unanswered_;
  }

 private:
  // Declares only Notify, with the eight inputs s u s s s as a{sv} i and one u output; on_call's
  // format string must match this list.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/>"
      "</method></interface></node>";

  // Runs on the fake's loop thread for each incoming method call. A call other than Notify gets an
  // error reply. A Notify call is parsed, recorded under the mutex and counted as unanswered, then
  // answered at once or after reply_delay_.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer user_data) {
    auto* self = static_cast<FakeNotifications*>(user_data);
    if (g_strcmp0(method, "Notify") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Unknown", "unknown");
      return;
    }
    NotifyCall call;
    const gchar *app, *icon, *summary, *body;
    GVariantIter *actions, *hints;
    // The &s forms borrow strings from params, so each is copied into the NotifyCall before the
    // handler returns.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &call.replaces_id, &icon, &summary, &body,
                  &actions, &hints, &call.expire_timeout);
    call.app_name = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    const gchar* key;
    GVariant* value;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      // Printing with type annotation TRUE keeps the value's literal form; for example, a string
      // hint is stored with its single quotes.
      gchar* printed = g_variant_print(value, TRUE);
      call.hints[key] = printed;
      g_free(printed);
      // Each "v" value comes out as a new reference and is released here; the "&s" key stays
      // borrowed.
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
      ++self->unanswered_;
      self->most_unanswered_ = std::max(self->most_unanswered_, self->unanswered_);
      // Waking wait_calls here lets a test see a call before it is answered.
      self->calls_cv_.notify_all();
    }
    // Without a delay the reply is sent before on_call returns, so no call stays unanswered.
    if (self->reply_delay_.count() == 0) {
      self->answer(invocation);
      return;
    }
    // Pending carries the fake and the invocation to the timer callback, which frees it after
    // replying.
    struct Pending {
      FakeNotifications* self;
      GDBusMethodInvocation* invocation;
    };
    // The timer is attached to context_, so the delayed reply is sent from the loop thread; after
    // attaching, the context holds the only reference to the source.
    GSource* later = g_timeout_source_new(static_cast<guint>(self->reply_delay_.count()));
    g_source_set_callback(
        later,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          pending->self->answer(pending->invocation);
          delete pending;
          return G_SOURCE_REMOVE;
        },
        new Pending{self, invocation}, nullptr);
    g_source_attach(later, self->context_);
    g_source_unref(later);
  }

  // Takes the call off the unanswered count and wakes waiters before replying with the single u
  // value 7. Returning the value hands the invocation back to GIO.
  void answer(GDBusMethodInvocation* invocation) {
    {
      std::lock_guard lock(mutex_);
      --unanswered_;
      calls_cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  // Pushing context_ as the thread default makes the connection and its call dispatch use this
  // loop. Startup errors are published together with ready_, and the loop runs only when there
  // were none. Teardown then unregisters, frees the interface info, and closes the connection.
  void run(const std::string& address) {
    GMainContext* context = context_;
    g_main_context_push_thread_default(context);
    glib::Error error;
    GDBusConnection* conn = connect_to_bus(address, glib::out(error));
    guint registration = 0;
    GDBusNodeInfo* info = nullptr;
    if (conn != nullptr) {
      // Keeps a closed connection from ending the test process.
      g_dbus_connection_set_exit_on_close(conn, FALSE);
      info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // Static storage keeps the vtable alive for as long as the object stays registered.
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                                       info->interfaces[0], &vtable, this, nullptr,
                                                       glib::out(error));
      // The service name is requested only after the object is registered, so the name is never
      // owned without the object behind it.
      if (registration != 0) request_name(conn, "org.freedesktop.Notifications", glib::out(error));
    }
    {
      std::lock_guard lock(mutex_);
      if (error != nullptr) error_ = error->message;
      ready_ = true;
      ready_cv_.notify_all();
    }
    if (error_.empty()) g_main_loop_run(loop_);
    if (registration != 0) g_dbus_connection_unregister_object(conn, registration);
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (conn != nullptr) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(context);
  }

  std::chrono::milliseconds reply_delay_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  // Guards ready_, error_, calls_, unanswered_ and most_unanswered_, which the loop thread and
  // test threads share.
  std::mutex mutex_;
  // ready_cv_ signals startup once; calls_cv_ signals both arrivals and answers.
  std::condition_variable ready_cv_, calls_cv_;
  bool ready_ = false;
  std::string error_;
  std::vector<NotifyCall> calls_;
  std::size_t unanswered_ = 0;
  std::size_t most_unanswered_ = 0;
};

}  // namespace test_support
