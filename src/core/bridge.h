// The operation table: operation name -> positional JSON arguments decoded into the declared
// types -> call on App -> JSON result or the error's message. Both front doors (the window and
// the test harness) go through it, and it generates the page's binding script.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"

namespace tallybarn {

struct CallResult {
  enum class Status { kOk, kError, kUnknownOperation };
  Status status = Status::kOk;
  std::string body;  // kOk: the result as JSON text; kError: the message; else empty

  // The reply both transports carry: {"result": …} or {"error": "message"}.
  std::string envelope() const;
};

class Bridge {
 public:
  explicit Bridge(App& app);

  // Waits for start-up, decodes argsJson (a JSON array), calls the operation. Never throws:
  // malformed JSON, a wrong argument type or count, and every failure of the operation come
  // back as kError with a message for the user. Thread-safe.
  CallResult call(std::string_view op, std::string_view argsJson) const;

  bool has(std::string_view op) const;
  // The operation names in table order.
  std::vector<std::string> operations() const;

  // The page's binding: defines window.tallybarn.App with one member per operation, each
  // returning a Promise of the result that rejects with Error(message). `transport` is a JS
  // expression of a function (op, argsJson) -> Promise<string>, the string being an
  // envelope(); it is the only part that differs between the shell and the harness.
  std::string bindingScript(std::string_view transport) const;

  // Decodes the arguments, calls the operation and answers its result as JSON text.
  using Handler = std::function<std::string(App&, const Json& args)>;

 private:
  struct Entry {
    std::string name;
    Handler handler;
  };
  App& app_;
  std::vector<Entry> table_;
};

}  // namespace tallybarn
