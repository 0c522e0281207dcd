// Secrets and cookies are 32 bytes from the system's random source, as hex. A secret is good
// for one exchange; the cookie it buys lasts as long as the program.
#include "cookie_wall.h"

#include "page_policy.h"
#include "platform/platform.h"

namespace tallybarn {
namespace {

std::string randomHex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : platform::randomBytes(32)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void refusePage(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
  res.set_content(std::string("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                              "<title>货栈宝 TallyBarn</title></head><body><p>") +
                      text + "</p></body></html>",
                  "text/html; charset=utf-8");
}

// The value of cookie `name` in a Cookie header, or empty text.
std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + at, end - at);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

void CookieWall::setPort(int port) {
  host_ = "127.0.0.1:" + std::to_string(port);
  origin_ = "http://" + host_;
}

std::string CookieWall::launchUrl() {
  const std::string secret = randomHex();
  {
    std::lock_guard lock(mu_);
    secrets_.insert(secret);
  }
  lastSeen_ = Clock::now();
  return origin_ + std::string(kLaunchPath) + secret;
}

bool CookieWall::admit(const httplib::Request& req, httplib::Response& res) {
  // By name and port exactly: a page of another site that rebinds its host name to 127.0.0.1
  // still sends its own name.
  if (req.get_header_value("Host") != host_) {
    PageServer::refuse(res, 403, "forbidden host");
    return false;
  }
  // Browsers send an Origin with every cross-origin request and every POST; only our own
  // counts, and no CORS header ever lets another origin read an answer.
  if (req.has_header("Origin") && req.get_header_value("Origin") != origin_) {
    PageServer::refuse(res, 403, "forbidden origin");
    return false;
  }
  // The window's icon and the manifest hold nothing of the shop's; the browser may fetch
  // them without the cookie.
  if (req.method == "GET" && (req.path == kIconPath || req.path == kManifestPath)) return true;
  if (req.path.rfind(kLaunchPath, 0) == 0) {
    return exchange(req.path.substr(kLaunchPath.size()), res);
  }
  if (!hasSession(req)) {
    if (req.method == "GET") {
      refusePage(res, 403, "请从桌面上的“货栈宝”图标打开程序。");
    } else {
      PageServer::refuse(res, 403, "调用被拒绝");
    }
    return false;
  }
  lastSeen_ = Clock::now();
  return true;
}

bool CookieWall::exchange(const std::string& secret, httplib::Response& res) {
  std::string session;
  {
    std::lock_guard lock(mu_);
    if (secrets_.erase(secret) == 1) {
      session = randomHex();
      sessions_.insert(session);
    }
  }
  if (session.empty()) {
    refusePage(res, 403, "这个链接已经用过了，请从桌面上的“货栈宝”图标重新打开程序。");
    return false;
  }
  lastSeen_ = Clock::now();
  // The secret leaves the address bar at once: the page lives at "/" with the cookie.
  res.status = 303;
  res.set_header("Location", "/");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                   "; Path=/; HttpOnly; SameSite=Strict");
  return false;
}

bool CookieWall::hasSession(const httplib::Request& req) {
  const std::string value = cookieValue(req.get_header_value("Cookie"), kSessionCookie);
  if (value.empty()) return false;
  std::lock_guard lock(mu_);
  return sessions_.count(value) == 1;
}

bool CookieWall::used(const std::string& url) {
  const std::size_t at = url.rfind(kLaunchPath);
  if (at == std::string::npos) return false;
  std::lock_guard lock(mu_);
  return secrets_.count(url.substr(at + kLaunchPath.size())) == 0;
}

void CookieWall::revoke(const std::string& url) {
  const std::size_t at = url.rfind(kLaunchPath);
  if (at == std::string::npos) return;
  std::lock_guard lock(mu_);
  secrets_.erase(url.substr(at + kLaunchPath.size()));
}

std::string CookieWall::transport() const {
  // The cookie goes with every same-origin request by itself. When the program cannot watch
  // the browser's processes (a hand-over, the default browser), the page tells it that it is
  // still open by holding the presence stream, which the browser closes when the page goes;
  // it is read as it comes, so the program's writes never back up. The beat is the fallback.
  return "(() => {\n"
         "    const beat = () => fetch('/alive', { method: 'POST' }).catch(() => {});\n"
         "    setInterval(beat, 10000);\n"
         "    const hold = () =>\n"
         "      fetch('" +
         std::string(kPresencePath) +
         "', { cache: 'no-store' })\n"
         "        .then((r) => {\n"
         "          const reader = r.body.getReader();\n"
         "          const pump = () => reader.read().then((c) => (c.done ? null : pump()));\n"
         "          return pump();\n"
         "        })\n"
         "        .catch(() => {})\n"
         "        .then(() => setTimeout(hold, 2000));\n"
         "    hold();\n"
         "    return (op, argsJson) =>\n"
         "      fetch('/call/' + op, { method: 'POST', headers: { 'Content-Type': "
         "'application/json' }, body: argsJson })\n"
         "        .then((r) => (r.status === 404 ? JSON.stringify({ error: '未知的操作' })\n"
         "          : r.ok ? r.text() : JSON.stringify({ error: '调用被拒绝' })));\n"
         "  })()";
}

std::string CookieWall::headTags() const {
  return "<link rel=\"icon\" href=\"" + std::string(kIconPath) +
         "\" sizes=\"any\"><link rel=\"manifest\" href=\"" + std::string(kManifestPath) + "\">";
}

void CookieWall::decorate(std::string_view, httplib::Response& res) const {
  res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
  res.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace tallybarn
