// Routes of the test harness; every one but the bundle needs the per-run bearer token.
#include "server.h"

#include <httplib.h>

#include "bundle.h"

namespace tallybarn {

struct HarnessServer::Impl {
  Bridge& bridge;
  ScriptedDialogs& dialogs;
  SettableClock& clock;
  std::string token;
  httplib::Server http;
  std::string index;  // index.html with the binding script, built once
  int port = 0;

  // The page carries the token, so it is served only to requests addressed to this loopback
  // port by name: a page of another site rebinding its own host name to 127.0.0.1 is refused.
  bool addressedToUs(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  bool authorized(const httplib::Request& req) const {
    return req.get_header_value("Authorization") == "Bearer " + token;
  }

  static void json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
  }

  std::string buildIndex() const {
    const BundleFile* file = findBundleFile("/index.html");
    std::string html = file ? std::string(file->data)
                            : std::string(
                                  "<!doctype html><html><head><meta charset=\"utf-8\">"
                                  "</head><body>页面尚未构建</body></html>");
    const std::string transport =
        "(op, argsJson) => fetch('/call/' + op, { method: 'POST', headers: { "
        "'Authorization': 'Bearer " +
        token +
        "', 'Content-Type': 'application/json' }, body: argsJson })"
        ".then((r) => (r.status === 404 ? JSON.stringify({ error: '未知的操作' }) : r.text()))";
    const std::string script = "<script>" + bridge.bindingScript(transport) + "</script>";
    const auto head = html.find("<head>");
    if (head == std::string::npos) return script + html;
    return html.insert(head + 6, script);
  }

  void routes() {
    http.set_keep_alive_timeout(2);
    // Headers and body go out as separate writes; without this, Nagle holds the body back until
    // the client's delayed ACK, some 40 ms on every call of a kept-alive connection.
    http.set_tcp_nodelay(true);
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // The system's cpp-httplib is built with brotli at its slowest setting, which takes
      // seconds per bundle; loopback needs no compression. The request object is httplib's own
      // mutable one, handed over as const.
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      if (!addressedToUs(req)) {
        json(res, 403, {{"error", "forbidden host"}});
        return httplib::Server::HandlerResponse::Handled;
      }
      const bool api =
          req.path.rfind("/call/", 0) == 0 || req.path == "/dialog" || req.path == "/clock";
      if (api && !authorized(req)) {
        json(res, 401, {{"error", "unauthorized"}});
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    http.Post(R"(/call/([A-Za-z0-9_]+))",
              [this](const httplib::Request& req, httplib::Response& res) {
                const CallResult r = bridge.call(req.matches[1].str(), req.body);
                if (r.status == CallResult::Status::kUnknownOperation) {
                  return json(res, 404, {{"error", "未知的操作"}});
                }
                res.status = 200;
                res.set_content(r.envelope(), "application/json; charset=utf-8");
              });

    http.Post("/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body, nullptr, false);
      if (body.is_object() && body.contains("answer") && body["answer"].is_string()) {
        dialogs.queueAnswer(body["answer"].get<std::string>());
      } else if (body.is_object() && body.contains("fail") && body["fail"].is_string()) {
        dialogs.queueFailure(body["fail"].get<std::string>());
      } else {
        return json(res, 400, {{"error", "expected {\"answer\": path} or {\"fail\": message}"}});
      }
      json(res, 200, {{"ok", true}});
    });

    http.Get("/dialog", [this](const httplib::Request&, httplib::Response& res) {
      Json list = Json::array();
      for (const auto& d : dialogs.shown()) {
        Json filters = Json::array();
        for (const auto& f : d.filters)
          filters.push_back({{"name", f.name}, {"pattern", f.pattern}});
        list.push_back({{"kind", d.kind},
                        {"title", d.title},
                        {"defaultName", d.defaultName},
                        {"folder", d.folder},
                        {"filters", filters}});
      }
      json(res, 200, list);
    });

    http.Post("/clock", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("now")) {
        return json(res, 400, {{"error", "expected {\"now\": \"YYYY-MM-DD HH:MM:SS\" | null}"}});
      }
      if (body["now"].is_null()) {
        clock.set(std::nullopt);
      } else {
        const auto t =
            body["now"].is_string() ? parseDateTime(body["now"].get<std::string>()) : std::nullopt;
        if (!t) return json(res, 400, {{"error", "now must be YYYY-MM-DD HH:MM:SS"}});
        clock.set(t);
      }
      json(res, 200, {{"ok", true}});
    });

    http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = resolveBundlePath(req.path);
      if (path == "/index.html") {
        res.set_header("Cache-Control", "no-store");
        return res.set_content(index, "text/html; charset=utf-8");
      }
      const BundleFile* file = findBundleFile(path);
      if (!file) {
        res.status = 404;
        return res.set_content("not found", "text/plain");
      }
      if (path == kPrintFramePath) {
        res.set_header("Content-Security-Policy", std::string(kPrintFramePolicy));
      }
      res.set_content(std::string(file->data), std::string(mimeType(path)));
    });
  }
};

HarnessServer::HarnessServer(Bridge& bridge, ScriptedDialogs& dialogs, SettableClock& clock,
                             std::string token)
    : impl_(new Impl{bridge, dialogs, clock, std::move(token), {}, {}}) {
  impl_->index = impl_->buildIndex();
  impl_->routes();
}

HarnessServer::~HarnessServer() = default;

int HarnessServer::bind(int port) {
  if (port == 0) {
    impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = impl_->http.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return impl_->port;
}

void HarnessServer::serve() { impl_->http.listen_after_bind(); }

void HarnessServer::stop() { impl_->http.stop(); }

}  // namespace tallybarn
