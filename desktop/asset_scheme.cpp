/*
 * Hooks the application's custom scheme into a WebKit context. Each request is answered from the
 * asset table through serve_asset: the body goes to WebKit without a copy, with status 200, the
 * content security policy and no caching. Registration also marks the scheme secure and
 * CORS-enabled, and is_app_uri tells navigations inside the origin from all others.
 */
#include "desktop/asset_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "desktop/app_config.h"
#include "desktop/asset_server.h"

namespace vyn::desktop {

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* table = static_cast<AssetTable*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*table, path != nullptr ? path : "/");
  if (!served) {
    // Only a table with no usable page fails here, because an unknown path has already fallen back
    // to the index.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page in this build");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The size is read before the body moves. The heap string then belongs to the GBytes, whose free
  // function deletes it once the stream is done with it.
  auto size = static_cast<gint64>(served->body.size());
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, AssetTable assets) {
  std::string scheme(kScheme);
  // The span is copied to the heap as the handler's data and deleted when the registration ends.
  // Only the span is copied, so the assets themselves must outlive the context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, new AssetTable(assets),
                                         [](gpointer p) { delete static_cast<AssetTable*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_app_uri(std::string_view uri) {
  std::string prefix = std::string(kAppOrigin) + "/";
  return uri == kAppOrigin || uri.starts_with(prefix);
}

}  // namespace vyn::desktop
