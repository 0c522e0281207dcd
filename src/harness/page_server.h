// The loopback HTTP door shared by the test harness and the Windows program: the embedded page
// bundle with the binding script, and the bridge under /call/. What may come in, and how the
// page's calls prove it, is the wall's business: a bearer token for the harness, a one-time
// secret exchanged for a cookie for the program.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>

#include "bridge.h"

namespace tallybarn {

// Where the page loads its binding (window.tallybarn.App) from when it is not inline: a file of
// its own, which a page policy without 'unsafe-inline' lets run.
inline constexpr std::string_view kBridgeScriptPath = "/tallybarn-bridge.js";

class PageWall {
 public:
  virtual ~PageWall() = default;
  // Told the bound port before any request arrives.
  virtual void setPort(int port) = 0;
  // Runs before routing, on the server's threads. True lets the request through; false means
  // `res` holds the answer (a refusal, or the wall's own answer such as a redirect).
  virtual bool admit(const httplib::Request& req, httplib::Response& res) = 0;
  // A JS expression of a function (op, argsJson) -> Promise<envelope text> (Bridge::bindingScript).
  virtual std::string transport() const = 0;
  // True: the binding is written into index.html itself (a door that sends no page policy);
  // false: index.html loads it from kBridgeScriptPath.
  virtual bool inlineBinding() const = 0;
  // Adds the wall's headers to a bundle response (`path` as resolved; the print frame gets
  // its own policy from the server).
  virtual void decorate(std::string_view path, httplib::Response& res) const = 0;
  // More of <head> for the page: the window's icon, say.
  virtual std::string headTags() const { return {}; }
};

class PageServer {
 public:
  // `bridge` and `wall` must outlive the server.
  PageServer(Bridge& bridge, PageWall& wall);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // For routes of the door's own (the harness's dialogs and clock); add them before bind().
  httplib::Server& http();

  // Binds 127.0.0.1:port (0 picks a free port) and adds the bundle routes; answers the port,
  // or -1 when it cannot bind.
  int bind(int port);
  int port() const;
  // Serves until stop(); blocks.
  void serve();
  // Thread-safe.
  void stop();

  // The JSON reply of a refusal.
  static void refuse(httplib::Response& res, int status, std::string_view error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallybarn
