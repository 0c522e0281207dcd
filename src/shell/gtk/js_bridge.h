// The page bridge of the window: the binding user script (top frame only, carrying a
// per-launch token) and the script message handler that runs each call on a worker thread
// and replies on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge.h"
#include "call_pool.h"

namespace tallybarn {

// The name of the script message handler (window.webkit.messageHandlers.tallybarn).
inline constexpr std::string_view kMessageHandler = "tallybarn";

// Everything but the constructor runs on the GTK main thread.
class JsBridge {
 public:
  // Draws the launch token from the system's random source; throws when it cannot.
  JsBridge(Bridge& bridge, CallPool& pool);
  JsBridge(const JsBridge&) = delete;
  JsBridge& operator=(const JsBridge&) = delete;

  // Adds the binding script and the message handler to `manager`. Call before loading.
  void attach(WebKitUserContentManager* manager);

  // The message a page posts is the JSON text [token, operation, argsJson]. The reply is
  // the envelope {"result": …} / {"error": "…"}; a message without the launch token, or
  // not of that form, is rejected and reaches no operation.
  static constexpr std::string_view kRefused = "调用被拒绝";

  // The per-launch token (64 hex digits). For the tests of the bridge only.
  const std::string& launchToken() const { return token_; }

 private:
  static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  void dispatch(JSCValue* message, WebKitScriptMessageReply* reply);
  void deliver(std::uint64_t id, const std::string& envelope);

  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  Bridge& bridge_;
  CallPool& pool_;
  std::string token_;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Pending> pending_;  // main thread only
};

}  // namespace tallybarn
