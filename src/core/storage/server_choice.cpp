// The saved server choice, libpq's password file and the connection texts.
#include "storage/server_choice.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "storage/db.h"
#include "text.h"

namespace tallybarn {
namespace {

// Checks a server's connection values, turns them into the texts libpq reads, and keeps one chosen
// server on disk. saveServerChoice writes the values as given, while loadServerChoice puts what it
// reads through checkServerConfig, so values should pass that check before they are saved. The
// password goes only into the password file, which is edited line by line so that entries for
// other servers survive. describeConninfo goes the other way, from a connection text to values for
// display. The application-name functions are a pair: one percent-encodes host and user around a
// slash, the other splits and decodes them.
constexpr const char* kSslModes[] = {"disable", "allow",     "prefer",
                                     "require", "verify-ca", "verify-full"};

// libpq's quoting of a conninfo value: inside single quotes, "\" and "'" escaped.
std::string quoteValue(const std::string& v) {
  std::string out = "'";
  for (char ch : v) {
    // The backslash needs escaping as much as the quote: o'b becomes 'o\'b', and a value ending in
    // a bare backslash would otherwise swallow the closing quote.
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  out += '\'';
  return out;
}

// The cast matters where char is signed: the bytes of non-ASCII UTF-8 text would be negative
// there, count as below 0x20, and have every Chinese name refused.
bool hasControl(const std::string& v) {
  return std::any_of(v.begin(), v.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
}

// The password file's lines split into their five fields, escapes undone; a line that is not
// five fields (a comment, or written by hand) is kept as it is and never matched.
struct PassLine {
  // Either exactly five unescaped fields (host, port, database, user, password) or empty, which
  // marks a line that must not be matched.
  std::vector<std::string> fields;
  std::string raw;
};

PassLine parsePassLine(const std::string& line) {
  PassLine p{{}, line};
  std::string cur;
  for (size_t i = 0; i < line.size(); ++i) {
    // An escaped character is taken literally, so "\:" does not end a field:
    // db\:1:5432:shop:ann:pw gives db:1, 5432, shop, ann and pw. A lone backslash at the end of
    // the line is kept as text.
    if (line[i] == '\\' && i + 1 < line.size()) {
      cur += line[++i];
    } else if (line[i] == ':') {
      p.fields.push_back(cur);
      cur.clear();
    } else {
      cur += line[i];
    }
  }
  // The last field has no colon after it, so it is added here, even when empty.
  p.fields.push_back(cur);
  if (p.fields.size() != 5) p.fields.clear();
  return p;
}

// The password file with every entry for `c`'s host, port, database and user left out.
std::string passFileWithout(const std::string& path, const ServerConfig& c) {
  std::string kept;
  const auto text = platform::readWholeFile(path);
  if (!text) return kept;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // getline leaves the carriage return of a CRLF line, which would otherwise end up in the
    // password field and in the rewritten line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const PassLine p = parsePassLine(line);
    if (!p.fields.empty() && p.fields[0] == c.host && p.fields[1] == std::to_string(c.port) &&
        p.fields[2] == c.database && p.fields[3] == c.user) {
      continue;
    }
    // The raw text is written back, not the parsed fields, so kept lines retain their escapes and
    // comments. Blank lines are dropped and each line ends in a single line feed.
    kept += p.raw + "\n";
  }
  return kept;
}

// Works on UTF-8 bytes, unsigned so that the shift gives an index from 0 to 15: 店 becomes
// %E5%BA%97. The slash is encoded too, as %2F, which leaves a plain slash free to separate host
// from user.
std::string percentEncode(const std::string& v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : v) {
    if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
        ch == '-' || ch == '.' || ch == '_') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// A sequence cut short by the server's 63-byte limit is dropped rather than shown as "%E4".
std::string percentDecode(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Decoding stops here and keeps what came before: "ab%E" gives "ab".
    if (i + 2 >= v.size()) break;
    const int hi = hexValue(v[i + 1]), lo = hexValue(v[i + 2]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

constexpr std::string_view kAppPrefix = "tallybarn/";

}  // namespace

// Trimming comes first, so a host of spaces alone counts as empty. The first failing check throws,
// and the caller's own copy is untouched because the argument is taken by value.
ServerConfig checkServerConfig(ServerConfig c) {
  c.host = trim(c.host);
  c.database = trim(c.database);
  c.user = trim(c.user);
  c.sslMode = trim(c.sslMode);
  if (c.host.empty() || hasControl(c.host)) throw AppError("请输入服务器地址");
  if (c.port < 1 || c.port > 65535) throw AppError("端口应为 1 到 65535 之间的整数");
  if (c.database.empty() || hasControl(c.database)) throw AppError("请输入数据库名");
  if (c.user.empty() || hasControl(c.user)) throw AppError("请输入用户名");
  // A line break in the password would end its line of the password file early.
  if (hasControl(c.password)) throw AppError("密码不能包含控制字符");
  // The match is exact and case-sensitive: "require" passes, "Require" does not.
  if (std::find(std::begin(kSslModes), std::end(kSslModes), c.sslMode) == std::end(kSslModes)) {
    throw AppError("不支持的加密方式：" + cutForDisplay(c.sslMode, 20));
  }
  return c;
}

std::string serverLabel(const ServerConfig& c) {
  return c.host + ":" + std::to_string(c.port) + "/" + c.database;
}

std::string serverConninfo(const ServerConfig& c, bool withPassword, const std::string& passfile,
                           const std::string& applicationName) {
  std::string info = "host=" + quoteValue(c.host) + " port=" + quoteValue(std::to_string(c.port)) +
                     " dbname=" + quoteValue(c.database) + " user=" + quoteValue(c.user) +
                     " sslmode=" + quoteValue(c.sslMode) + " connect_timeout='10'";
  if (withPassword) info += " password=" + quoteValue(c.password);
  // With neither a password nor a passfile in the text, libpq falls back on its own sources, such
  // as PGPASSWORD and the user's default password file.
  if (!passfile.empty()) info += " passfile=" + quoteValue(passfile);
  if (!applicationName.empty()) info += " application_name=" + quoteValue(applicationName);
  return info;
}

std::string serverChoicePath(const std::string& dir) {
  return platform::joinPath(dir, "server.json");
}
std::string passFilePath(const std::string& dir) { return platform::joinPath(dir, "pgpass.conf"); }

std::optional<ServerConfig> loadServerChoice(const std::string& dir) {
  const std::string path = serverChoicePath(dir);
  std::error_code ec;
  if (!std::filesystem::exists(platform::toPath(path), ec)) return std::nullopt;
  const auto text = platform::readWholeFile(path);
  if (!text) throw AppError("服务器设置文件已损坏：无法读取 " + path);
  ServerConfig c;
  try {
    const Json j = Json::parse(*text);
    readJson(j, c);
    // A password written into the JSON by hand is discarded, so the password file stays the only
    // source.
    c.password.clear();
    c = checkServerConfig(c);
  } catch (const std::exception&) {
    throw AppError("服务器设置文件已损坏：" + path);
  }
  return c;
}

void saveServerChoice(const std::string& dir, const ServerConfig& c) {
  const std::string passfile = passFilePath(dir);
  std::string lines = passFileWithout(passfile, c);
  lines += passFileField(c.host) + ":" + std::to_string(c.port) + ":" + passFileField(c.database) +
           ":" + passFileField(c.user) + ":" + passFileField(c.password) + "\n";
  // The password is written first: if that fails, the earlier choice still stands, and a new
  // choice is never written ahead of its password.
  platform::writePrivateFile(passfile, lines);
  const Json choice = {{"host", c.host},
                       {"port", c.port},
                       {"database", c.database},
                       {"user", c.user},
                       {"sslMode", c.sslMode}};
  platform::writeWholeFile(serverChoicePath(dir), choice.dump(2) + "\n");
}

void forgetServerChoice(const std::string& dir) {
  std::optional<ServerConfig> saved;
  try {
    // Read before the choice is removed, because its host, port, database and user are what
    // identify the password line to take out.
    saved = loadServerChoice(dir);
  } catch (const AppError&) {
    // A damaged choice is removed all the same; its password line cannot be told then.
  }
  const std::string path = serverChoicePath(dir);
  std::error_code ec;
  std::filesystem::remove(platform::toPath(path), ec);
  if (ec) throw AppError("删除服务器设置失败：" + path + ": " + ec.message());
  if (!saved) return;
  const std::string passfile = passFilePath(dir);
  if (!std::filesystem::exists(platform::toPath(passfile), ec)) return;
  const std::string rest = passFileWithout(passfile, *saved);
  // No line is left, so the file itself goes instead of staying behind empty.
  if (rest.empty()) {
    std::filesystem::remove(platform::toPath(passfile), ec);
    if (ec) throw AppError("删除密码文件失败：" + passfile + ": " + ec.message());
  } else {
    platform::writePrivateFile(passfile, rest);
  }
}

std::string passFileField(const std::string& value) {
  std::string out;
  for (char ch : value) {
    // The colon separates fields, so an IPv6 host ::1 is written \:\:1, and parsePassLine turns it
    // back.
    if (ch == '\\' || ch == ':') out += '\\';
    out += ch;
  }
  return out;
}

ServerConfig describeConninfo(const std::string& conninfo) {
  const ConninfoOptions opts = parseConninfo(conninfo);
  if (!opts.readable) {
    throw AppError("TALLYBARN_DATABASE 不是有效的连接串：" + cutQuotedParts(opts.error, 100));
  }
  ServerConfig c;
  // Zero and the empty text mean "not named" below, so any preset values of ServerConfig are
  // cleared before the options are read.
  c.port = 0;
  c.sslMode = "";
  for (const auto& [key, val] : opts.set) {
    // host wins over hostaddr in either order: a later host overwrites the address, and a later
    // hostaddr is ignored once a host is set.
    if (key == "host" || (key == "hostaddr" && c.host.empty())) c.host = val;
    if (key == "port") c.port = std::atoll(val.c_str());
    if (key == "dbname") c.database = val;
    if (key == "user") c.user = val;
    if (key == "sslmode") c.sslMode = val;
  }
  // libpq's own defaults for what the text leaves out, so the screens say what is used.
  if (c.host.empty()) c.host = platform::envVar("PGHOST");
  if (c.host.empty()) c.host = "localhost";
  // atoll gives 0 for a text without a leading number, so an unusable PGPORT falls through to
  // 5432.
  if (c.port == 0) c.port = std::atoll(platform::envVar("PGPORT").c_str());
  if (c.port == 0) c.port = 5432;
  if (c.user.empty()) c.user = platform::envVar("PGUSER");
  if (c.database.empty()) c.database = platform::envVar("PGDATABASE");
  // Must follow the user's own fallback, since the database name defaults to the user as finally
  // settled.
  if (c.database.empty()) c.database = c.user;
  if (c.sslMode.empty()) c.sslMode = platform::envVar("PGSSLMODE");
  if (c.sslMode.empty()) c.sslMode = "prefer";
  return c;
}

std::string counterApplicationName(const std::string& host, const std::string& user) {
  return std::string(kAppPrefix) + percentEncode(host) + "/" + percentEncode(user);
}

std::string withApplicationName(const std::string& conninfo, const std::string& name) {
  if (conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://")) {
    // A URI's parameters are percent-encoded; the later of two equal keys is the one libpq keeps.
    const char sep = conninfo.find('?') == std::string::npos ? '?' : '&';
    // The name is encoded once more for the URI: a % in it becomes %25, so libpq's single decoding
    // gives back the name with its inner encoding intact.
    return conninfo + sep + "application_name=" + percentEncode(name);
  }
  return conninfo + " application_name=" + quoteValue(name);
}

std::optional<ConnectedCounter> parseCounterApplicationName(const std::string& name) {
  if (!name.starts_with(kAppPrefix)) return std::nullopt;
  const std::string rest = name.substr(kAppPrefix.size());
  const size_t slash = rest.find('/');
  ConnectedCounter c;
  // Without a slash, as when the name was cut within the host, substr takes the whole rest as host
  // and the user is left unset. The split comes before decoding, so an encoded slash inside a name
  // cannot be mistaken for the separator.
  c.host = percentDecode(rest.substr(0, slash));
  if (slash != std::string::npos) c.user = percentDecode(rest.substr(slash + 1));
  return c;
}

}  // namespace tallybarn
