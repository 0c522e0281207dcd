// The bundle and the call route behind a wall; every response to the page goes out uncompressed
// and unbuffered, since the client sits on the same machine.
#include "page_server.h"

#include "bundle.h"

#ifdef _WIN32
#include <atomic>
#endif

namespace tallybarn {
namespace {

constexpr std::string_view kMissingPage =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
    "<title>货栈宝 TallyBarn</title></head><body>页面尚未构建</body></html>";

std::string indexWithBridge(const std::string& script, bool inlined, const std::string& more) {
  const BundleFile* file = findBundleFile("/index.html");
  std::string html(file ? file->data : kMissingPage);
  // First in <head>: a classic script runs before the bundle's module scripts.
  std::string tag = inlined ? "<script>" + script + "</script>"
                            : "<script src=\"" + std::string(kBridgeScriptPath) + "\"></script>";
  tag += more;
  const auto head = html.find("<head>");
  if (head == std::string::npos) return tag + html;
  return html.insert(head + 6, tag);
}

}  // namespace

struct PageServer::Impl {
  Bridge& bridge;
  PageWall& wall;
  httplib::Server http;
  std::string script = bridge.bindingScript(wall.transport());
  std::string index = indexWithBridge(script, wall.inlineBinding(), wall.headTags());
  int port = 0;
#ifdef _WIN32
  std::atomic<bool> exclusive{true};
#endif

  void routes() {
    http.Post(R"(/call/([A-Za-z0-9_]+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                const CallResult r = bridge.call(req.matches[1].str(), req.body);
                if (r.status == CallResult::Status::kUnknownOperation) {
                  return refuse(res, 404, "未知的操作");
                }
                res.status = 200;
                res.set_header("Cache-Control", "no-store");
                res.set_content(r.envelope(), "application/json; charset=utf-8");
              });

    http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      if (req.path == kBridgeScriptPath && !wall.inlineBinding()) {
        wall.decorate(req.path, res);
        return res.set_content(script, "text/javascript; charset=utf-8");
      }
      const std::string path = resolveBundlePath(req.path);
      if (path == kPrintFramePath) {
        res.set_header("Content-Security-Policy", std::string(kPrintFramePolicy));
      } else {
        wall.decorate(path, res);
      }
      if (path == "/index.html") return res.set_content(index, "text/html; charset=utf-8");
      const BundleFile* file = findBundleFile(path);
      if (!file) {
        res.status = 404;
        return res.set_content("not found", "text/plain; charset=utf-8");
      }
      res.set_content(std::string(file->data), std::string(mimeType(path)));
    });
  }
};

PageServer::PageServer(Bridge& bridge, PageWall& wall) : impl_(new Impl{bridge, wall, {}}) {
  auto& http = impl_->http;
  http.set_keep_alive_timeout(2);
  // Headers and body go out as separate writes; without this, Nagle holds the body back until
  // the client's delayed ACK, some 40 ms on every call of a kept-alive connection.
  http.set_tcp_nodelay(true);
#ifdef _WIN32
  // On Windows, SO_REUSEADDR (httplib's default) lets any local process bind our address and
  // port too and take the connections meant for us, the launch secret with them. The door is
  // exclusive instead; a socket that cannot be made so is not bound at all.
  http.set_socket_options([this](socket_t sock) {
    BOOL yes = TRUE;
    if (setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes) != 0) {
      impl_->exclusive = false;
    }
  });
#endif
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The system's cpp-httplib is built with brotli at its slowest setting, which takes
    // seconds per bundle; loopback needs no compression. The request object is httplib's own
    // mutable one, handed over as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return impl_->wall.admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                       : httplib::Server::HandlerResponse::Handled;
  });
}

PageServer::~PageServer() = default;

httplib::Server& PageServer::http() { return impl_->http; }

int PageServer::bind(int port) {
  // Only the loopback address: nothing is reachable from another machine.
  if (port == 0) {
    impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = impl_->http.bind_to_port("127.0.0.1", port) ? port : -1;
  }
#ifdef _WIN32
  if (impl_->port > 0 && !impl_->exclusive) impl_->port = -1;
#endif
  if (impl_->port > 0) {
    impl_->wall.setPort(impl_->port);
    impl_->routes();  // after the door's own routes, since the bundle's catches every GET
  }
  return impl_->port;
}

int PageServer::port() const { return impl_->port; }

void PageServer::serve() { impl_->http.listen_after_bind(); }

void PageServer::stop() { impl_->http.stop(); }

void PageServer::refuse(httplib::Response& res, int status, std::string_view error) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(Json{{"error", error}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

}  // namespace tallybarn
