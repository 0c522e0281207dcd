// The program's wall: only requests addressed to 127.0.0.1:<port> by the page itself, which
// proves itself with a cookie it got once for a one-time secret in the app URL.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "page_server.h"

namespace tallybarn {

// The name of the session cookie.
inline constexpr char kSessionCookie[] = "tallybarn";
// The path that exchanges a secret: /launch/<64 hex digits>.
inline constexpr std::string_view kLaunchPath = "/launch/";
// The stream each page holds open while it lives.
inline constexpr std::string_view kPresencePath = "/presence";
// The program's icon and the web app manifest that names it.
inline constexpr std::string_view kIconPath = "/favicon.ico";
inline constexpr std::string_view kManifestPath = "/manifest.webmanifest";

class CookieWall : public PageWall {
 public:
  using Clock = std::chrono::steady_clock;

  void setPort(int port) override;
  bool admit(const httplib::Request& req, httplib::Response& res) override;
  std::string transport() const override;
  bool inlineBinding() const override { return false; }
  void decorate(std::string_view path, httplib::Response& res) const override;
  std::string headTags() const override;

  // A fresh one-time secret; answers the app URL that carries it. Thread-safe.
  std::string launchUrl();
  // True once the secret in a launch URL was exchanged (its page came); revoke() makes it
  // unusable. Thread-safe.
  bool used(const std::string& url);
  void revoke(const std::string& url);
  // When a request last got through (or the last launch URL was made). Thread-safe.
  Clock::time_point lastSeen() const { return lastSeen_.load(); }

 private:
  bool exchange(const std::string& secret, httplib::Response& res);
  bool hasSession(const httplib::Request& req);

  std::string origin_;  // http://127.0.0.1:<port>
  std::string host_;    // 127.0.0.1:<port>
  std::mutex mu_;
  std::set<std::string> secrets_;   // made, not yet used
  std::set<std::string> sessions_;  // cookie values handed out
  std::atomic<Clock::time_point> lastSeen_{Clock::now()};
};

}  // namespace tallybarn
