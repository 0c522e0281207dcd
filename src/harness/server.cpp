// The harness's wall and its test routes; every route but the bundle needs the bearer token.
#include "server.h"

#include "page_server.h"

namespace tallybarn {
namespace {

// Puts a token and Host check in front of the page server and adds JSON routes that steer the
// scripted dialogs and the clock. HarnessServer owns an Impl that joins the wall, the server and
// references to the two scripted objects. Its constructor registers the routes, so they exist
// before bind() can be called. A request passes admit() first and only then reaches a handler.
class BearerWall : public PageWall {
 public:
  explicit BearerWall(std::string token) : token_(std::move(token)) {}

  void setPort(int port) override { suffix_ = ":" + std::to_string(port); }

  bool admit(const httplib::Request& req, httplib::Response& res) override {
    // The page carries the token, so it is served only to requests addressed to this loopback
    // port by name: a page of another site rebinding its own host name to 127.0.0.1 is refused.
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1" + suffix_ && host != "localhost" + suffix_) {
      PageServer::refuse(res, 403, "forbidden host");
      return false;
    }
    // "/call/" is matched as a prefix, the other two as whole paths. A new route that needs the
    // token must be added to this test, because whatever it does not name passes without one.
    const bool api =
        req.path.rfind("/call/", 0) == 0 || req.path == "/dialog" || req.path == "/clock";
    if (api && req.get_header_value("Authorization") != "Bearer " + token_) {
      PageServer::refuse(res, 401, "unauthorized");
      return false;
    }
    return true;
  }

  // The token is pasted into a single-quoted JS string as it is, so it must hold no character that
  // needs escaping there. A 404 becomes an error envelope here; any other status passes its body
  // text on unchanged.
  std::string transport() const override {
    return "(op, argsJson) => fetch('/call/' + op, { method: 'POST', headers: { "
           "'Authorization': 'Bearer " +
           token_ +
           "', 'Content-Type': 'application/json' }, body: argsJson })"
           ".then((r) => (r.status === 404 ? JSON.stringify({ error: '未知的操作' }) : r.text()))";
  }

  // The tests inject their own scripts into the page, so the harness sends no page policy, and
  // the binding (with the token) goes into the page itself.
  bool inlineBinding() const override { return true; }
  void decorate(std::string_view, httplib::Response&) const override {}

 private:
  std::string token_;
  std::string suffix_;
};

void json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
  // default handler would throw.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

}  // namespace

struct HarnessServer::Impl {
  Impl(Bridge& bridge, ScriptedDialogs& d, SettableClock& c, std::string token)
      : dialogs(d), clock(c), wall(std::move(token)), pages(bridge, wall) {}

  ScriptedDialogs& dialogs;
  SettableClock& clock;
  // Declared before `pages`, which keeps a reference to it: members are built in this order and
  // destroyed in reverse, so the wall outlives the server.
  BearerWall wall;
  PageServer pages;

  void routes() {
    httplib::Server& http = pages.http();
    http.Post("/dialog", [this](const httplib::Request& req, httplib::Response& res) {
      // Parsing without exceptions turns malformed text into a discarded value, which is not an
      // object and so ends in the 400 below.
      const Json body = Json::parse(req.body, nullptr, false);
      // When both keys hold strings, "answer" wins and "fail" is ignored.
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
      // Iterates over a copy, so dialogs shown meanwhile do not disturb the loop, and reading the
      // list does not clear it.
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
      // A missing "now" was refused above, so null is a deliberate request to set the clock to no
      // value.
      if (body["now"].is_null()) {
        clock.set(std::nullopt);
      } else {
        // A value that is not a string, such as 5, takes the same path as an unparsable one: 400,
        // with the clock left as it was.
        const auto t =
            body["now"].is_string() ? parseDateTime(body["now"].get<std::string>()) : std::nullopt;
        if (!t) return json(res, 400, {{"error", "now must be YYYY-MM-DD HH:MM:SS"}});
        clock.set(t);
      }
      json(res, 200, {{"ok", true}});
    });
  }
};

HarnessServer::HarnessServer(Bridge& bridge, ScriptedDialogs& dialogs, SettableClock& clock,
                             std::string token)
    : impl_(std::make_unique<Impl>(bridge, dialogs, clock, std::move(token))) {
  impl_->routes();
}

HarnessServer::~HarnessServer() = default;

int HarnessServer::bind(int port) { return impl_->pages.bind(port); }

void HarnessServer::serve() { impl_->pages.serve(); }

void HarnessServer::stop() { impl_->pages.stop(); }

}  // namespace tallybarn
