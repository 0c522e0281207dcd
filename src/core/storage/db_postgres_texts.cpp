// The server engine's words: what a person reads when a connection to the shop's server cannot
// be made, told from libpq's message without ever quoting the password back, and libpq's own
// reading of a connection text.
#include "storage/db_postgres_texts.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "storage/db_postgres_tls.h"
#include "text.h"

namespace tallybarn {

std::string firstLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (const auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

namespace {

// How much of a value quoted in a message is shown.
constexpr std::size_t kQuotedChars = 100;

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

std::string passwordTakenOut(std::string reason, const std::string& conninfo, bool& readable) {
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

}  // namespace

std::string withoutPassword(std::string reason, const std::string& conninfo, bool& readable) {
  // What the form held is quoted back (a host of any length); cut only once the password is
  // out, so no part of it can be left.
  return cutQuotedParts(passwordTakenOut(std::move(reason), conninfo, readable), kQuotedChars);
}

namespace {

// One address libpq tried: the first line of what it said about it, and what it answered.
struct Attempt {
  std::string line;    // as libpq wrote it, password taken out
  std::string reason;  // after "failed: ", else the whole line
  std::string host, addr, port;
};

// What a line of libpq's message from `at` on says between two quotes.
std::string quoted(const std::string& line, size_t at, size_t* end = nullptr) {
  const size_t open = line.find('"', at);
  if (open == std::string::npos) return "";
  const size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return "";
  if (end != nullptr) *end = close + 1;
  return line.substr(open + 1, close - open - 1);
}

// The server's pg_hba.conf lets this connection in only with TLS.
bool plainRefused(const std::string& reason) {
  return contains(reason, "no pg_hba.conf entry") &&
         (contains(reason, "no encryption") || contains(reason, "SSL off"));
}

// libpq writes one "connection to server at "HOST" (ADDR), port PORT failed: REASON" for each
// address it tries (lines of advice after each), and lines of its own for names it cannot look
// up.
std::vector<Attempt> attemptsOf(const std::string& message) {
  std::vector<Attempt> out;
  size_t at = 0;
  while (at < message.size()) {
    size_t nl = message.find('\n', at);
    if (nl == std::string::npos) nl = message.size();
    std::string line = message.substr(at, nl - at);
    at = nl + 1;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const bool tried = line.rfind("connection to server ", 0) == 0;
    if (!tried && !out.empty() && line.rfind("could not translate host name", 0) != 0) continue;
    if (line.empty()) continue;
    Attempt a;
    a.line = line;
    a.reason = line;
    if (tried) {
      if (const size_t f = line.find(" failed: "); f != std::string::npos) {
        a.reason = line.substr(f + 9);
      }
      size_t end = 0;
      a.host = quoted(line, 0, &end);
      if (line.compare(end, 2, " (") == 0) {
        const size_t close = line.find(')', end);
        if (close != std::string::npos) a.addr = line.substr(end + 2, close - end - 2);
      }
      if (const size_t p = line.find(", port "); p != std::string::npos) {
        a.port = line.substr(p + 7, line.find(' ', p + 7) - p - 7);
      }
    }
    // prefer and allow try one address twice, with TLS and without: one address, one fault,
    // and the plain try's refusal is only what followed from the TLS one's.
    if (tried && !out.empty() && out.back().host == a.host && out.back().addr == a.addr &&
        out.back().port == a.port) {
      Attempt& same = out.back();
      if (!contains(same.line, a.line.c_str())) same.line += "；" + a.line;
      if (plainRefused(same.reason)) same.reason = a.reason;
      continue;
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The connection's own settings, libpq's defaults and environment variables included.
std::string settingOf(PGconn* conn, const char* keyword) {
  std::string value;
  PQconninfoOption* options = conn != nullptr ? PQconninfo(conn) : nullptr;
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, keyword) == 0 && o->val != nullptr) value = o->val;
  }
  PQconninfoFree(options);
  return value;
}

constexpr const char* kTurnTlsOn =
    "请在服务器上开启 TLS（postgresql.conf 中设 ssl = on 并配好服务器证书，再重启数据库服务）";

struct Context {
  PGconn* conn;
  const std::string& conninfo;
  std::string mode;    // the TLS mode tried
  std::string caFile;  // the CA file libpq checks the server's certificate against
};

std::string certificateText(const Attempt& a, const Context& c) {
  // require names no CA file, yet libpq checks the certificate whenever one is there: the text
  // says so, or a shop would look for the fault on the server.
  const bool unverified = c.mode == "require" || c.mode == "prefer" || c.mode == "allow";
  auto note = [&](bool withFile) {
    if (!unverified) return std::string();
    return "。加密方式 " + c.mode + " 本身不验证证书，但本机有 CA 证书文件" +
           (withFile ? " " + c.caFile + " " : "") + "时也会用它检查";
  };
  // libpq names the address alone when it was given as one (host or hostaddr).
  const CertificateFault f =
      certificateFault(c.conninfo, a.host, a.addr.empty() ? a.host : a.addr, a.port, c.caFile);
  const std::string whose =
      f.ofCa ? "签发服务器证书的 CA 的证书（在 " + c.caFile + " 中）" : "服务器证书";
  switch (f.kind) {
    case CertificateFault::kUnknownCa:
      return "服务器证书不是 CA 证书文件 " + c.caFile +
             " 中的 CA 签发的（未知或错误的 CA）：请把签发服务器证书的 CA "
             "的证书加进这个文件（一个文件可放多个 CA 的证书）" +
             note(false) + "（" + a.line + "）";
    case CertificateFault::kExpired:
      return whose + "已于 " + f.date +
             " 过期：请在服务器上换一张新证书；若本机的日期不对，请先改正本机时钟" + note(true) +
             "（" + a.line + "）";
    case CertificateFault::kNotYetValid:
      return whose + "要到 " + f.date + " 才生效：请检查本机和服务器的日期和时间" + note(true) +
             "（" + a.line + "）";
    case CertificateFault::kUnknown:
      break;
  }
  return "服务器证书未通过 CA 证书文件 " + c.caFile + " 的检查" + note(false) + "（" + a.line +
         "）";
}

std::string attemptText(const Attempt& a, const Context& c) {
  const std::string& reason = a.reason;
  if (contains(reason, "password authentication failed") ||
      contains(reason, "authentication failed for user")) {
    return "数据库服务器拒绝登录：用户名或密码不正确（" + a.line + "）";
  }
  if (contains(reason, "no password supplied")) {
    return "数据库服务器要求输入密码（" + a.line + "）";
  }
  if (contains(reason, "could not translate host name")) {
    return "找不到数据库服务器：主机名无法解析，请检查服务器地址（" + a.line + "）";
  }
  // The mode tried is the shop's choice; a weaker one would only hide that the server has no
  // TLS, so the advice goes to the server.
  if (contains(reason, "server does not support SSL")) {
    return "数据库服务器没有开启加密连接（TLS），而本机的加密方式 " + c.mode + " 要求加密：" +
           kTurnTlsOn + "（" + a.line + "）";
  }
  if (plainRefused(reason)) {
    if (c.mode == "disable") {
      return "数据库服务器只接受加密连接（TLS），而本机的加密方式为 disable：请把加密方式改为 "
             "require 或更严格（" +
             a.line + "）";
    }
    // prefer and allow asked for TLS and the server answered it has none; its pg_hba.conf then
    // refused the plain connection.
    return "数据库服务器只接受加密连接（pg_hba.conf 中是 hostssl），自己却没有开启 "
           "TLS：本机的加密方式 " +
           c.mode + " 已请求加密，服务器答复不支持，所以要改的是服务器：" + kTurnTlsOn + "（" +
           a.line + "）";
  }
  if (contains(reason, "does not match host name")) {
    size_t end = 0;
    const std::string named = quoted(reason, 0, &end);
    std::string others;
    if (const size_t and_ = reason.find("(and ", end); and_ != std::string::npos) {
      others =
          "（另有 " + reason.substr(and_ + 5, reason.find(' ', and_ + 5) - and_ - 5) + " 个名字）";
    }
    const std::string host = quoted(reason, reason.find("host name"));
    return "服务器证书上的名字 " + named + (others.empty() ? " " : others) +
           "与连接所用的服务器地址 " + host +
           " 不符：请用证书上的名字连接服务器，或在服务器上换一张含有 " + host + " 的证书（" +
           a.line + "）";
  }
  if (contains(reason, "root certificate file") && contains(reason, "does not exist")) {
    const std::string file = quoted(reason, 0);
    return "加密方式 " + c.mode +
           " 要用签发服务器证书的 CA 的证书来检查服务器，但找不到 CA 证书文件：请把 CA "
           "的证书放到 " +
           file + "（" + a.line + "）";
  }
  if (contains(reason, "certificate verify failed")) return certificateText(a, c);
  if (contains(reason, "certificate") || contains(reason, "SSL error") ||
      contains(reason, "sslmode")) {
    return "与数据库服务器的加密连接（TLS）未能建立：" + a.line;
  }
  if (contains(reason, "does not exist") && contains(reason, "database")) {
    return "数据库服务器上没有这个数据库（" + a.line + "）";
  }
  if (contains(reason, "no pg_hba.conf entry")) {
    return "数据库服务器不允许本机以此用户连接，请检查服务器的 pg_hba.conf（" + a.line + "）";
  }
  if (contains(reason, "invalid connection option") || contains(reason, "invalid URI") ||
      contains(reason, "missing \"=\"") || contains(reason, "invalid sslmode value") ||
      contains(reason, "invalid port") || contains(reason, "invalid integer value")) {
    return "数据库服务器的连接设置不正确（" + a.line + "）";
  }
  return "无法连接数据库服务器：" + a.line;
}

}  // namespace

std::string connectFailure(PGconn* conn, const std::string& conninfo) {
  const std::string message = conn != nullptr ? PQerrorMessage(conn) : "";
  bool readable = true;
  const std::string first = withoutPassword(firstLine(message), conninfo, readable);
  if (!readable) return "数据库服务器的连接设置不正确（" + first + "）";
  std::vector<Attempt> attempts = attemptsOf(message);
  if (attempts.empty()) return "无法连接数据库服务器：" + first;
  for (Attempt& a : attempts) {
    a.line = withoutPassword(a.line, conninfo, readable);
    a.reason = withoutPassword(a.reason, conninfo, readable);
  }
  Context c{conn, conninfo, settingOf(conn, "sslmode"), settingOf(conn, "sslrootcert")};
  if (c.mode.empty()) c.mode = "prefer";
  if (c.caFile.empty()) c.caFile = platform::joinPath(platform::libpqFolder(), "root.crt");
  // The same answer from every address is said once, with libpq's words for each.
  bool same = true;
  for (const Attempt& a : attempts) same = same && a.reason == attempts[0].reason;
  if (same) {
    Attempt all = attempts[0];
    for (size_t i = 1; i < attempts.size(); ++i) all.line += "；" + attempts[i].line;
    return attemptText(all, c);
  }
  std::string out = "数据库服务器的 " + std::to_string(attempts.size()) + " 个地址都未能连接：";
  for (size_t i = 0; i < attempts.size(); ++i) {
    out += (i ? "；" : "") + std::string("（") + std::to_string(i + 1) + "）" +
           attemptText(attempts[i], c);
  }
  return out;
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
