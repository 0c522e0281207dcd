// The server engine's words: what a person reads when a connection to the shop's server cannot
// be made, told from libpq's message without ever quoting the password back, and libpq's own
// reading of a connection text.
#include "storage/db_postgres_texts.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "text.h"

namespace tallybarn {

std::string firstLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (const auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

namespace {

// How much of a value quoted in a message is shown.
constexpr std::size_t kQuotedChars = 60;

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool isOptionName(const std::string& word) {
  bool found = false;
  PQconninfoOption* defaults = PQconndefaults();
  for (const PQconninfoOption* o = defaults; o != nullptr && o->keyword != nullptr; ++o) {
    if (word == o->keyword) found = true;
  }
  PQconninfoFree(defaults);
  return found;
}

}  // namespace

std::string withoutPassword(std::string reason, const std::string& conninfo, bool& readable) {
  const bool uri = conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0;
  if (!uri && conninfo.find('=') == std::string::npos) {
    readable = true;  // a database's name alone
    return reason;
  }
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
  if (parseError != nullptr) PQfreemem(parseError);
  readable = options != nullptr;
  if (readable) {
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "password") != 0 || o->val == nullptr || *o->val == '\0') {
        continue;
      }
      const std::string password = o->val;
      for (size_t at; (at = reason.find(password)) != std::string::npos;) {
        reason.replace(at, password.size(), "***");
      }
    }
    PQconninfoFree(options);
    return reason;
  }
  std::string out;
  size_t at = 0;
  while (at < reason.size()) {
    const size_t open = reason.find('"', at);
    if (open == std::string::npos) {
      out.append(reason, at);
      break;
    }
    out.append(reason, at, open + 1 - at);
    const size_t close = reason.find('"', open + 1);
    const std::string part =
        reason.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    out += part == "=" || part == "]" || isOptionName(part) ? part : "***";
    if (close == std::string::npos) break;
    out += '"';
    at = close + 1;
  }
  return out;
}

std::string connectFailure(const std::string& libpqMessage, const std::string& conninfo) {
  bool readable = true;
  // What the form held is quoted back in the reason; a very long value is cut there.
  const std::string reason =
      cutQuotedParts(withoutPassword(firstLine(libpqMessage), conninfo, readable), kQuotedChars);
  if (!readable) return "数据库服务器的连接设置不正确（" + reason + "）";
  if (contains(reason, "password authentication failed") ||
      contains(reason, "authentication failed for user")) {
    return "数据库服务器拒绝登录：用户名或密码不正确（" + reason + "）";
  }
  if (contains(reason, "no password supplied")) {
    return "数据库服务器要求输入密码（" + reason + "）";
  }
  if (contains(reason, "could not translate host name")) {
    return "找不到数据库服务器：主机名无法解析，请检查服务器地址（" + reason + "）";
  }
  if (contains(reason, "server does not support SSL")) {
    return "数据库服务器不支持加密连接（TLS），请把 TLS 模式改为 prefer 或 "
           "disable，或在服务器上启用 "
           "SSL（" +
           reason + "）";
  }
  if (contains(reason, "no encryption") || contains(reason, "SSL off")) {
    return "数据库服务器要求加密连接（TLS），请把 TLS 模式改为 require 或更严格（" + reason + "）";
  }
  if (contains(reason, "certificate") || contains(reason, "SSL error") ||
      contains(reason, "sslmode")) {
    return "与数据库服务器的加密连接（TLS）未能建立：" + reason;
  }
  if (contains(reason, "does not exist") && contains(reason, "database")) {
    return "数据库服务器上没有这个数据库（" + reason + "）";
  }
  if (contains(reason, "no pg_hba.conf entry")) {
    return "数据库服务器不允许本机以此用户连接，请检查服务器的 pg_hba.conf（" + reason + "）";
  }
  if (contains(reason, "invalid connection option") || contains(reason, "invalid URI") ||
      contains(reason, "missing \"=\"") || contains(reason, "invalid sslmode value") ||
      contains(reason, "invalid port") || contains(reason, "invalid integer value")) {
    return "数据库服务器的连接设置不正确（" + reason + "）";
  }
  return "无法连接数据库服务器：" + reason;
}

ConninfoOptions parseConninfo(const std::string& conninfo) {
  ConninfoOptions out;
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> opts(
      PQconninfoParse(conninfo.c_str(), &err), PQconninfoFree);
  if (!opts) {
    out.error = err ? err : "内存不足";
    if (err) PQfreemem(err);
    while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' ')) {
      out.error.pop_back();
    }
    return out;
  }
  out.readable = true;
  for (const PQconninfoOption* o = opts.get(); o->keyword; ++o) {
    if (o->val) out.set.emplace_back(o->keyword, o->val);
  }
  return out;
}

}  // namespace tallybarn
