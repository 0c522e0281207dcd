// The harness's loopback HTTP server: the page door with the per-run bearer token, and the
// scripted dialogs and clock that the tests steer.
#pragma once

#include <memory>
#include <string>

#include "bridge.h"
#include "platform/clock.h"
#include "scripted_dialogs.h"

namespace tallybarn {

class HarnessServer {
 public:
  HarnessServer(Bridge& bridge, ScriptedDialogs& dialogs, SettableClock& clock, std::string token);
  ~HarnessServer();

  // Binds 127.0.0.1:port (0 picks a free port); answers the port, or -1 when it cannot bind.
  int bind(int port);
  // Serves until stop(); blocks.
  void serve();
  // Thread-safe.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallybarn
