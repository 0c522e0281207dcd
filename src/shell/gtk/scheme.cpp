// Answers app:// requests from the bundle compiled into the executable; nothing is read from
// disk and no other host exists.
#include "scheme.h"

#include <libsoup/soup.h>

#include "bundle.h"

namespace tallybarn {
namespace {

constexpr std::string_view kMissingPage =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
    "<title>货栈宝 TallyBarn</title></head><body>页面尚未构建</body></html>";

void respond(WebKitURISchemeRequest* request, int status, std::string_view body,
             std::string_view contentType, std::string_view policy = kContentSecurityPolicy) {
  // The bundle is static for the life of the process, so the stream may borrow it.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  const std::string type(contentType);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void handleRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!isAppUri(uri ? uri : "")) {
    return respond(request, 404, "not found", "text/plain; charset=utf-8");
  }
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  const std::string path = resolveBundlePath(rawPath ? rawPath : "/");
  if (const BundleFile* file = findBundleFile(path)) {
    return respond(request, 200, file->data, mimeType(path),
                   path == kPrintFramePath ? kPrintFramePolicy : kContentSecurityPolicy);
  }
  if (path == "/index.html") return respond(request, 200, kMissingPage, mimeType(path));
  respond(request, 404, "not found", "text/plain; charset=utf-8");
}

}  // namespace

bool isAppUri(std::string_view uri) {
  return uri == kAppOrigin || uri.substr(0, kAppRoot.size()) == kAppRoot;
}

void registerAppScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "app", handleRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure origin of its own: module scripts, history routing and storage behave as on https.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace tallybarn
