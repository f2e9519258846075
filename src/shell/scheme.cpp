#include <libsoup/soup.h>

#include <cstring>

#include "shell/core.hpp"

namespace shell {
namespace {

void finish_with(WebKitURISchemeRequest* request, Core* core, guint status, const char* reason,
                 std::string_view mime, std::string body) {
  const auto size = body.size();
  const glib::Bytes bytes(g_bytes_new(body.data(), size));
  const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const glib::Object<WebKitURISchemeResponse> owned(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  WebKitURISchemeResponse* response = owned.get();
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string mime_text(mime);
  webkit_uri_scheme_response_set_content_type(response, mime_text.c_str());
  // Once a response has its own header list WebKit ignores the separate content type, so the
  // type goes into the list too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime_text.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", core->csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<Core*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The address has been converted once to be read at all; one over the cap is answered before
  // anything else is done with it (its path would be a second conversion of the same size).
  if (uri && std::strlen(uri) > kAddressCap) {
    finish_with(request, core, 414, "URI Too Long", "text/plain; charset=utf-8",
                "address too long");
    return;
  }
  const std::string origin_prefix = core->config.page.origin() + "/";
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = nullptr;
  if (uri && std::string_view(uri).starts_with(origin_prefix) && path) {
    file = find_file(core->config.assets.web, path);
  }
  if (file) {
    if (auto bytes = file_bytes(*file)) {
      finish_with(request, core, 200, "OK", file->mime, std::move(*bytes));
      return;
    }
    finish_with(request, core, 500, "Internal Server Error", "text/plain; charset=utf-8",
                "embedded file does not decode");
    return;
  }
  finish_with(request, core, 404, "Not Found", "text/plain; charset=utf-8", "not found");
}

bool same_origin(const Core* core, const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u.starts_with(core->config.page.origin() + "/");
}

}  // namespace shell
