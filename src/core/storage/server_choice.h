// The shop server a counter uses instead of its local file: the checks of the form's values,
// the connection text libpq reads, and the choice kept in the storage folder — the server in
// "server.json", its password only in libpq's own password file "pgpass.conf" beside it.
#pragma once

#include <optional>
#include <string>

#include "records.h"

namespace tallybarn {

// The form's values trimmed and checked (the password as typed). Throws AppError with
// "请输入服务器地址", "端口应为 1 到 65535 之间的整数", "请输入数据库名", "请输入用户名" or
// "不支持的加密方式：%s".
ServerConfig checkServerConfig(ServerConfig c);

// "host:port/database", how the screens name a server.
std::string serverLabel(const ServerConfig& c);

// libpq's key='value' connection text for `c`: every value quoted and escaped, so no value can
// add a key of its own. The password goes in only when `withPassword` (a connection made from
// the form, kept in memory); otherwise libpq reads it from `passfile` when that is not empty.
// `applicationName` is what the server shows the other counters in pg_stat_activity.
std::string serverConninfo(const ServerConfig& c, bool withPassword, const std::string& passfile,
                           const std::string& applicationName);

// The two files of the saved choice in the storage folder `dir`.
std::string serverChoicePath(const std::string& dir);
std::string passFilePath(const std::string& dir);

// The saved server (its password empty); nothing when none is saved. Throws AppError with
// "服务器设置文件已损坏：%s" for a file that is not the choice this program wrote.
std::optional<ServerConfig> loadServerChoice(const std::string& dir);

// Keeps `c` as this counter's database: its password replaces any entry of the same host,
// port, database and user in the password file (others stay), then the choice is written.
// Both files appear whole or not at all. Throws AppError with the system's text.
void saveServerChoice(const std::string& dir, const ServerConfig& c);

// Back to the local file: removes the choice and the password of that server. Never fails on
// files that are not there; throws AppError when one cannot be removed or rewritten.
void forgetServerChoice(const std::string& dir);

// One field of a password-file line: "\" and ":" escaped with a backslash, as libpq reads them.
std::string passFileField(const std::string& value);

// What TALLYBARN_DATABASE's connection text names, for the screens: host, port, database,
// user and sslmode as libpq would take them (defaults filled in). Throws AppError with
// "TALLYBARN_DATABASE 不是有效的连接串：%s".
ServerConfig describeConninfo(const std::string& conninfo);

// application_name of a counter: "tallybarn/" + host + "/" + user, each percent-encoded so
// that non-ASCII names survive the server's ASCII-only field; and the reverse, which answers
// nothing for a connection that is not a counter's.
std::string counterApplicationName(const std::string& host, const std::string& user);
// `conninfo` (a URI or key='value' text, as TALLYBARN_DATABASE holds) with application_name set
// to `name`, overriding one it may carry.
std::string withApplicationName(const std::string& conninfo, const std::string& name);
std::optional<ConnectedCounter> parseCounterApplicationName(const std::string& name);

}  // namespace tallybarn
