// Calls from the page arrive as script messages with reply; only JSON text goes to and comes
// back from the worker threads, while the WebKit objects of a call stay on the main thread.
#include "js_bridge.h"

#include <malloc.h>
#include <sys/random.h>

#include <memory>
#include <stdexcept>

namespace tallybarn {
namespace {

std::string drawToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot draw the launch token from the system's random source");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool sameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A listing builds tens of MiB on its worker thread and frees them at once; glibc keeps the freed
// pages of a thread's arena, so a large answer hands them back to the system.
constexpr std::size_t kLargeReply = 1 << 20;

struct Delivery {
  JsBridge* bridge;
  std::uint64_t id;
  std::string envelope;
};

}  // namespace

JsBridge::JsBridge(Bridge& bridge, CallPool& pool)
    : bridge_(bridge), pool_(pool), token_(drawToken()) {}

void JsBridge::attach(WebKitUserContentManager* manager) {
  // Everything the transport uses is taken at document start, before any page script runs,
  // and the message is built by concatenating primitives: no later override of postMessage,
  // JSON.stringify or a toJSON hook can see the token. Other frames get no binding at all.
  const std::string transport =
      "(() => {\n"
      "    const handler = window.webkit.messageHandlers." +
      std::string(kMessageHandler) +
      ";\n"
      "    const post = handler.postMessage.bind(handler);\n"
      "    const quote = JSON.stringify;\n"
      "    return (op, argsJson) =>\n"
      "      post('[\"" +
      token_ +
      "\",' + quote(op) + ',' + quote(argsJson) + ']');\n"
      "  })()";
  const std::string source = bridge_.bindingScript(transport);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  const std::string name(kMessageHandler);
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                         nullptr);
}

gboolean JsBridge::onMessage(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<JsBridge*>(self)->dispatch(message, reply);
  return TRUE;  // we answer, now or later
}

void JsBridge::dispatch(JSCValue* message, WebKitScriptMessageReply* reply) {
  Json parts;
  if (jsc_value_is_string(message)) {
    g_autofree char* text = jsc_value_to_string(message);
    parts = Json::parse(text, nullptr, false);
  }
  const bool wellFormed = parts.is_array() && parts.size() == 3 && parts[0].is_string() &&
                          parts[1].is_string() && parts[2].is_string();
  if (!wellFormed || !sameToken(parts[0].get_ref<const std::string&>(), token_)) {
    webkit_script_message_reply_return_error_message(reply, std::string(kRefused).c_str());
    return;
  }

  const std::uint64_t id = nextId_++;
  pending_[id] = {webkit_script_message_reply_ref(reply),
                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  pool_.submit([this, id, op = parts[1].get<std::string>(), args = parts[2].get<std::string>()] {
    auto delivery =
        std::make_unique<Delivery>(Delivery{this, id, bridge_.call(op, args).envelope()});
    if (delivery->envelope.size() > kLargeReply) malloc_trim(0);
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
          d->bridge->deliver(d->id, d->envelope);
          return G_SOURCE_REMOVE;
        },
        delivery.release());
  });
}

void JsBridge::deliver(std::uint64_t id, const std::string& envelope) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  const Pending p = it->second;
  pending_.erase(it);
  // The envelope goes over as one JS string that the page parses once. Measured with 20 000
  // goods: jsc_value_new_from_json is ten times slower (the reply then crosses to the web process
  // as a graph of objects), and an ArrayBuffer does not cross at all.
  JSCValue* value = jsc_value_new_string(p.context, envelope.c_str());
  // A page that has gone away meanwhile (reload) simply drops the answer.
  webkit_script_message_reply_return_value(p.reply, value);
  g_object_unref(value);
  g_object_unref(p.context);
  webkit_script_message_reply_unref(p.reply);
}

}  // namespace tallybarn
